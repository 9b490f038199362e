/*
 * Loads two Korean catalogues independently, so one missing file does not keep the other from
 * being used.
 */
#include "app/QtTranslations.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    bool any = false;
    // "qt" is the catalogue that pulls in qtbase, qtmultimedia and the other modules' ones; the
    // engine's is separate.
    for (const char* name : {"qt", "qtwebengine"}) {
        // Parented to app because an installed translator has to outlive this function; Qt does
        // not take ownership on install.
        auto* translator = new QTranslator(&app);
        if (translator->load(korean, QString::fromLatin1(name), QStringLiteral("_"), folder)) {
            app.installTranslator(translator);
            any = true;
        } else {
            delete translator;
        }
    }
    // Warns only when both failed; a single missing catalogue passes silently.
    if (!any)
        qCWarning(lcApp).noquote() << "Qt's Korean translations are not in" << folder
                                   << "(package qt6-translations-l10n): Qt's own texts stay English";
    return any;
}
