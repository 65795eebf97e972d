#pragma once

#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace morvelin::test {

// While it lives, glibc translates its messages (strerror's among them) into Russian, as on
// a Russian desktop: the process locale is C.UTF-8, which every glibc has, and LANGUAGE
// names the translation; whatever LANG, LC_ALL or LANGUAGE the user runs the tests with (a
// plain "C", or a locale this machine never generated). Russian() tells whether glibc's
// Russian texts are installed (libc-l10n), so a test can first show that the texts would
// differ. Not thread-safe: the environment and the process locale are the whole process's.
// One lives at a time: a second made before the first is gone would be undone by the
// first's destructor.
class TranslatedMessages {
 public:
  TranslatedMessages() {
    if (const char* language = std::getenv("LANGUAGE")) old_language_ = language;
    old_locale_ = ::setlocale(LC_ALL, nullptr);
    ::setenv("LANGUAGE", "ru", 1);
    SetLocale("C.UTF-8");
  }
  ~TranslatedMessages() {
    if (old_language_) {
      ::setenv("LANGUAGE", old_language_->c_str(), 1);
    } else {
      ::unsetenv("LANGUAGE");
    }
    SetLocale(old_locale_.c_str());
  }
  TranslatedMessages(const TranslatedMessages&) = delete;
  TranslatedMessages& operator=(const TranslatedMessages&) = delete;

  // Whether strerror now answers in Russian ("Нет такого файла или каталога").
  static bool Russian() {
    return std::string(std::strerror(ENOENT)) != "No such file or directory";
  }

 private:
  // glibc keeps the translations it found under the locale's name, not LANGUAGE's, and
  // setlocale to the name in force changes nothing: going from C.UTF-8 with LANGUAGE=ru back
  // to C.UTF-8 without it would still answer in Russian. Passing through "C" drops them.
  static void SetLocale(const char* name) {
    ::setlocale(LC_ALL, "C");
    ::setlocale(LC_ALL, name);
  }

  std::optional<std::string> old_language_;
  std::string old_locale_;
};

}  // namespace morvelin::test
