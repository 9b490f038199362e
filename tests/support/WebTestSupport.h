#pragma once
// Shared by the tests that drive real Qt WebEngine pages: a wait that keeps the event loop
// running, script evaluation in a page, a minimal page server on 127.0.0.1, fakes of a
// browser's host window and of the main window that record what reaches them, and the
// fixture that starts one engine for a suite.

#include "browser/ClientApp.h"
#include "browser/Engine.h"
#include "core/Packet.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "core/Settings.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <QVariant>
#include <QWebEnginePage>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>
#include <functional>
#include <memory>

namespace webtest {

using testsupport::WaitFor;

// Runs code in the page's main world and waits for its result.
inline QVariant Eval(QWebEnginePage* page, const QString& code) {
    QVariant result;
    bool done = false;
    page->runJavaScript(code, [&](const QVariant& v) { result = v; done = true; });
    WaitFor([&] { return done; });
    return result;
}

// The page of a browser whose window is an engine view; nullptr otherwise.
inline QWebEnginePage* PageOf(const BrowserRef& b) {
    auto* view = qobject_cast<QWebEngineView*>(b->GetWindowHandle());
    return view ? view->page() : nullptr;
}

// GET path (query ignored) -> page body; unknown paths get 404 with the body "missing".
// "/redir?to=<address>" answers 302 to that address. requests records every path asked for,
// with its query.
class PageServer : public QTcpServer {
public:
    QHash<QString, QByteArray> pages;
    QStringList requests;
    PageServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->setProperty("buf", s->property("buf").toByteArray() + s->readAll());
                    const QByteArray req = s->property("buf").toByteArray();
                    if (!req.contains("\r\n\r\n"))
                        return;
                    const QString target = QString::fromLatin1(req.split(' ').value(1));
                    const QString path = target.section('?', 0, 0);
                    requests << target;
                    if (path == QLatin1String("/redir")) {
                        const QByteArray to = QUrlQuery(QUrl(target)).queryItemValue(
                            QStringLiteral("to"), QUrl::FullyDecoded).toUtf8();
                        s->write("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n"
                                 "Connection: close\r\n\r\n");
                        s->disconnectFromHost();
                        return;
                    }
                    const bool known = pages.contains(path);
                    const QByteArray body = known ? pages.value(path) : QByteArray("missing");
                    s->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                             + QByteArray("Content-Type: text/html; charset=utf-8\r\nContent-Length: ")
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
};

class FakeHost : public QWidget, public IBrowserHost {
public:
    explicit FakeHost(QWidget* parent = nullptr) : QWidget(parent) { resize(400, 300); show(); }
    void OnBrowserCreated(int id, BrowserRef b) override { createdId = id; browser = b; }
    void OnPagePacket(std::unique_ptr<CPacket> p) override { packets << p->GetText(); }
    bool Has(const QString& what) const {
        for (const QString& p : packets)
            if (p.contains(what))
                return true;
        return false;
    }
    bool HasFrom(const QString& from) const { return Has(QStringLiteral("<FROM>%1</FROM>").arg(from)); }
    int createdId = 0;
    BrowserRef browser;
    QStringList packets;
};

class FakeMain : public IMainWindow {
public:
    void OnPacket(CPacket& p, const PacketOrigin& o) override { packets << qMakePair(p.GetText(), o.code()); }
    void RegisterFrame(CMyBrowserFrame*) override {}
    void PostUnregisterFrame(quint64) override {}
    void PostClose() override {}
    QWidget* MainWidget() override { return nullptr; }
    bool Has(const QString& what) const {
        for (const auto& p : packets)
            if (p.first.contains(what))
                return true;
        return false;
    }
    QList<QPair<QString, int>> packets;
};

// One engine for a suite's tests: a folder for the settings and the engine's cache, the
// service's server and a foreign one on 127.0.0.1, and a main window that records packets.
// SetUpTestSuite calls MakeParts, puts its pages on the servers, then StartEngine.
class EngineSuite : public ::testing::Test {
protected:
    static void MakeParts() {
        dir = new QTemporaryDir;
        home = new PageServer;
        foreign = new PageServer;
    }
    // Settings naming home's "/otide" as the service base, then the engine.
    static bool StartEngine() {
        WriteSettings("");
        Settings::SetPath(dir->filePath("vexta.ini"));
        client = new ClientApp;
        if (!client->Initialize(dir->filePath("cache")))
            return false;
        App::SetClient(client);
        App::SetMainWnd(&mainWnd);
        return true;
    }
    static void TearDownTestSuite() {
        if (client)
            client->Shutdown();
        Settle();
        delete client;
        client = nullptr;
        App::SetClient(nullptr);
        App::SetMainWnd(nullptr);
        delete home;
        delete foreign;
        delete dir;
    }
    // The engine finishes writing its files a little after its profile is gone.
    static void Settle() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // vexta.ini: the service base, then extra lines.
    static void WriteSettings(const QByteArray& extra) {
        QFile f(dir->filePath("vexta.ini"));
        f.open(QIODevice::WriteOnly);
        f.write("[VEXTA]\nWEBBASE=" + home->Url("/otide").toLatin1() + "\n" + extra);
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline PageServer* home = nullptr;
    static inline PageServer* foreign = nullptr;
    static inline ClientApp* client = nullptr;
    static inline FakeMain mainWnd;
};

// main() of an engine test: offscreen unless told otherwise, the engine's schemes and
// switches set before the application exists.
inline int RunEngineTests(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ClientApp::RegisterSchemes();
    ClientApp::ApplyEngineSwitches();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace webtest
