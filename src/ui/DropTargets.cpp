#include "ui/DropTargets.h"

#include "platform/FileSystem.h"
#include "ui/NativeText.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>
#include <QWidget>

#include <utility>

namespace morvelin {

namespace {

// The path of a dropped local file, as the file dialogs would give it. A file URL may name a
// host: "localhost" is this machine, any other host's files are not ours (Qt would make
// "//host/path" of them, and "/host/path" once cleaned: a wrong local path). A path whose
// bytes are not UTF-8 cannot be held by the window's texts, which would turn them into
// U+FFFD and so into another path; it is left out too.
std::optional<QString> LocalPath(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
    return std::nullopt;
  }
  const QByteArray native =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString path = utf8(native);
  if (utf8.hasError() || path.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(QDir::cleanPath(path));
}

bool HasLocalUrls(const QMimeData& data) {
  if (!data.hasUrls()) return false;
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

// The folder a dropped path stands for in a folder control: itself, or a file's folder.
std::optional<QString> FolderOf(const QString& path) {
  if (FolderExists(ToNative(path))) return path;
  if (FileExists(ToNative(path))) return QFileInfo(path).absolutePath();
  return std::nullopt;
}

QStringList TakenPaths(const QStringList& dropped, DropKind kind) {
  QStringList taken;
  for (const QString& path : dropped) {
    if (kind == DropKind::kFiles) {
      if (FileExists(ToNative(path))) taken.push_back(path);
      continue;
    }
    const std::optional<QString> folder = FolderOf(path);
    if (!folder || taken.contains(*folder)) continue;
    taken.push_back(*folder);
    if (kind == DropKind::kFolder) break;
  }
  return taken;
}

// Copy where the source offers it, else a link; a move would let the source delete the
// dropped files once the window took them.
std::optional<Qt::DropAction> HarmlessAction(Qt::DropActions offered) {
  if (offered & Qt::CopyAction) return Qt::CopyAction;
  if (offered & Qt::LinkAction) return Qt::LinkAction;
  return std::nullopt;
}

class DropFilter : public QObject {
 public:
  DropFilter(DropKind kind, std::function<void(const QStringList&)> take, QObject* parent)
      : QObject(parent), kind_(kind), take_(std::move(take)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        return Answer(static_cast<QDragMoveEvent*>(event), false);
      case QEvent::Drop:
        return Answer(static_cast<QDropEvent*>(event), true);
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  // Returns whether the event was ours: a drag of local files, accepted or refused.
  bool Answer(QDropEvent* event, bool drop) {
    const QMimeData* data = event->mimeData();
    if (data == nullptr || !HasLocalUrls(*data)) return false;
    const std::optional<QStringList> paths = DroppedPaths(*data, kind_);
    const std::optional<Qt::DropAction> action = HarmlessAction(event->possibleActions());
    if (!paths || !action) {
      event->ignore();
      return true;
    }
    event->setDropAction(*action);
    event->accept();
    if (drop) take_(*paths);
    return true;
  }

  DropKind kind_;
  std::function<void(const QStringList&)> take_;
};

}  // namespace

std::optional<QStringList> DroppedPaths(const QMimeData& data, DropKind kind) {
  QStringList dropped;
  for (const QUrl& url : data.urls()) {
    if (std::optional<QString> path = LocalPath(url)) dropped.push_back(*path);
  }
  QStringList taken = TakenPaths(dropped, kind);
  if (taken.isEmpty()) return std::nullopt;
  return taken;
}

void AcceptDrops(QWidget* control, DropKind kind, std::function<void(const QStringList&)> take) {
  QWidget* target = control;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) target = area->viewport();
  target->setAcceptDrops(true);
  target->installEventFilter(new DropFilter(kind, std::move(take), control));
}

}  // namespace morvelin
