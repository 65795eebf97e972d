#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace morvelin {

// Names of the four settings files, and the keys of the general one.
inline constexpr const char* kGeneralFile = "OpsMorvelin.txt";
inline constexpr const char* kFBaseFile = "OpsFBase.txt";
inline constexpr const char* kBoxBiblFile = "OpsBoxBibl.txt";
inline constexpr const char* kOldFileBiblFile = "OpsOldFileBibl.txt";

// Where the settings files live. Beside the executable, as the program has always kept them;
// when nobody may create files there, or the executable is the installed one (a system-wide
// install, where root could write but the folder belongs to the package manager), in
// $XDG_CONFIG_HOME/morvelin (~/.config/morvelin by default), for reading and writing alike.
// MORVELIN_SETTINGS_DIR, when set and not empty, names the folder outright (tests, several
// set-ups side by side).
class SettingsFolder {
 public:
  // executable_folder: "" for the folder of the running executable.
  static QString Resolve(const QString& executable_folder = QString());

  // Whether a file can be created in the folder (tried, not guessed from the mode bits, which
  // do not bind root and do not tell a read-only mount).
  static bool CanCreateFilesIn(const QString& folder);

  // The folder `cmake --install` puts the program in, as this build was configured.
  static QString InstalledFolder();
};

// The value of key in the general file's lines: the first line whose text before its first
// "=" equals the key, letter case aside (Latin and Cyrillic letters); everything after that
// "=". Empty when none matches.
QString LookupSetting(const QStringList& lines, const QString& key);

}  // namespace morvelin
