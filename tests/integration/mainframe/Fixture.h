#pragma once
// Shared set-up of the main-frame integration tests: a settings file and profile of their
// own, engine-free browsers, answered message boxes, a fixed work area.

#include "browser/FakeBrowser.h"
#include "mainframe/CopyDataChannel.h"
#include "mainframe/FrameRegistry.h"
#include "mainframe/HostCommands.h"
#include "mainframe/MainFrame.h"
#include "mainframe/TradingPrograms.h"
#include "platform/Dialogs.h"
#include "support/Wait.h"
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

class CNotiWnd;

struct TestDialogs : IDialogs {
    QStringList messages;
    QStringList questions;
    bool answer = false;
    std::function<void(const QString&)> onMessage;   // runs while the "box" is open
    void Message(const QString&, const QString& text, bool) override {
        messages << text;
        if (onMessage)
            onMessage(text);
    }
    bool AskYesNo(const QString&, const QString& text) override {
        questions << text;
        return answer;
    }
};

using testsupport::WaitFor;
void Spin(int ms);

FakeBrowser* BrowserOf(CMyBrowserFrame* frame);       // nullptr until the browser exists
bool WaitForBrowser(CMyBrowserFrame* frame);
QList<CNotiWnd*> NotiWindows();

// Installs the fake browser factory once; call from main() after the QApplication exists.
void InstallFakeEngine();

// The main() of these tests: offscreen, a profile folder of their own, the fake engine.
int RunMainFrameTests(int argc, char** argv);

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void WriteIni(const QString& extra);       // [VEXTA] with the test defaults plus extra lines
    virtual CMainFrame* MakeFrame() { return new CMainFrame(); }
    void MakeMainFrame();
    // Host command 20 from origin 0 (or the given origin); waits for the frame's browser.
    CMyBrowserFrame* OpenFrame(const QString& title, int kind, const PacketOrigin& origin = PacketOrigin::PageCommand());
    void Packet(const QString& text, const PacketOrigin& origin);

    QTemporaryDir m_dir;
    TestDialogs m_dialogs;
    CMainFrame* m_frame = nullptr;
    int m_startPeriodMs = -1;   // the start timer's period right after Create
};
