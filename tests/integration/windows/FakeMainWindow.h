#pragma once
// Stands in for the main frame: records what the browser windows send and post to it, and
// can open side windows the way the main frame's command 20 does. WindowTest: the fixture
// the frame and pop-up tests share.

#include "browser/ClientApp.h"
#include "browser/FakeBrowser.h"
#include "core/Packet.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "platform/Platform.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/PopupBrowser.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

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

inline constexpr WinRect kWork{0, 0, 800, 560};

// This fake as the main window, no engine, kWork as the work area; the windows a test put
// in opened, and the side windows the fake made, are closed after it.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App::SetMainWnd(&main);
        App::SetClient(nullptr);
        SetScreenWorkRectForTests(kWork);
    }
    void TearDown() override {
        for (auto& w : opened)
            if (w) w->close();
        for (auto& f : main.sideWindows)
            if (f) f->close();
        Pump();
        App::SetMainWnd(nullptr);
        SetScreenWorkRectForTests(std::nullopt);
    }
    // The one packet the main window got since received was cleared: text, unchanged, from
    // origin code.
    void ExpectForwarded(const QString& text, int code) {
        ASSERT_EQ(main.received.size(), 1u) << text.toStdString();
        EXPECT_EQ(main.received[0].text, text);
        EXPECT_EQ(main.received[0].code, code) << text.toStdString();
    }

    FakeMainWindow main;
    std::vector<QPointer<QWidget>> opened;
};
