// otide-xwatch: watches top-level windows the way the user's eye meets them. Every window
// created on the root is followed from the moment it is shown, i.e. mapped with some of its
// region on the screen (a window may be mapped ahead out of sight, off the screen or with an
// empty shape, and moved in later): its _NET_WM_WINDOW_OPACITY and its place on the root are
// sampled about every millisecond for a while, one JSON line per sample on stdout. Optionally
// the screen under a window is read back at given times after it was shown (mean brightness,
// and a PPM picture for the record).
//
//   otide-xwatch [--for MS] [--grab X,Y --grab-at MS,MS,... --grab-dir DIR] [--stack 1]
//
// --grab picks the windows first seen with their top-left corner at X,Y.
// --stack prints the stacking order of the windows in sight (bottom first) whenever it changes,
// from the server's own reports of every restack.
//
// Prints {"ready":1} once it listens; ends on SIGTERM or when stdin closes.

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>
#include <sys/uio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Watched {
    bool mapped = false;
    bool shown = false;   // mapped, and some of it on the screen
    bool done = false;
    double mappedAt = 0;
    std::string name;
    size_t nextGrab = 0;
    bool sampled = false;
    int firstX = 0, firstY = 0;
    xcb_window_t frame = 0;   // the root's child that holds it, found as it comes into sight
};

// The SHAPE extension's QueryExtents, sent by hand (its client library is not needed for this).
xcb_extension_t g_shapeId = {"SHAPE", 0};

struct ShapeExtentsReply {
    uint8_t responseType, pad0;
    uint16_t sequence;
    uint32_t length;
    uint8_t boundingShaped, clipShaped, pad1[2];
    int16_t x, y;
    uint16_t width, height;
    int16_t clipX, clipY;
    uint16_t clipWidth, clipHeight;
    uint8_t pad2[4];
};

// The window's bounding region's extents, relative to the window; false if it has no shape.
bool ShapeExtents(xcb_connection_t* c, xcb_window_t win, int& x, int& y, int& w, int& h)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &g_shapeId);
    if (!ext || !ext->present)
        return false;
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t window;
    } req = {0, 5, 2, win};
    static const xcb_protocol_request_t proto = {2, &g_shapeId, 5, 0};
    iovec parts[4];
    parts[2].iov_base = &req;
    parts[2].iov_len = sizeof req;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    const unsigned seq = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &proto);
    xcb_generic_error_t* err = nullptr;
    auto* r = static_cast<ShapeExtentsReply*>(xcb_wait_for_reply(c, seq, &err));
    free(err);
    const bool shaped = r && r->boundingShaped;
    if (shaped) {
        x = r->x;
        y = r->y;
        w = r->width;
        h = r->height;
    }
    free(r);
    return shaped;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

class Watcher {
public:
    Watcher(xcb_connection_t* c, xcb_screen_t* screen) : m_c(c), m_screen(screen)
    {
        m_opacity = Atom(c, "_NET_WM_WINDOW_OPACITY");
        m_netName = Atom(c, "_NET_WM_NAME");
        m_pid = Atom(c, "_NET_WM_PID");
        m_utf8 = Atom(c, "UTF8_STRING");
        const xcb_setup_t* setup = xcb_get_setup(c);
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == screen->root_depth)
                m_bpp = it.data->bits_per_pixel;
    }

    void Listen()
    {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_screen->root, XCB_CW_EVENT_MASK, &mask);
        // The order as it stands once the selection is in effect; every later change is an event.
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_screen->root), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            m_order.assign(kids, kids + xcb_query_tree_children_length(tree));
            free(tree);
        }
        xcb_flush(m_c);
    }

    double sampleFor = 1500;
    bool stack = false;
    bool grab = false;
    int grabX = 0, grabY = 0;
    std::vector<double> grabAt;
    std::string grabDir = ".";

    void OnEvent(xcb_generic_event_t* e)
    {
        switch (e->response_type & ~0x80) {
        case XCB_CONFIGURE_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            if (ev->event == m_screen->root)
                Restacked(ev->window, ev->above_sibling);
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_circulate_notify_event_t*>(e);
            if (ev->event == m_screen->root)
                Restacked(ev->window, ev->place == XCB_PLACE_ON_TOP ? Top(ev->window) : xcb_window_t(XCB_WINDOW_NONE));
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
            if (ev->event != m_screen->root)
                break;
            Unstack(ev->window);
            if (ev->parent == m_screen->root)
                m_order.push_back(ev->window);
            break;
        }
        case XCB_CREATE_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_create_notify_event_t*>(e);
            if (ev->parent != m_screen->root)
                break;
            Unstack(ev->window);
            m_order.push_back(ev->window);   // a new window is on top of its siblings
            // Its own map events, wherever the window manager puts it.
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(m_c, ev->window, XCB_CW_EVENT_MASK, &mask);
            m_windows[ev->window];
            // Mapped before the selection took effect: its own map event is lost.
            if (Viewable(ev->window))
                Mapped(ev->window);
            break;
        }
        case XCB_MAP_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_map_notify_event_t*>(e);
            if (m_windows.count(ev->window)) {
                Mapped(ev->window);
                break;
            }
            // A window manager's frame: a client inside it may have been mapped unseen.
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, ev->window), nullptr);
            if (!tree)
                break;
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (m_windows.count(kids[i]) && Viewable(kids[i]))
                    Mapped(kids[i]);
            free(tree);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
            auto it = m_windows.find(ev->window);
            if (it != m_windows.end() && it->second.mapped) {
                it->second.mapped = false;
                it->second.shown = false;
                printf("{\"unmap\":%u}\n", ev->window);
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
            m_windows.erase(ev->window);
            if (ev->event == m_screen->root)
                Unstack(ev->window);
            break;
        }
        default:
            break;
        }
    }

    bool Busy() const
    {
        for (const auto& [id, w] : m_windows)
            if (w.shown && !w.done)
                return true;
        return false;
    }

    // Mapped out of sight: looked at again until it comes into sight.
    bool Waiting() const
    {
        for (const auto& [id, w] : m_windows)
            if (w.mapped && !w.shown)
                return true;
        return false;
    }

    void SampleAll()
    {
        for (auto& [id, w] : m_windows) {
            if (w.mapped && !w.shown && OnScreen(id))
                Shown(id);
            else if (w.shown && !w.done)
                Sample(id, w);
        }
        fflush(stdout);
    }

    // The windows in sight, bottom first, each named by its own window (a window manager's
    // frame stands for its client), if that changed.
    void PrintStack()
    {
        std::vector<xcb_window_t> seen;
        for (xcb_window_t top : m_order) {
            for (const auto& [id, w] : m_windows)
                if (w.shown && w.frame == top)
                    seen.push_back(id);
        }
        if (seen == m_printedStack)
            return;
        m_printedStack = seen;
        std::string list;
        for (xcb_window_t w : seen)
            list += (list.empty() ? "" : ",") + std::to_string(w);
        printf("{\"stack\":[%s],\"t\":%.2f}\n", list.c_str(), NowMs());
        fflush(stdout);
    }

private:
    void Unstack(xcb_window_t win) { m_order.erase(std::remove(m_order.begin(), m_order.end(), win), m_order.end()); }

    xcb_window_t Top(xcb_window_t except) const
    {
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
            if (*it != except)
                return *it;
        return XCB_WINDOW_NONE;
    }

    // Now just above `sibling` (none: at the bottom).
    void Restacked(xcb_window_t win, xcb_window_t sibling)
    {
        Unstack(win);
        auto at = std::find(m_order.begin(), m_order.end(), sibling);
        m_order.insert(sibling == XCB_WINDOW_NONE || at == m_order.end() ? m_order.begin() : at + 1, win);
    }

    // The root's child that holds a window (itself, or a window manager's frame).
    xcb_window_t FrameOf(xcb_window_t win)
    {
        for (xcb_window_t w = win;;) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
            if (!tree)
                return XCB_WINDOW_NONE;
            const xcb_window_t parent = tree->parent;
            free(tree);
            if (parent == m_screen->root || parent == XCB_WINDOW_NONE)
                return w;
            w = parent;
        }
    }

    bool Viewable(xcb_window_t win)
    {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, win), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return viewable;
    }

    // Some of its bounding region on the screen: the window and each of its ancestors (a
    // window manager's frame) clipped by their shapes, in root coordinates.
    bool OnScreen(xcb_window_t win)
    {
        int x0 = 0, y0 = 0, x1 = m_screen->width_in_pixels, y1 = m_screen->height_in_pixels;
        for (xcb_window_t w = win; w && w != m_screen->root;) {
            auto posCookie = xcb_translate_coordinates(m_c, w, m_screen->root, 0, 0);
            auto geoCookie = xcb_get_geometry(m_c, w);
            auto treeCookie = xcb_query_tree(m_c, w);
            xcb_translate_coordinates_reply_t* pos = xcb_translate_coordinates_reply(m_c, posCookie, nullptr);
            xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(m_c, geoCookie, nullptr);
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, treeCookie, nullptr);
            const bool ok = pos && geo && tree;
            if (ok) {
                const int bw = geo->border_width;
                int wx0 = -bw, wy0 = -bw, wx1 = geo->width + bw, wy1 = geo->height + bw;
                int sx = 0, sy = 0, sw = 0, sh = 0;
                if (ShapeExtents(m_c, w, sx, sy, sw, sh)) {
                    wx0 = std::max(wx0, sx);
                    wy0 = std::max(wy0, sy);
                    wx1 = std::min(wx1, sx + sw);
                    wy1 = std::min(wy1, sy + sh);
                }
                x0 = std::max(x0, wx0 + pos->dst_x);
                y0 = std::max(y0, wy0 + pos->dst_y);
                x1 = std::min(x1, wx1 + pos->dst_x);
                y1 = std::min(y1, wy1 + pos->dst_y);
                w = tree->parent;
            }
            free(pos);
            free(geo);
            free(tree);
            if (!ok)
                return false;
        }
        return x1 > x0 && y1 > y0;
    }

    void Mapped(xcb_window_t win)
    {
        Watched& w = m_windows[win];
        if (w.mapped)
            return;
        w.mapped = true;
        if (OnScreen(win)) {
            Shown(win);
        } else {
            printf("{\"mapped_out_of_sight\":%u}\n", win);
        }
    }

    void Shown(xcb_window_t win)
    {
        Watched& w = m_windows[win];
        w.shown = true;
        w.frame = FrameOf(win);
        w.done = false;
        w.nextGrab = 0;
        w.sampled = false;
        w.mappedAt = NowMs();
        w.name = Name(win);
        // The owner's process, as its toolkit says (a window manager's frames say none).
        long long pid = 0;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, win, m_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        free(r);
        printf("{\"map\":%u,\"name\":%s,\"pid\":%lld}\n", win, JsonText(w.name).c_str(), pid);
        Sample(win, w);
    }

    std::string Name(xcb_window_t win)
    {
        for (xcb_atom_t prop : {m_netName, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            xcb_get_property_reply_t* r = xcb_get_property_reply(
                m_c, xcb_get_property(m_c, 0, win, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
            if (!r)
                continue;
            std::string s(static_cast<const char*>(xcb_get_property_value(r)),
                          size_t(xcb_get_property_value_length(r)));
            free(r);
            if (!s.empty())
                return s;
        }
        return {};
    }

    void Sample(xcb_window_t win, Watched& w)
    {
        const double t = NowMs() - w.mappedAt;
        auto opCookie = xcb_get_property(m_c, 0, win, m_opacity, XCB_ATOM_CARDINAL, 0, 1);
        auto posCookie = xcb_translate_coordinates(m_c, win, m_screen->root, 0, 0);
        auto geoCookie = xcb_get_geometry(m_c, win);
        xcb_get_property_reply_t* op = xcb_get_property_reply(m_c, opCookie, nullptr);
        xcb_translate_coordinates_reply_t* pos = xcb_translate_coordinates_reply(m_c, posCookie, nullptr);
        xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(m_c, geoCookie, nullptr);
        if (!pos || !geo) {   // gone meanwhile
            w.done = true;
            free(op);
            free(pos);
            free(geo);
            return;
        }
        // No property: the window is shown opaque.
        long long opacity = 0xFFFFFFFFLL;
        if (op && op->format == 32 && xcb_get_property_value_length(op) >= 4)
            opacity = *static_cast<const uint32_t*>(xcb_get_property_value(op));
        printf("{\"win\":%u,\"t\":%.2f,\"op\":%lld,\"x\":%d,\"y\":%d,\"w\":%u,\"h\":%u}\n", win, t, opacity,
               pos->dst_x, pos->dst_y, geo->width, geo->height);
        if (!w.sampled) {
            w.sampled = true;
            w.firstX = pos->dst_x;
            w.firstY = pos->dst_y;
        }
        if (grab && w.firstX == grabX && w.firstY == grabY && w.nextGrab < grabAt.size() &&
            t >= grabAt[w.nextGrab]) {
            Grab(win, w, t, pos->dst_x, pos->dst_y, geo->width, geo->height);
            ++w.nextGrab;
        }
        free(op);
        free(pos);
        free(geo);
        if (t >= sampleFor)
            w.done = true;
    }

    // Reads the screen under the window back (what is shown there, compositing included).
    void Grab(xcb_window_t win, const Watched& w, double t, int x, int y, int width, int height)
    {
        const int sw = m_screen->width_in_pixels, sh = m_screen->height_in_pixels;
        const int x0 = std::max(0, x), y0 = std::max(0, y);
        const int x1 = std::min(sw, x + width), y1 = std::min(sh, y + height);
        if (x1 <= x0 || y1 <= y0 || m_bpp != 32)
            return;
        xcb_get_image_reply_t* img = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, x0, y0, x1 - x0, y1 - y0, ~0u),
            nullptr);
        if (!img)
            return;
        const uint8_t* data = xcb_get_image_data(img);
        const int iw = x1 - x0, ih = y1 - y0;
        double sum = 0;
        char path[512];
        snprintf(path, sizeof path, "%s/grab-%u-%04d.ppm", grabDir.c_str(), win, int(t));
        FILE* f = fopen(path, "wb");
        if (f)
            fprintf(f, "P6\n%d %d\n255\n", iw, ih);
        for (int i = 0; i < iw * ih; ++i) {
            const uint8_t b = data[4 * i], g = data[4 * i + 1], r = data[4 * i + 2];
            sum += 0.299 * r + 0.587 * g + 0.114 * b;
            if (f) {
                const uint8_t rgb[3] = {r, g, b};
                fwrite(rgb, 1, 3, f);
            }
        }
        if (f)
            fclose(f);
        printf("{\"grab\":%u,\"name\":%s,\"t\":%.2f,\"mean\":%.1f,\"file\":%s}\n", win, JsonText(w.name).c_str(),
               t, sum / (iw * ih), JsonText(path).c_str());
        free(img);
    }

    xcb_connection_t* m_c;
    xcb_screen_t* m_screen;
    xcb_atom_t m_opacity, m_netName, m_utf8, m_pid;
    int m_bpp = 0;
    std::map<xcb_window_t, Watched> m_windows;
    std::vector<xcb_window_t> m_order;   // the root's children, bottom first
    std::vector<xcb_window_t> m_printedStack;
};

std::vector<double> ParseTimes(const char* text)
{
    std::vector<double> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        out.push_back(strtod(p, &end));
        if (end == p)
            break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    Watcher watcher(c, screen);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--for")
            watcher.sampleFor = atof(argv[i + 1]);
        else if (opt == "--grab")
            watcher.grab = sscanf(argv[i + 1], "%d,%d", &watcher.grabX, &watcher.grabY) == 2;
        else if (opt == "--grab-at")
            watcher.grabAt = ParseTimes(argv[i + 1]);
        else if (opt == "--grab-dir")
            watcher.grabDir = argv[i + 1];
        else if (opt == "--stack")
            watcher.stack = atoi(argv[i + 1]) != 0;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    watcher.Listen();
    printf("{\"ready\":1}\n");
    fflush(stdout);

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (!g_stop) {
        // Sampling windows: about every millisecond; otherwise wait for the next event.
        const int ready = poll(fds, 2, watcher.Busy() ? 1 : watcher.Waiting() ? 2 : 200);
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                break;
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            watcher.OnEvent(e);
            free(e);
        }
        if (xcb_connection_has_error(c))
            break;
        watcher.SampleAll();
        if (watcher.stack) {
            // Events read while sampling came before the replies it read: the order is
            // the server's as of those replies only once they are handled too.
            while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) {
                watcher.OnEvent(e);
                free(e);
            }
            watcher.PrintStack();
        }
    }
    xcb_disconnect(c);
    return 0;
}
