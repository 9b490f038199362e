#pragma once
// What the application object holds that the windows and the browser read: the start packet
// and the main window. Set up by main(); tests set their own.

#include <QString>

class CPacket;
class CMyBrowserFrame;
class PacketOrigin;
class QWidget;

// The main window as the browser windows and the client handler see it (the messages they
// send or post to it). Implemented by CMainFrame, above them; tests provide a fake.
class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    virtual void OnPacket(CPacket& packet, const PacketOrigin& origin) = 0;  // WM_PACKET, sent
    virtual void RegisterFrame(CMyBrowserFrame* frame) = 0;                  // WM_REGISTER_FRAME, sent
    virtual void PostUnregisterFrame(quint64 frameId) = 0;                   // WM_UNREGISTER_FRAME, posted
    virtual void PostClose() = 0;                                            // WM_CLOSE, posted
    virtual QWidget* MainWidget() = 0;
};

namespace App {
CPacket& StartPacket();
IMainWindow* MainWnd();            // nullptr once the main frame is gone
void SetMainWnd(IMainWindow* frame);
}
