/*
 * Runs ChoosePlatform over a table of four strings: a platform already named is kept, otherwise a
 * Wayland session goes to xcb when an X display is named and gives NoXWayland when none is.
 */
#include "app/SessionPlatform.h"

#include <gtest/gtest.h>

TEST(SessionPlatform, WaylandRunsOnXWaylandUnlessThePlatformWasChosen) {
    struct Case {
        const char* qpa;
        const char* wayland;
        const char* session;
        const char* display;
        PlatformChoice want;
    };
    // Either a socket name or the session type is enough to mean Wayland; case and surrounding
    // blanks in the type do not count, so " Wayland\n" with ":1" gives UseXcb.
    const Case cases[] = {
        {"", "", "", ":0", PlatformChoice::Keep},                       // X11 session
        {"", "", "x11", ":0", PlatformChoice::Keep},
        {"", "", "tty", "", PlatformChoice::Keep},
        {"", "wayland-0", "", ":0", PlatformChoice::UseXcb},
        {"", "", "wayland", ":1", PlatformChoice::UseXcb},             // socket name not exported
        {"", "", " Wayland\n", ":1", PlatformChoice::UseXcb},
        {"", "wayland-0", "wayland", "", PlatformChoice::NoXWayland},  // no XWayland to run on
        {"wayland", "wayland-0", "wayland", ":0", PlatformChoice::Keep},  // the user's choice
        {"offscreen", "wayland-0", "", ":0", PlatformChoice::Keep},
        {"xcb", "", "wayland", ":0", PlatformChoice::Keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.qpa << "|" << c.wayland << "|" << c.session << "|" << c.display);
        EXPECT_EQ(ChoosePlatform(c.qpa, c.wayland, c.session, c.display), c.want);
    }
}
