#pragma once
// The program's application object for the browser engine: engine switches, the one client
// handler, the script bridge, and CreateBrowser, the one way a window gets a browser.

#include "browser/Engine.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;
class QWebEngineLoadingInfo;
class ClientHandler;
class BridgeSchemeHandler;

class ClientApp {
public:
    ClientApp();
    ~ClientApp();

    // Chromium switches for every engine process, in order; "disable-gpu" when "GPU" is 0.
    // Must be applied before the QApplication exists (QTWEBENGINE_CHROMIUM_FLAGS / argv).
    static QStringList EngineSwitches(bool gpuSetting0);
    static void ApplyEngineSwitches();   // reads "GPU" from the settings file beside the program
    // The switches for the settings file at iniPath ("GPU" default 1 when missing or unreadable).
    static QStringList SwitchesForSettingsFile(const QString& iniPath);
    // existing QTWEBENGINE_CHROMIUM_FLAGS followed by switches, blank-separated.
    static QByteArray ComposeChromiumFlags(const QByteArray& existing, const QStringList& switches);

    // The bridge's URL scheme; must run before the QApplication exists, once per process.
    static void RegisterSchemes();
    // Called on a window that will hold a browser, before it is first shown: the engine's view
    // draws through the GPU path, and a window that learns of that only when the view comes is
    // destroyed and made again by Qt (a second map on screen).
    static void PrepareHostWindow(QWidget* window);
    // Whether Qt Quick, and so the engine's views, draw with the software scene graph: their
    // windows then flush as plain images, with no OpenGL pass.
    static bool SoftwareSceneGraph();

    // Prepares the engine profile (cache folder, languages, the bridge script). Call once
    // after the QApplication exists. False when the engine cannot start.
    // storagePath (cookies, local storage) defaults to cachePath.
    bool Initialize(const QString& cachePath, const QString& storagePath = QString());
    // Lets every page run its unload handlers (within the unload bound of its life) while the
    // windows that receive what they send still exist.
    void ClosePages();
    // Flushes cookies, releases browsers. When cookies changed in this run and the disk of the
    // storage folder has no room left, says so on standard error (the engine would not).
    void Shutdown();

    // Room to write in a folder: below kMinStorageRoom free, or a write of kProbeBytes that
    // fails, is no room.
    static constexpr qint64 kMinStorageRoom = 256 * 1024;
    static constexpr int kProbeBytes = 64 * 1024;
    struct StorageRoom {
        bool enough = true;
        qint64 freeBytes = 0;   // -1 when unknown
    };
    static StorageRoom CheckStorageRoom(const QString& path);

    // A browser filling (left, top, right, bottom) of parent's client area, loading url.
    // parent must implement IBrowserHost; the browser is announced asynchronously.
    bool CreateBrowser(QWidget* parent, const QString& url, int left, int top, int right, int bottom);

    ClientHandler* Handler() const;
    BridgeSchemeHandler* BridgeForTests() const;

    // How the engine's report of a finished load counts for a page window.
    static PageLoadEnd LoadEndOf(const QWebEngineLoadingInfo& info);

    // Unit tests replace browser creation with a fake factory.
    using Factory = std::function<BrowserRef(QWidget* parent, const QString& url)>;
    void SetFactoryForTests(Factory factory);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The program's one engine application object, set up by main(); nullptr before and after.
namespace App {
ClientApp* Client();
void SetClient(ClientApp* app);
}
