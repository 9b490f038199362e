"""A stand-in for the desktop's screen-saver service on the session bus: owns
org.freedesktop.ScreenSaver, answers GetActive and sends ActiveChanged for each "lock" or
"unlock" line on stdin, then prints "sent <line>". Prints "ready" once it owns the name.
Runs under the system's python3 with python3-gi: screensaver.py"""
import sys

from gi.repository import Gio, GLib

NAME = PATH_IFACE = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
XML = f"""<node><interface name="{PATH_IFACE}">
  <method name="GetActive"><arg type="b" direction="out"/></method>
  <signal name="ActiveChanged"><arg type="b"/></signal>
</interface></node>"""
state = {"active": False, "conn": None}


def method_call(conn, sender, path, iface, method, params, invocation):
    invocation.return_value(GLib.Variant("(b)", (state["active"],)))


def bus_acquired(conn, name):
    state["conn"] = conn
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], method_call, None, None)


def name_acquired(conn, name):
    print("ready", flush=True)


def line_in(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    word = line.strip()
    state["active"] = word == "lock"
    state["conn"].emit_signal(None, PATH, PATH_IFACE, "ActiveChanged", GLib.Variant("(b)", (state["active"],)))
    state["conn"].flush_sync(None)
    print("sent", word, flush=True)
    return True


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired, name_acquired,
                 lambda conn, name: loop.quit())
stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, line_in)
loop = GLib.MainLoop()
loop.run()
