#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace morvelin {

// What a control takes from files dropped onto it from a file manager.
enum class DropKind {
  // One folder: the first dropped folder, or the folder of the first dropped file.
  kFolder,
  // Folders: each dropped folder and the folder of each dropped file, once each, in order.
  kFolders,
  // Files: each dropped file; a drop holding folders only is refused.
  kFiles,
};

// The paths a control of that kind takes from the dragged data, in the form the folder
// picker and the file dialogs give them (absolute, no trailing "/"). Nothing when the data
// holds no local file or folder that exists, or nothing of the kind: the drop is refused.
std::optional<QStringList> DroppedPaths(const QMimeData& data, DropKind kind);

// Makes a control take drops of files and folders. A drag of local files or folders is
// accepted only when DroppedPaths gives something, and always as a copy (or a link), never
// as a move, so that the file manager does not delete what the user dropped; on the drop,
// take gets the paths. Any other drag (text between the window's edits) goes to the
// control as before. For a list or a multi-line edit, drops land on its viewport; pass the
// control itself, this finds the viewport. The filter belongs to the control.
void AcceptDrops(QWidget* control, DropKind kind, std::function<void(const QStringList&)> take);

}  // namespace morvelin
