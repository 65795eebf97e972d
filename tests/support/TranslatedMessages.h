#pragma once

#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace morvelin::test {

// While it lives, glibc translates its messages (strerror's among them) into Russian, as on
// a Russian desktop: the process locale is C.UTF-8, which every glibc has, and LANGUAGE
// names the translation. Russian() tells whether glibc's Russian texts are installed
// (libc-l10n), so a test can first show that the texts would differ. Not thread-safe: the
// environment and the process locale are the whole process's.
class TranslatedMessages {
 public:
  TranslatedMessages() {
    if (const char* language = std::getenv("LANGUAGE")) old_language_ = language;
    old_locale_ = ::setlocale(LC_ALL, nullptr);
    ::setenv("LANGUAGE", "ru", 1);
    ::setlocale(LC_ALL, "C.UTF-8");
  }
  ~TranslatedMessages() {
    if (old_language_) {
      ::setenv("LANGUAGE", old_language_->c_str(), 1);
    } else {
      ::unsetenv("LANGUAGE");
    }
    ::setlocale(LC_ALL, old_locale_.c_str());
  }
  TranslatedMessages(const TranslatedMessages&) = delete;
  TranslatedMessages& operator=(const TranslatedMessages&) = delete;

  // Whether strerror now answers in Russian ("Нет такого файла или каталога").
  static bool Russian() {
    return std::string(std::strerror(ENOENT)) != "No such file or directory";
  }

 private:
  std::optional<std::string> old_language_;
  std::string old_locale_;
};

}  // namespace morvelin::test
