/*
 * Follows X events through a filter on the application and tells a callback when a watched window
 * becomes covered or uncovered. Watch asks the server for visibility events and adds an entry
 * under the window's native id; the filter finds the entry by that id, has CoveredAfter judge the
 * event and calls back only if the state changed. Entries are shared by the filter and Watch
 * without a lock, so both must run on the UI thread.
 */
#include "platform/WindowCover.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <xcb/xcb.h>

#include <unordered_map>

namespace WindowCover {

std::optional<bool> CoveredAfter(quint8 responseType, quint8 visibilityState) {
    // The top bit only marks an event sent by another client: 0x8f and 0x0f are both 15,
    // VisibilityNotify.
    switch (responseType & 0x7f) {
    case XCB_VISIBILITY_NOTIFY:
        return visibilityState == XCB_VISIBILITY_FULLY_OBSCURED;
    case XCB_EXPOSE:
    case XCB_MAP_NOTIFY:
        return false;
    default:
        return std::nullopt;
    }
}

namespace {

struct Watched {
    QPointer<QWidget> widget;
    std::function<void(bool)> onChange;
    // The state last reported; it starts as false, matching the first callback in Watch.
    bool covered = false;
};

class Filter : public QAbstractNativeEventFilter {
public:
    std::unordered_map<xcb_window_t, Watched> windows;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The message may be read as an xcb event only when the type says so.
        if (type != "xcb_generic_event_t" || windows.empty())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        xcb_window_t id = 0;
        // Stays 0 for expose and map events, whose verdict does not depend on it.
        quint8 state = 0;
        switch (event->response_type & 0x7f) {
        case XCB_VISIBILITY_NOTIFY: {
            const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
            id = v->window;
            state = v->state;
            break;
        }
        case XCB_EXPOSE:
            id = reinterpret_cast<const xcb_expose_event_t*>(event)->window;
            break;
        case XCB_MAP_NOTIFY:
            id = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
            break;
        default:
            return false;
        }
        const auto it = windows.find(id);
        if (it == windows.end())
            return false;
        // The widget is gone but its entry is not: it must go too, since the server may give the
        // id to a new window.
        if (!it->second.widget) {
            windows.erase(it);
            return false;
        }
        const std::optional<bool> covered = CoveredAfter(event->response_type, state);
        // Going from partly obscured to unobscured is false both times, so nothing is reported.
        if (covered && *covered != it->second.covered) {
            it->second.covered = *covered;
            // A copy: the callback may close the window, and its entry with it.
            const std::function<void(bool)> onChange = it->second.onChange;
            // The iterator may be invalid once this returns, so nothing after it may use the
            // entry.
            onChange(*covered);
        }
        return false;   // Qt handles every event as before
    }
};

Filter* TheFilter() {
    static Filter* filter = [] {
        auto* f = new Filter;
        QCoreApplication::instance()->installNativeEventFilter(f);
        return f;
    }();
    return filter;
}

}  // namespace

void Watch(QWidget* window, std::function<void(bool covered)> onChange) {
    // Without the created check, winId() below would itself create the native window.
    if (!window || !onChange || !window->testAttribute(Qt::WA_WState_Created))
        return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    Filter* filter = TheFilter();
    // A second watch on the same native window is ignored: the first callback stays.
    if (filter->windows.count(id))
        return;
    // A native window made again under a new id: the old one's entry goes.
    for (auto it = filter->windows.begin(); it != filter->windows.end();)
        it = it->second.widget == window ? filter->windows.erase(it) : std::next(it);
    // Added to the mask Qt chose for the window, never in place of it.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    if (!attributes)
        return;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    free(attributes);
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    filter->windows[id] = Watched{window, onChange, false};
    // QPointers are already cleared when destroyed is emitted, so a null widget marks this
    // window's own entry. One that is not null belongs to a newer widget under the same id and
    // stays.
    QObject::connect(window, &QObject::destroyed, [id] {
        auto& windows = TheFilter()->windows;
        const auto it = windows.find(id);
        if (it != windows.end() && !it->second.widget)
            windows.erase(it);
    });
    // Comes last, when the entry is in place, so the callback may already close the window.
    onChange(false);
}

}  // namespace WindowCover
