#pragma once

class QApplication;

namespace morvelin {

// Qt's own texts (dialog buttons, the file dialogs) in Russian, as the rest of the window.
// Missing translations leave them in English.
void InstallRussianTranslation(QApplication& app);

}  // namespace morvelin
