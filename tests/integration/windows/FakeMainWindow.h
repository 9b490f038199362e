#pragma once
// Stands in for the main frame: records what the browser windows send and post to it, and
// can open side windows the way the main frame's command 20 does.

#include "browser/FakeBrowser.h"
#include "core/Packet.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/PopupBrowser.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <memory>

struct ReceivedPacket {
    QString text;
    int code;               // -1 for a window origin
    QWidget* window;
};

class FakeMainWindow : public IMainWindow {
public:
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override {
        received.push_back({packet.GetText(), origin.code(), origin.window()});
        if (openSideWindows && packet.GetInt("GBN", 0) == 9000 && packet.GetInt("CMD", 0) == 20)
            OpenSideWindow(packet, origin);
    }
    void RegisterFrame(CMyBrowserFrame* frame) override { registered.push_back(frame->FrameId()); }
    void PostUnregisterFrame(quint64 id) override { unregistered.push_back(id); }
    void PostClose() override { ++closes; }
    QWidget* MainWidget() override { return nullptr; }

    // Command 20 as the main frame does it for a new window opened from a window.
    void OpenSideWindow(CPacket& packet, const PacketOrigin& origin) {
        auto* side = new CMyBrowserFrame();
        side->CreateFromPacket(packet);
        side->show();
        sideWindows.push_back(side);
        side->AttachTo(origin.window());
    }

    std::vector<ReceivedPacket> received;
    std::vector<quint64> registered;
    std::vector<quint64> unregistered;
    int closes = 0;
    bool openSideWindows = false;
    QVector<QPointer<CMyBrowserFrame>> sideWindows;
};

// Runs posted calls and deferred deletions.
inline void Pump() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline std::unique_ptr<CPacket> Packet(const QString& text) { return std::make_unique<CPacket>(text); }
