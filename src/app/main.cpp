#include "app/GUApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    CGUApp::PrepareEngine();
    QApplication app(argc, argv);
    CGUApp theApp;
    int code = 0;
    if (theApp.InitInstance(app))
        code = theApp.Run(app);
    const int exitCode = theApp.ExitInstance();
    return code ? code : exitCode;
}
