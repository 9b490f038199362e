#include "app/GUApp.h"
#include "app/QtTranslations.h"
#include "app/SessionPlatform.h"
#include "platform/Log.h"
#include "platform/ProcessUtils.h"
#include "platform/Trace.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int argc, char* argv[]) {
    // First: every line from here on also goes to the file a user can send.
    Log::Install();
    // The engine prints its start parameters on every start; users have no use for them.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\nqt.webenginecontext.debug=false"));
    CGUApp::PrepareEngine();
    ApplySessionPlatform();
    QApplication app(argc, argv);
    OTIDE_TRACE("app-ready", QString());
    QCoreApplication::setApplicationVersion(QStringLiteral(OTIDE_VERSION));
    qCInfo(lcApp).noquote() << "Orvalis" << QCoreApplication::applicationVersion() << "started, pid"
                            << QCoreApplication::applicationPid();
    InstallQtTranslations(app);
    InstallDesktopUrlOpener();
    CGUApp theApp;
    int code = 0;
    if (theApp.InitInstance(app))
        code = theApp.Run(app);
    const int exitCode = theApp.ExitInstance();
    qCInfo(lcApp) << "ended, exit code" << (code ? code : exitCode);
    return code ? code : exitCode;
}
