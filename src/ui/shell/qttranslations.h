#pragma once
// Qt's own texts (the standard buttons "OK", "Yes", "Cancel", the file dialogs) in the
// program's active language, from the translations Debian installs with
// qt6-translations-l10n.
class QCoreApplication;

// Installs the Chinese Qt translation when the active language is Chinese; English needs none.
// False when the translation file is missing (Qt then stays English).
bool InstallQtTranslations(QCoreApplication& app);
