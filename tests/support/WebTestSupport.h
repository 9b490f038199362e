#pragma once
// Shared by the tests that drive real Qt WebEngine pages: a wait that keeps the event loop
// running, script evaluation in a page, a minimal page server on 127.0.0.1, and fakes of a browser's host window and of
// the main window that record what reaches them.

#include "browser/Engine.h"
#include "core/Packet.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "support/Wait.h"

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

}  // namespace webtest
