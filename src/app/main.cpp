#include "app/GUApp.h"
#include "app/SessionPlatform.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int argc, char* argv[]) {
    // The engine prints its start parameters on every start; users have no use for them.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\nqt.webenginecontext.debug=false"));
    CGUApp::PrepareEngine();
    ApplySessionPlatform();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(OTIDE_VERSION));
    CGUApp theApp;
    int code = 0;
    if (theApp.InitInstance(app))
        code = theApp.Run(app);
    const int exitCode = theApp.ExitInstance();
    return code ? code : exitCode;
}
