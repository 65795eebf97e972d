// The threads each kind of run gets, and the one factory of fingerprint sources that the
// terminal program and the window both take them from.
#include "runs/fingerprints/JobPolicy.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runs/audit/Audit.h"
#include "runs/export/Export.h"
#include "runs/fingerprints/FingerprintSources.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RecordingHost;
using test::TempDir;

constexpr auto kIdentify = FingerprintRun::kIdentify;
constexpr auto kExport = FingerprintRun::kExport;
constexpr auto kAudit = FingerprintRun::kAudit;

// This machine's disk: virtio, which calls itself rotational, one queue.
StorageDevice Virtio() {
  StorageDevice d;
  d.known = true;
  d.rotational = true;
  d.virtual_disk = true;
  d.hardware_queues = 1;
  d.queue_depth = 256;
  return d;
}

StorageDevice Nvme() {
  StorageDevice d;
  d.known = true;
  d.nvme = true;
  d.hardware_queues = 16;
  d.queue_depth = 1023;
  return d;
}

StorageDevice SpinningDisk() {
  StorageDevice d;
  d.known = true;
  d.rotational = true;
  d.queue_depth = 64;
  return d;
}

// A single core lists and reads on the run's own thread, whatever the run; a given count
// wins over the machine, and one job means no helper at all, for the listing too. On a
// device the system does not describe, the readers stay as many when files come from it.
TEST(ChooseRunThreads, TakesTheGivenCountOrTheKindOfRunsDefaultForTheProcessors) {
  struct Case {
    FingerprintRun run;
    unsigned requested;
    unsigned processors;
    unsigned fingerprint, listing;
  };
  const Case cases[] = {
      {kIdentify, 0, 1, 1, 0},  {kExport, 0, 1, 1, 0},     {kAudit, 0, 1, 1, 0},
      {kIdentify, 0, 2, 2, 2},  {kExport, 0, 2, 2, 2},     {kAudit, 0, 2, 2, 2},
      {kIdentify, 0, 3, 2, 3},  {kExport, 0, 3, 3, 3},     {kAudit, 0, 3, 3, 3},
      {kIdentify, 0, 15, 2, 4}, {kExport, 0, 15, 4, 4},    {kAudit, 0, 15, 4, 4},
      {kIdentify, 1, 15, 1, 0}, {kExport, 1, 15, 1, 0},    {kAudit, 1, 15, 1, 0},
      {kIdentify, 8, 15, 8, 8}, {kExport, 16, 15, 16, 16}, {kAudit, 3, 1, 3, 3},
      {kIdentify, 3, 1, 3, 3},  {kExport, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.run)) + " requested " +
                 std::to_string(c.requested) + " on " + std::to_string(c.processors));
    const RunThreads got = ChooseRunThreads(c.run, c.requested, MachineFacts{c.processors, {}});
    EXPECT_EQ(got.fingerprint, c.fingerprint);
    EXPECT_EQ(got.listing, c.listing);
    EXPECT_EQ(got.fingerprint_cold, c.fingerprint);
  }
}

// Once files come from the device, the readers grow to what a device that queues requests
// in parallel serves, but never on a spinning disk (unless a virtual machine's disk says it
// spins), never beyond the device's queue, never past a count the user gave, and never
// on a single processor, which reads each file itself.
TEST(ChooseRunThreads, LetsTheReadersGrowOnADeviceThatQueuesInParallel) {
  const StorageDevice virtio = Virtio(), nvme = Nvme();
  StorageDevice ssd;  // SATA: one queue, 64 deep under mq-deadline
  ssd.known = true;
  ssd.hardware_queues = 1;
  ssd.queue_depth = 64;
  StorageDevice shallow = ssd;
  shallow.queue_depth = 8;
  const StorageDevice disk = SpinningDisk();
  struct Case {
    const char* name;
    FingerprintRun run;
    unsigned requested;
    unsigned processors;
    StorageDevice device;
    unsigned fingerprint, cold;
  };
  const Case cases[] = {
      {"virtio, export", kExport, 0, 15, virtio, 4, 32},
      {"virtio, audit", kAudit, 0, 15, virtio, 4, 32},
      {"virtio, identify", kIdentify, 0, 15, virtio, 2, 16},
      {"virtio, two cores", kExport, 0, 2, virtio, 2, 32},
      {"virtio, one core", kExport, 0, 1, virtio, 1, 1},
      {"virtio, --jobs 8", kExport, 8, 15, virtio, 8, 8},
      {"virtio, --jobs 1", kIdentify, 1, 15, virtio, 1, 1},
      {"nvme", kExport, 0, 15, nvme, 4, 32},
      {"ssd", kAudit, 0, 4, ssd, 4, 32},
      {"a queue of 8", kExport, 0, 15, shallow, 4, 8},
      {"spinning disk", kExport, 0, 15, disk, 4, 4},
      {"spinning disk, identify", kIdentify, 0, 15, disk, 2, 2},
      {"no block device", kExport, 0, 15, StorageDevice{}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunThreads got =
        ChooseRunThreads(c.run, c.requested, MachineFacts{c.processors, c.device});
    EXPECT_EQ(got.fingerprint, c.fingerprint);
    EXPECT_EQ(got.fingerprint_cold, c.cold);
  }
}

// An export or an audit asks for its files ahead of their turns on two threads (fewer on
// fewer processors) on every device but a spinning disk, also where the system describes no
// device (the look at the first files stops it on a warm cache); an identification, one job
// and a single processor never do. What is asked for and not yet read is held to a sixteenth
// of memory, at most 512 MiB.
TEST(ChooseRunThreads, AsksForTheFilesAheadOnEveryDeviceButASpinningDisk) {
  const StorageDevice virtio = Virtio(), nvme = Nvme(), disk = SpinningDisk();
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30, kMiB = std::uint64_t{1} << 20;
  struct Case {
    const char* name;
    FingerprintRun run;
    unsigned requested;
    unsigned processors;
    StorageDevice device;
    std::uint64_t memory;
    unsigned read_ahead;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"virtio, export", kExport, 0, 15, virtio, 24 * kGiB, 2, 512 * kMiB},
      {"virtio, audit", kAudit, 0, 15, virtio, 24 * kGiB, 2, 512 * kMiB},
      {"nvme, 4 GiB", kAudit, 0, 8, nvme, 4 * kGiB, 2, 256 * kMiB},
      {"no block device", kExport, 0, 15, StorageDevice{}, 1 * kGiB, 2, 64 * kMiB},
      {"memory not known", kAudit, 0, 15, virtio, 0, 2, 64 * kMiB},
      {"two cores", kAudit, 0, 2, virtio, 24 * kGiB, 2, 512 * kMiB},
      {"--jobs 8", kExport, 8, 15, virtio, 24 * kGiB, 2, 512 * kMiB},
      {"--jobs 3 on one core", kAudit, 3, 1, virtio, 24 * kGiB, 1, 512 * kMiB},
      {"one core", kAudit, 0, 1, virtio, 24 * kGiB, 0, 0},
      {"--jobs 1", kExport, 1, 15, virtio, 24 * kGiB, 0, 0},
      {"spinning disk", kAudit, 0, 15, disk, 24 * kGiB, 0, 0},
      {"identify", kIdentify, 0, 15, virtio, 24 * kGiB, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunThreads got =
        ChooseRunThreads(c.run, c.requested, MachineFacts{c.processors, c.device, c.memory});
    EXPECT_EQ(got.read_ahead, c.read_ahead);
    EXPECT_EQ(got.read_ahead_bytes, c.bytes);
  }
}

// The processors this thread may run on, as the system keeps them; the test narrows them to
// one and back, so that a count of the machine's processors instead cannot pass.
TEST(DefaultJobs, FollowsTheAffinityOfTheProcess) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(DefaultJobs(), static_cast<unsigned>(CPU_COUNT(&all)));

  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned narrowed = DefaultJobs();
  const RunThreads threads = FingerprintSources(FingerprintPlan{}).Threads();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(narrowed, 1u);
  EXPECT_EQ(threads, (RunThreads{1, 0, 1})) << "the factory goes by the affinity too";
}

// What a run told its host, in order.
std::vector<std::string> Told(const RecordingHost& host) {
  std::vector<std::string> told;
  for (const RecordingHost::Event& e : host.Events())
    told.push_back(std::to_string(static_cast<int>(e.kind)) + " " + e.text);
  return told;
}

// Whatever the threads and whether the cache is in front, an export writes the same database
// and tells its host the same things as the plain export on the run's own thread, and an
// audit finds the same; a second export through the same cache too.
TEST(FingerprintSources, GiveEveryRunWhatItsOwnThreadReadsWithAnyJobsAndCache) {
  TempDir dir;
  for (int folder = 0; folder < 12; ++folder)
    for (int file = 0; file < 30; ++file)
      dir.Write("lib/f" + std::to_string(folder) + "/s" + std::to_string(folder % 3) + "/x" +
                    std::to_string(file) + ".bin",
                test::RandomBytes(static_cast<std::size_t>(folder * 97 + file * 13),
                                  static_cast<std::uint64_t>(folder * 100 + file)));
  const std::string lib = dir / "lib";
  ExportSettings settings{dir / "plain.txt", "*.bin;*.*", {lib}, {}};
  RecordingHost plain_host;
  ASSERT_EQ(ExportAllFiles(settings, plain_host), ExportEnd::kWritten);
  const std::string plain = test::ReadFileBytes(settings.output_path);
  AuditSettings audit{{lib}, {settings.output_path}, settings.mask_text};
  RecordingHost plain_audit_host;
  const AuditCounts plain_counts = AuditLibrary(audit, plain_audit_host);
  ASSERT_EQ(plain_counts.ok, 360u);

  for (const unsigned jobs : {1u, 2u, 4u}) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(std::to_string(jobs) + (cached ? " jobs, cached" : " jobs"));
      const std::string cache = dir / ("cache" + std::to_string(jobs));
      for (int pass = 0; pass < (cached ? 2 : 1); ++pass) {
        FingerprintSources sources(
            LibraryPlan(kExport, {lib}, settings.mask_text, cached ? cache : "", jobs));
        EXPECT_EQ(sources.ListingThreads(), jobs == 1 ? 0u : jobs);
        ExportOptions options;
        sources.Equip(options);
        ExportSettings out = settings;
        out.output_path = dir / "out.txt";
        RecordingHost host;
        ASSERT_EQ(ExportAllFiles(out, host, options), ExportEnd::kWritten);
        sources.Stop();
        EXPECT_EQ(sources.FinishCache(true), std::nullopt);
        EXPECT_EQ(test::ReadFileBytes(out.output_path), plain) << "pass " << pass;
        EXPECT_EQ(Told(host), Told(plain_host)) << "pass " << pass;
      }
      FingerprintSources sources(
          LibraryPlan(kAudit, {lib}, settings.mask_text, cached ? cache : "", jobs));
      AuditOptions options;
      sources.Equip(options);
      RecordingHost host;
      const AuditCounts counts = AuditLibrary(audit, host, options);
      sources.Stop();
      EXPECT_EQ(counts.ok, plain_counts.ok);
      EXPECT_TRUE(counts.AllOk());
      EXPECT_EQ(Told(host), Told(plain_audit_host));
    }
  }
}

}  // namespace
}  // namespace morvelin
