#pragma once
// Qt's own texts (message-box buttons, standard dialogs, the engine's menus) in Korean, as the
// rest of the program is, whatever the system's language.

class QCoreApplication;

// Loads Qt's Korean catalogues from Qt's translations folder and installs them on app (which
// owns them). False when none was found (Qt's texts stay English); the program runs either way.
bool InstallQtTranslations(QCoreApplication& app);
