/*
 * Checks the text SystemReason gives for an error number, and the form FileErrorText and
 * ThrowFileError put around it: what failed, the quoted path, then the reason. The expected
 * reasons are literals, so a translated text shows as a mismatch. Two of the tests hold a
 * TranslatedMessages object while they ask, and one asks from eight threads at once.
 */
#include "platform/Error.h"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TranslatedMessages.h"

namespace morvelin {
namespace {

struct ReasonCase {
  const char* name;
  int error_number;
  const char* reason;
};

// glibc's English texts, spelled out rather than taken from strerror.
constexpr ReasonCase kReasons[] = {
    {"missing", ENOENT, "No such file or directory"},
    {"no access", EACCES, "Permission denied"},
    {"folder", EISDIR, "Is a directory"},
    {"full disk", ENOSPC, "No space left on device"},
    {"too many open", EMFILE, "Too many open files"},
    {"unknown number", 9999, "Unknown error 9999"},
};

TEST(SystemReason, IsEnglishWhateverLanguageTheProcessAsksFor) {
  for (const ReasonCase& c : kReasons) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemReason(c.error_number), c.reason);
  }
  // Stays alive to the end of the test, so the second pass over the table runs under it while the
  // first ran without.
  test::TranslatedMessages russian;
  // Without glibc's Russian texts this would pass whatever SystemReason did.
  ASSERT_TRUE(test::TranslatedMessages::Russian())
      << "glibc's translations (libc-l10n) are missing: scripts/install-deps installs them";
  for (const ReasonCase& c : kReasons) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemReason(c.error_number), c.reason);
    EXPECT_EQ(FileErrorText(kCannotOpen, "/x/y.txt", SystemReason(c.error_number)),
              std::string(kCannotOpen) + " \"/x/y.txt\": " + c.reason);
  }
}

TEST(SystemReason, GivesEachThreadItsOwnText) {
  // The unknown numbers are formatted into a buffer; threads must not see each other's.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread has its own number, 10000 to 10007, so a text taken from another thread
        // differs in its last digit.
        const std::string reason = SystemReason(10000 + t);
        if (reason != "Unknown error " + std::to_string(10000 + t)) {
          // A thread writes only its own slot of a vector sized beforehand, so no lock is needed;
          // a slot left empty means no mismatch.
          got[static_cast<std::size_t>(t)] = reason;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& wrong : got) EXPECT_EQ(wrong, "");
}

TEST(ThrowFileError, ThrowsTheOneFormWithTheEnglishReason) {
  test::TranslatedMessages russian;
  try {
    ThrowFileError(kCannotRead, "/data/база.txt", EIO);
    FAIL() << "nothing thrown";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              std::string(kCannotRead) + " \"/data/база.txt\": Input/output error");
  }
}

}  // namespace
}  // namespace morvelin
