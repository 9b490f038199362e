#include "platform/PageCommands.h"

#include "core/Packet.h"
#include "platform/AppContext.h"
#include "platform/ExternalUrl.h"
#include "platform/Platform.h"
#include "platform/UiThread.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace PageCommands {

namespace {

using A = Action;

struct Row {
    int cmd;
    Action action;
    Qt::Edges edges = {};
};

// Every page window command, as a framed page has them.
const Row kCommands[] = {
    {1, A::Close},
    {2, A::Minimize},
    {3, A::ToggleMaximize},
    {10, A::Drag},
    {11, A::Drag, Qt::TopEdge},
    {12, A::Drag, Qt::BottomEdge},
    {13, A::Drag, Qt::TopEdge | Qt::LeftEdge},
    {14, A::Drag, Qt::BottomEdge | Qt::RightEdge},
    {15, A::Drag, Qt::TopEdge | Qt::RightEdge},
    {16, A::Drag, Qt::BottomEdge | Qt::LeftEdge},
    {17, A::Drag, Qt::LeftEdge},
    {18, A::Drag, Qt::RightEdge},
    {19, A::Geometry},
    {20, A::SideWindow},
    {21, A::Opacity},
    {23, A::OpenUrl},
    {24, A::Flash},
    {29, A::Attach},
};

struct Difference {
    int cmd;
    Action action;
};

// Where the alert pop-up differs: it neither answers nor moves for 19, has no opacity or
// attachment of its own, and ignores the frame-style commands 6, 22 and 25.
const Difference kAlertPopup[] = {
    {6, A::Nothing}, {19, A::ToHost}, {21, A::Nothing}, {22, A::Nothing}, {25, A::Nothing}, {29, A::ToHost},
};

// Where an engine popup differs: no side window, flash or attachment of its own; 6, 21, 22
// and 25 do nothing.
const Difference kEnginePopup[] = {
    {6, A::Nothing}, {20, A::ToHost}, {21, A::Nothing}, {22, A::Nothing}, {24, A::ToHost},
    {25, A::Nothing}, {29, A::ToHost},
};

template <size_t N>
const Difference* FindDifference(const Difference (&list)[N], int cmd) {
    for (const Difference& d : list)
        if (d.cmd == cmd)
            return &d;
    return nullptr;
}

// Lets the window system move or size the window with the mouse, once the current mouse grab
// is released (posted, so the page's press has been handled).
void BeginSystemDrag(QWidget* window, Qt::Edges edges) {
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QPointer<QWidget> target(window);
    QMetaObject::invokeMethod(window, [target, edges] {
        QWindow* handle = target ? target->windowHandle() : nullptr;
        if (!handle)
            return;
        if (edges)
            handle->startSystemResize(edges);
        else
            handle->startSystemMove();
    }, Qt::QueuedConnection);
}

}  // namespace

Command Lookup(WindowKind kind, int cmd) {
    const Difference* own = nullptr;
    if (kind == WindowKind::AlertPopup)
        own = FindDifference(kAlertPopup, cmd);
    else if (kind == WindowKind::EnginePopup)
        own = FindDifference(kEnginePopup, cmd);
    if (own)
        return {own->action, {}};
    for (const Row& row : kCommands)
        if (row.cmd == cmd)
            return {row.action, row.edges};
    return {};
}

void IPageWindow::CloseCommand(const CPacket&) {
    if (QWidget* w = CommandWindow())
        QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
}

void ToHost(const CPacket& packet, const PacketOrigin& origin) {
    if (IMainWindow* main = App::MainWnd()) {
        CPacket copy(packet.GetText());
        main->OnPacket(copy, origin);
    }
}

void HandlePagePacket(IPageWindow& window, const CPacket& packet) {
    OTIDE_ASSERT_UI_THREAD();
    if (packet.GetInt(QStringLiteral("GBN"), 0) != kWindowCommandKind) {
        ToHost(packet, PacketOrigin::PagePacket());
        return;
    }
    QWidget* w = window.CommandWindow();
    if (!w)
        return;
    const Command command = Lookup(window.Kind(), packet.GetInt(QStringLiteral("CMD"), 0));
    // What a closing page sends on to the host still counts, but nothing it asks of its own
    // window brings that window back.
    if (window.Closing() && command.action != A::ToHost && command.action != A::OpenUrl)
        return;
    switch (command.action) {
    case A::ToHost:
        ToHost(packet, window.HostOrigin());
        break;
    case A::Nothing:
        break;
    case A::Close:
        window.CloseCommand(packet);
        break;
    case A::Minimize:
        ShowWindowCmd(w, ShowCmd::Minimize);
        break;
    case A::ToggleMaximize:
        ShowWindowCmd(w, IsIconic(w) || IsZoomed(w) ? ShowCmd::Restore : ShowCmd::Maximize);
        SetForegroundWindow(w);
        break;
    case A::Drag:
        BeginSystemDrag(w, command.edges);
        break;
    case A::Geometry:
        window.GeometryCommand(packet);
        break;
    case A::SideWindow:
        window.SideWindowCommand(packet);
        break;
    case A::Opacity:
        window.OpacityCommand(packet);
        break;
    case A::Attach:
        window.AttachCommand(packet);
        break;
    case A::OpenUrl: {
        const QString url = packet.GetValue(QStringLiteral("URL"), QString());
        if (!url.isEmpty())
            OpenExternalUrl(url);
        break;
    }
    case A::Flash:
        FlashWindow(w);
        break;
    }
}

}  // namespace PageCommands
