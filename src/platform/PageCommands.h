#pragma once
// The window commands of pages (packet kind 9000, number in "CMD") for every kind of window a
// page lives in. One table says what each number does; each window kind lists only where it
// differs. A new command is a row of the table and, unless a window does it its own way, a
// case of HandlePagePacket, both in PageCommands.cpp. UI thread.

#include "platform/PacketOrigin.h"

#include <Qt>

class CPacket;
class QWidget;

namespace PageCommands {

inline constexpr int kWindowCommandKind = 9000;   // "GBN" of a window command

enum class Action {
    ToHost,          // not the window's: a copy goes to the main frame's host commands
    Nothing,
    Close,           // the window's own way, by default a queued close
    Minimize,
    ToggleMaximize,  // restored when minimised or maximised, else maximised; then to the front
    Drag,            // the window system moves the window (no edges) or sizes it from edges
    Geometry,        // the window's own: a question or a move
    SideWindow,      // the window's own
    Opacity,         // the window's own
    Attach,          // the window's own
    OpenUrl,         // "URL" to the desktop, web addresses only
    Flash,
};

enum class WindowKind { Frame, AlertPopup, EnginePopup };

struct Command {
    Action action = Action::ToHost;
    Qt::Edges edges;   // for Drag: the edges sized from; none moves the window
};
Command Lookup(WindowKind kind, int cmd);

// A window that performs its page's commands. The common actions are done on CommandWindow();
// a kind implements the actions that are its own (the defaults do nothing).
class IPageWindow {
public:
    virtual WindowKind Kind() const = 0;
    virtual QWidget* CommandWindow() = 0;           // null: commands are dropped
    virtual PacketOrigin HostOrigin() = 0;          // origin of the commands handed to the host
    virtual void CloseCommand(const CPacket& packet);
    virtual void GeometryCommand(const CPacket&) {}
    virtual void SideWindowCommand(const CPacket&) {}
    virtual void OpacityCommand(const CPacket&) {}
    virtual void AttachCommand(const CPacket&) {}
    // Closed, its page still running its unload handlers.
    virtual bool Closing() const { return false; }

protected:
    ~IPageWindow() = default;
};

// A packet from the page in window: a window command is performed, any other kind goes to the
// main frame as a page packet.
void HandlePagePacket(IPageWindow& window, const CPacket& packet);

// A copy of packet to the main frame (sent; the copy lives during the call).
void ToHost(const CPacket& packet, const PacketOrigin& origin);

}  // namespace PageCommands
