#include "runs/audit/Audit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Cp1251.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "core/Text.h"
#include "runs/export/Export.h"
#include "runs/export/LibraryWalk.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/frame/FileTurns.h"
#include "runs/frame/RunFrame.h"
#include "runs/frame/RunHost.h"
#include "runs/frame/RunTexts.h"

namespace morvelin {

namespace {

// Sorts files against the loaded databases and remembers which records some file matched.
class Auditor {
 public:
  // counts: where the files and records are counted as they are sorted.
  Auditor(IdentIndex index, AuditObserver* observer, AuditCounts& counts)
      : index_(std::move(index)),
        matched_(index_.RecordCount(), false),
        any_utf8_(
            std::any_of(index_.Databases().begin(), index_.Databases().end(),
                        [](const LoadedDatabase& d) { return d.names == NameEncoding::kUtf8; })),
        observer_(observer),
        counts_(counts) {}

  // earlier, later: whether the audit lists files before this listing and after it.
  void AuditListing(const std::string& root, std::string_view mask_entry, FoundFiles& found,
                    RunHost& host, CrcSource& crc_source, unsigned listing_threads, bool earlier,
                    bool later);
  // Tells the observer of every record no file matched, in database order.
  void ReportMissing();
  const std::vector<LoadedDatabase>& Databases() const { return index_.Databases(); }

 private:
  // Whether file k of the listing, the next one not chosen yet, is audited here (first seen)
  // and is read; the answers go into first_seen_ and needed_.
  void ChooseFile(const FoundFiles& found, std::size_t k);
  void SortFile(const FoundFiles& found, std::size_t k, const std::string& root, bool needed,
                RunHost& host, CrcSource& crc_source);
  // Sorts a fingerprinted file by the records of its key, marking them matched.
  void MatchRecords(AuditedFile& file);
  void Tell(const AuditedFile& file);

  IdentIndex index_;
  std::vector<bool> matched_;  // per record number
  // Some database holds UTF-8 names: a name Windows-1251 cannot hold may stand in it.
  bool any_utf8_;
  AuditObserver* observer_;
  // The paths audited so far, kept only while another listing is to come: a walk lists each
  // path once, so a single listing needs none.
  std::unordered_set<std::string> seen_;
  bool earlier_ = false, later_ = false;  // of the listing being audited
  AuditCounts& counts_;
  ToldFolders unreadable_;  // folders told as unreadable
  ToldFolders refused_;     // folders told as refused
  // The names an export would give the files of the folder last met (a name is its
  // folder's, and a listing gives a folder's files together): in Windows-1251, in UTF-8,
  // the one compared as native text, and why a refused one is refused.
  std::string named_folder_;  // the listing's folder text (FoundFiles::Folder); "" before the first
  std::optional<std::string> cp1251_name_, utf8_name_;
  std::string native_name_;
  RefusedName refused_name_;
  // Of the listing being audited, per file: listed here first, and read.
  std::vector<bool> first_seen_, needed_;
};

void Auditor::ChooseFile(const FoundFiles& found, std::size_t k) {
  bool first = true;
  if (later_) {
    first = seen_.insert(found.Paths[k]).second;
  } else if (earlier_) {
    first = seen_.find(found.Paths[k]) == seen_.end();
  }
  first_seen_.push_back(first);
  // Size first: a length no record carries cannot be recorded, so the file is not read.
  needed_.push_back(first && index_.HasSize(found.Sizes[k]));
}

void Auditor::AuditListing(const std::string& root, std::string_view mask_entry, FoundFiles& found,
                           RunHost& host, CrcSource& crc_source, unsigned listing_threads,
                           bool earlier, bool later) {
  found.Clear();
  first_seen_.clear();
  needed_.clear();
  earlier_ = earlier;
  later_ = later;
  named_folder_.clear();
  // The files are chosen as they are listed, so that the source may begin on the ones to be
  // read while the listing goes on.
  class Choosing final : public ListingWatch {
   public:
    Choosing(Auditor& auditor, CrcSource& crc_source) : auditor_(auditor), crcs_(crc_source) {}
    void FileListed(const FoundFiles& files, std::size_t index) override {
      auditor_.ChooseFile(files, index);
      if (foreseeing_ && auditor_.needed_[index]) foreseeing_ = crcs_.Foresee(files, index);
    }

   private:
    Auditor& auditor_;
    CrcSource& crcs_;
    bool foreseeing_ = true;
  } choosing(*this, crc_source);
  const std::string mask =
      ListLibrary(root, mask_entry, found, host, listing_threads, &unreadable_, &choosing);
  if (observer_) observer_->Listed(found);

  for (std::size_t k = needed_.size(); k < found.Count(); ++k) ChooseFile(found, k);
  TakeFileTurns(host, found, needed_, mask, crc_source, {}, [&](std::size_t k) {
    if (first_seen_[k]) SortFile(found, k, root, needed_[k], host, crc_source);
  });
}

void Auditor::SortFile(const FoundFiles& found, std::size_t k, const std::string& root, bool needed,
                       RunHost& host, CrcSource& crc_source) {
  const std::string& path = found.Paths[k];
  if (const std::string_view folder = found.Folder(k);
      named_folder_.empty() || folder != named_folder_) {
    named_folder_.assign(folder);
    RefusedName refused;
    // The name in each text the databases hold names in; refused only where none holds it.
    cp1251_name_ = LibraryRecordName(path, root, &refused, NameForm::kCp1251);
    utf8_name_.reset();
    if (any_utf8_) utf8_name_ = LibraryRecordName(path, root, &refused, NameForm::kUtf8);
    native_name_ = utf8_name_ ? *utf8_name_ : (cp1251_name_ ? Cp1251ToNative(*cp1251_name_) : "");
    refused_name_ = std::move(refused);
  }
  const bool named = cp1251_name_ || utf8_name_;
  if (!named) TellRefusedOnce(refused_name_, refused_, host);
  // Kept here: the file below only points to its texts, and the listing forms a size's text
  // when asked for it.
  const std::string size_text = found.Sizes[k];
  AuditedFile file{AuditVerdict::kNew, path, size_text, {}, native_name_, {}};
  // A refused name is a class of its own whatever the content, but the file is still read
  // when its length is recorded, so that its records are not taken for missing.
  const auto finish = [&] {
    if (!named) file.verdict = AuditVerdict::kRefusedName;
    Tell(file);
  };
  if (!needed) return finish();
  const FileCrc crc = crc_source.Get(k);
  if (observer_) observer_->Fingerprinted(k, crc);
  if (crc.error != 0) {
    host.ShowMessage(std::string(kCrcErrorMessage) + path);
    file.verdict = AuditVerdict::kUnreadable;
    return finish();
  }
  const std::string crc_text = CrcText(crc.crc);
  file.crc_text = crc_text;
  MatchRecords(file);
  finish();
}

void Auditor::MatchRecords(AuditedFile& file) {
  const std::string key = RecordKey(file.crc_text, file.size_text);
  const IdentIndex::FindResult hit = index_.FindKey(key);
  if (!hit.found) return;  // kNew
  std::vector<std::size_t> records;
  for (const std::size_t position : index_.SameKeyPositions(key, hit.position))
    records.push_back(index_.RecordAtKey(position));
  std::sort(records.begin(), records.end());
  bool own_name = false;
  for (const std::size_t record : records) {
    matched_[record] = true;
    const std::string_view name = index_.RecordAt(record).NameField;
    const std::optional<std::string>& own =
        index_.NameEncodingOf(record) == NameEncoding::kUtf8 ? utf8_name_ : cp1251_name_;
    own_name = own_name || (own && name == *own);
  }
  if (own_name) {
    file.verdict = AuditVerdict::kOk;
    return;
  }
  file.verdict = AuditVerdict::kMoved;
  for (const std::size_t record : records) {
    std::string native = index_.NativeName(record);
    if (std::find(file.recorded_names.begin(), file.recorded_names.end(), native) ==
        file.recorded_names.end())
      file.recorded_names.push_back(std::move(native));
  }
}

void Auditor::Tell(const AuditedFile& file) {
  counts_.Add(file.verdict);
  if (observer_) observer_->FileAudited(file);
}

void Auditor::ReportMissing() {
  for (std::size_t record = 0; record < matched_.size(); ++record) {
    if (matched_[record]) continue;
    counts_.Add(AuditVerdict::kMissing);
    if (!observer_) continue;
    const IdentRecord r = index_.RecordAt(record);
    observer_->RecordMissing(r.CrcField, r.SizeField, index_.NativeName(record));
  }
}

// The audit inside its frame; its index and lists are gone before the frame ends.
void AuditInFrame(const AuditSettings& settings, RunHost& host, const AuditOptions& options,
                  AuditCounts& counts) {
  host.PhaseBegins(RunPhase::kLoadingDatabases);
  host.ShowStatus(kLoadingStatus);
  Auditor auditor(LoadIdentIndex(settings.databases, settings.encoding), options.observer, counts);
  if (options.observer) options.observer->DatabasesRead(auditor.Databases());

  std::vector<std::string> masks;
  SplitMasks(TrimBlanks(settings.mask_text), masks);
  DirectCrcSource direct;
  CrcSource& crc_source = options.crc_source ? *options.crc_source : direct;
  FoundFiles found;
  const std::size_t listings = settings.library_roots.size() * masks.size();
  std::size_t listing = 0;
  for (const std::string& root : settings.library_roots) {
    for (const std::string& mask : masks) {
      auditor.AuditListing(root, mask, found, host, crc_source, options.listing_threads,
                           listing > 0, listing + 1 < listings);
      ++listing;
    }
  }
  auditor.ReportMissing();
}

}  // namespace

void AuditCounts::Add(AuditVerdict verdict) {
  switch (verdict) {
    case AuditVerdict::kOk:
      ++ok;
      break;
    case AuditVerdict::kMoved:
      ++moved;
      break;
    case AuditVerdict::kNew:
      ++added;
      break;
    case AuditVerdict::kUnreadable:
      ++unreadable;
      break;
    case AuditVerdict::kMissing:
      ++missing;
      break;
    case AuditVerdict::kRefusedName:
      ++refused_name;
      break;
  }
}

AuditCounts AuditLibrary(const AuditSettings& settings, RunHost& host,
                         const AuditOptions& options) {
  AuditCounts own;
  AuditCounts& counts = options.counts ? *options.counts : own;
  counts = {};
  RunFrame frame(host);
  frame.Begin();
  AuditInFrame(settings, host, options, counts);
  frame.Finish();
  return counts;
}

}  // namespace morvelin
