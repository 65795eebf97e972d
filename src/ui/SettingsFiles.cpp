#include "ui/SettingsFiles.h"

#include "core/SettingsText.h"
#include "platform/FileSystem.h"
#include "ui/TextFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <string>
#include <vector>

namespace morvelin {

namespace {

// The folder with its links resolved when it exists (the running executable's path has
// them resolved: /bin is a link to /usr/bin), else its cleaned absolute path.
QString CanonicalFolder(const QString& folder) {
  const QFileInfo info(folder);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

QString SettingsFolder::Resolve(const QString& executable_folder) {
  const QString forced = qEnvironmentVariable("MORVELIN_SETTINGS_DIR");
  if (!forced.isEmpty()) return forced;
  const QString beside = executable_folder.isEmpty()
                             ? QFileInfo(FromNative(OwnExecutablePath())).absolutePath()
                             : executable_folder;
  if (CanonicalFolder(beside) != InstalledFolder() && CanCreateFilesIn(beside)) return beside;
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + "/.config";
  return config + "/morvelin";
}

QString SettingsFolder::InstalledFolder() {
  return CanonicalFolder(QStringLiteral(MORVELIN_INSTALLED_BINDIR));
}

bool SettingsFolder::CanCreateFilesIn(const QString& folder) {
  if (!QFileInfo(folder).isDir()) return false;
  QTemporaryFile probe(folder + "/.morvelin-probe-XXXXXX");
  return probe.open();  // removed again when probe goes
}

QString LookupSetting(const QStringList& lines, const QString& key) {
  return FromNative(LookupSetting(ToNative(lines), ToNative(key)));
}

}  // namespace morvelin
