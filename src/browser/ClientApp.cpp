#include "browser/ClientApp.h"

#include "browser/ClientHandler.h"
#include "browser/PageLife.h"
#include "browser/PelvorBridge.h"
#include "browser/PelvorPage.h"
#include "browser/PelvorView.h"
#include "browser/QtBrowser.h"
#include "core/SettingKeys.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QWebEngineCookieStore>
#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>
#include <QQuickWindow>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <QWidget>
#include <unistd.h>

namespace {
ClientApp* g_client = nullptr;
}

ClientApp* App::Client() { return g_client; }
void App::SetClient(ClientApp* app) { g_client = app; }

struct ClientApp::Impl {
    QWebEngineProfile* profile = nullptr;
    QString storagePath;
    bool cookiesChanged = false;   // a cookie was set or removed in this run
    ClientHandler* handler = nullptr;
    BridgeSchemeHandler* scheme = nullptr;
    Factory factory;
};

ClientApp::ClientApp() : d(std::make_unique<Impl>()) {}

ClientApp::~ClientApp() { Shutdown(); }

QStringList ClientApp::EngineSwitches(bool gpuSetting0) {
    QStringList s{
        QStringLiteral("--ppapi-flash-path=.\\ppapi\\pepflashplayer32_32_0_0_321.dll"),
        QStringLiteral("--ppapi-flash-version=32.0.0.321"),
        QStringLiteral("--plugin-policy=allow"),
    };
    if (gpuSetting0)
        s << QStringLiteral("--disable-gpu");
    return s;
}

QStringList ClientApp::SwitchesForSettingsFile(const QString& iniPath) {
    return EngineSwitches(Settings::ReadIntFrom(iniPath, QStringLiteral("VEXTA"), Settings::Key::Gpu.Name(), Settings::Key::Gpu.def) == 0);
}

QByteArray ClientApp::ComposeChromiumFlags(const QByteArray& existing, const QStringList& switches) {
    QByteArray out = existing.trimmed();
    for (const QString& s : switches) {
        if (!out.isEmpty())
            out += ' ';
        out += s.toLocal8Bit();
    }
    return out;
}

void ClientApp::ApplyEngineSwitches() {
    // Runs before the QApplication, so the program's folder comes from the kernel, not Qt.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString ini = QFileInfo(exe).absolutePath() + QStringLiteral("/vexta.ini");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            ComposeChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), SwitchesForSettingsFile(ini)));
    // Chromium refuses to start its sandbox as root; ordinary users keep it.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

void ClientApp::RegisterSchemes() {
    if (!QWebEngineUrlScheme::schemeByName(Bridge::kScheme).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(Bridge::kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure: reachable from https pages; CORS-enabled: pages of any origin may send to it;
    // CSP-ignored: a page's connect-src never cuts the bridge.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled
                    | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool ClientApp::Initialize(const QString& cachePath, const QString& storagePath) {
    if (d->profile)
        return true;
    if (!QCoreApplication::instance()
        || QWebEngineUrlScheme::schemeByName(Bridge::kScheme).name().isEmpty())
        return false;
    d->profile = new QWebEngineProfile(QStringLiteral("Orvalis"));
    d->profile->setCachePath(cachePath);
    d->storagePath = storagePath.isEmpty() ? cachePath : storagePath;
    d->profile->setPersistentStoragePath(d->storagePath);
    d->cookiesChanged = false;
    QWebEngineCookieStore* cookies = d->profile->cookieStore();
    QObject::connect(cookies, &QWebEngineCookieStore::cookieAdded, d->profile, [this] { d->cookiesChanged = true; });
    QObject::connect(cookies, &QWebEngineCookieStore::cookieRemoved, d->profile, [this] { d->cookiesChanged = true; });
    d->profile->setHttpAcceptLanguage(QStringLiteral("ko-KR,ko"));
    QWebEngineSettings* settings = d->profile->settings();
    settings->setDefaultTextEncoding(QStringLiteral("UTF-8"));
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

    d->handler = new ClientHandler(d->profile);
    ClientHandler* handler = d->handler;
    d->scheme = new BridgeSchemeHandler(
        [handler](const QString& token, const QString& origin) { return handler->AcceptsCall(token, origin); },
        [handler](const QString& token, const QString& origin, const QStringList& args) {
            handler->OnBridgeCall(token, origin, args);
        },
        d->handler);
    d->scheme->SetEnded([handler](const QString& token) { handler->OnPageUnloaded(token); });
    d->handler->SetBridge(d->scheme);
    d->profile->installUrlSchemeHandler(Bridge::kScheme, d->scheme);
    return true;
}

void ClientApp::Shutdown() {
    if (!d->profile)
        return;
    // Pages must be gone before their profile; the profile writes its cookie store as it goes.
    d->profile->removeAllUrlSchemeHandlers();
    delete d->handler;   // closes every browser at once: no waiting on the UI thread
    d->handler = nullptr;
    d->scheme = nullptr;
    delete d->profile;
    d->profile = nullptr;
    // The engine writes its cookie store without telling anyone that it could not: a full
    // disk would lose this run's cookies silently (the store keeps what it had before).
    if (d->cookiesChanged) {
        d->cookiesChanged = false;
        const StorageRoom room = CheckStorageRoom(d->storagePath);
        if (!room.enough)
            qCWarning(lcBridge, "cookies: the disk holding %s is full (%lld KB free): cookies set in this run may not "
                                "have been saved; those saved before are kept",
                      qPrintable(d->storagePath), static_cast<long long>(room.freeBytes / 1024));
    }
}

ClientApp::StorageRoom ClientApp::CheckStorageRoom(const QString& path) {
    StorageRoom room;
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) == 0)
        room.freeBytes = qint64(st.f_bavail) * qint64(st.f_frsize);
    else
        room.freeBytes = -1;   // unknown: the write below decides
    if (room.freeBytes >= 0 && room.freeBytes < kMinStorageRoom) {
        room.enough = false;
        return room;
    }
    // Free blocks may be reserved or counted late: a real write of the size tells. Only a
    // lack of room counts; a folder that cannot be written for another reason is not "full".
    const QByteArray probe = QFile::encodeName(path + QStringLiteral("/.otide-room-probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        room.enough = errno != ENOSPC && errno != EDQUOT;
        return room;
    }
    const QByteArray block(kProbeBytes, '\0');
    const ssize_t written = ::write(fd, block.constData(), size_t(block.size()));
    const int writeErr = errno;
    ::close(fd);
    ::unlink(probe.constData());
    if (written != block.size())
        room.enough = !(written >= 0 || writeErr == ENOSPC || writeErr == EDQUOT);
    return room;
}

void ClientApp::ClosePages() {
    if (d->handler)
        d->handler->ClosePages();
}

ClientHandler* ClientApp::Handler() const { return d->handler; }
BridgeSchemeHandler* ClientApp::BridgeForTests() const { return d->scheme; }

PageLoadEnd ClientApp::LoadEndOf(const QWebEngineLoadingInfo& info) {
    // Chromium's net errors: -100..-199 connection, -800..-899 name resolution; an aborted load
    // (-3, another navigation took its place) is no failure to reach anything.
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
        return PageLoadEnd::Loaded;
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return PageLoadEnd::Other;
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return PageLoadEnd::Unreachable;
    case QWebEngineLoadingInfo::InternalErrorDomain:
        // ERR_TIMED_OUT (-7) is the one general error that means no answer.
        return qAbs(info.errorCode()) == 7 ? PageLoadEnd::Unreachable : PageLoadEnd::Other;
    default:
        return PageLoadEnd::Other;
    }
}

void ClientApp::SetFactoryForTests(Factory factory) { d->factory = std::move(factory); }

bool ClientApp::SoftwareSceneGraph() {
    // Qt 6.4 answers OpenGL from graphicsApi() even after setGraphicsApi(Software), so the
    // backend asked for (in code or by QT_QUICK_BACKEND) is what tells.
    const QString software = QStringLiteral("software");
    return QQuickWindow::graphicsApi() == QSGRendererInterface::Software
        || QQuickWindow::sceneGraphBackend() == software
        || QString::fromLocal8Bit(qgetenv("QT_QUICK_BACKEND")) == software;
}

void ClientApp::PrepareHostWindow(QWidget* window) {
    // Only where the platform draws with OpenGL at all (not offscreen, say), checked once.
    static const bool openGl = [] {
        // The software scene graph draws the views without a texture: no OpenGL window needed.
        // A probe there would still turn the whole window to OpenGL composition: a GL context,
        // a swap chain and a texture of the window's size, per window.
        if (SoftwareSceneGraph())
            return false;
        QOpenGLContext context;
        return context.create();
    }();
    if (!openGl || !window || window->testAttribute(Qt::WA_WState_Created))
        return;
    // A texture child, never shown, makes the window's first native window the kind the
    // view needs.
    auto* probe = new QOpenGLWidget(window);
    probe->setObjectName(QStringLiteral("otide-texture-probe"));
    probe->setGeometry(0, 0, 0, 0);
    probe->hide();
}

bool ClientApp::CreateBrowser(QWidget* parent, const QString& url, int left, int top, int right, int bottom) {
    auto* host = dynamic_cast<IBrowserHost*>(parent);
    if (!host)
        return false;

    BrowserRef browser;
    if (d->factory) {
        browser = d->factory(parent, url);
    } else {
        if (!d->handler)
            return false;
        auto* view = new PelvorView(d->handler, parent);
        const int id = ClientHandler::NextBrowserId();
        auto* page = new PelvorPage(d->handler, false, id, view);
        page->SetHostWidget(parent);
        view->setPage(page);
        // A new browser never takes activation or focus from the window it appears in.
        view->setAttribute(Qt::WA_ShowWithoutActivating);
        view->setGeometry(left, top, right - left, bottom - top);
        auto qtBrowser = std::make_shared<QtBrowser>(id, false, view, page);
        QPointer<QWidget> owner(parent);
        QObject::connect(page, &QWebEnginePage::windowCloseRequested, view, [page, owner, host] {
            // A page closing itself closes its whole window, not only the view inside it.
            if (owner && host->OnPageCloseRequested())
                return;
            // Otherwise the page is unloaded first, so that its pagehide and unload run; a
            // page closing already goes at the end of it.
            page->Life()->Close();
        });
        if (host->HandlesLoadErrors())
            page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        QObject::connect(page, &QWebEnginePage::loadingChanged, view, [view, owner, host](const QWebEngineLoadingInfo& info) {
            const PageLoadEnd end = LoadEndOf(info);
            const QString address = info.url().toString();
            // After the page's own loadFinished, so that it no longer counts as loading.
            QMetaObject::invokeMethod(view, [owner, host, end, address] {
                if (owner)
                    host->OnLoadEnded(end, address);
            }, Qt::QueuedConnection);
        });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                         [owner, host](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (owner)
                host->OnRendererGone(status != QWebEnginePage::NormalTerminationStatus);
        });
        view->show();
        qtBrowser->LoadURL(url);
        browser = qtBrowser;
    }
    if (!browser)
        return false;

    QPointer<QWidget> guard(parent);
    const int id = browser->GetIdentifier();
    QMetaObject::invokeMethod(parent, [guard, host, id, browser] {
        if (guard)
            host->OnBrowserCreated(id, browser);
    }, Qt::QueuedConnection);
    return true;
}
