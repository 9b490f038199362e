#!/usr/bin/env python3
"""End-to-end tests of the built program, as a user sees it.

Runs under Xvfb + openbox on a private session bus (run-e2e.sh sets that up). Starts a private
broker, the reference service (with its test hooks, which let a test drive a page and read what
each page received) and the program from a fresh folder with its own HOME, then checks windows,
places, titles and page logs. Screenshots of each step go to $ARTIFACTS_DIR.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import otide_system  # noqa: E402
from otide_system import free_port, signal_quietly, wait_for  # noqa: E402,F401  (the tests' helpers)

BUILD = os.environ.get("BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
BIN = os.path.join(BUILD, "bin")
ART = os.environ.get("ARTIFACTS_DIR", "/tmp/otide-e2e")
os.makedirs(ART, exist_ok=True)


def run(*args, check=True, timeout=10):
    return subprocess.run(args, capture_output=True, text=True, check=check, timeout=timeout)


def screenshot(name):
    subprocess.run(["import", "-window", "root", os.path.join(ART, name + ".png")],
                   capture_output=True, timeout=20)


class Window:
    def __init__(self, wid):
        self.wid = wid

    def geometry(self):
        out = run("xdotool", "getwindowgeometry", "--shell", self.wid).stdout
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])

    def name(self):
        return run("xdotool", "getwindowname", self.wid).stdout.rstrip("\n")

    def visible(self):
        out = run("xwininfo", "-id", self.wid, check=False).stdout
        return "IsViewable" in out


def find_windows(name_regex):
    return [Window(w) for w in otide_system.xdotool_search(name_regex)]


class System(otide_system.System):
    """Broker, service and the program in a fresh folder with its own HOME, the stand-in
    trading program beside it."""

    def __init__(self, ini_extra=""):
        tmp = tempfile.mkdtemp(prefix="otide-e2e-")
        super().__init__(BIN, tmp, ART, api_timeout=5)
        self.appdir = os.path.join(self.tmp, "app")
        otide_system.install_program(BIN, self.appdir)
        self.ini = otide_system.write_ini(os.path.join(self.appdir, "vexta.ini"), self.mqport, base=self.base,
                                          extra=ini_extra)
        self.home = os.path.join(self.tmp, "home")
        self.env = otide_system.program_env(self.home, Q7T_STANDIN_INI=self.ini,
                                            Q7T_STANDIN_LOG=os.path.join(self.tmp, "standin.log"),
                                            Q7T_STANDIN_CTL=os.path.join(self.tmp, "standin.ctl"))

    def stand_in(self, name, script):
        """An executable `name` running the shell `script`, found before the system's own on
        the program's PATH."""
        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir, exist_ok=True)
        path = os.path.join(bindir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        if not self.env.get("PATH", "").startswith(bindir + ":"):
            self.env["PATH"] = bindir + ":" + self.env.get("PATH", "")
        return path

    def start_program(self, *args):
        self.t_start = time.time()
        return self.start_in(self.appdir, self.env, *args)

    def standin_log(self):
        path = os.path.join(self.tmp, "standin.log")
        if not os.path.exists(path):
            return []
        # The stand-in may be writing: only whole lines count.
        with open(path, encoding="utf-8", errors="replace") as f:
            return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["pkill", "-f", os.path.join(self.appdir, "q7t")], capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


TESTS = []


def test(fn):
    TESTS.append(fn)
    return fn


def main():
    selected = sys.argv[1:]
    passed = failed = 0
    for fn in TESTS:
        if selected and fn.__name__ not in selected:
            continue
        print(f"-- {fn.__name__}", flush=True)
        t0 = time.time()
        try:
            fn()
            passed += 1
            print(f"   ok ({time.time() - t0:.1f} s)", flush=True)
        except Exception:
            failed += 1
            traceback.print_exc()
            screenshot(f"FAILED-{fn.__name__}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


# ---------------------------------------------------------------------------- tests

def packets_to(sys_, page, pred=lambda t: True, fn="JSRecv"):
    return [e["text"] for e in sys_.page_log(page) if e.get("fn") == fn and pred(e["text"])]


def main_page_window(timeout=15):
    return wait_for(lambda: (find_windows("^Orvalis$") or [None])[0], timeout, what="main page window")


def open_chat(sys_):
    """The main page opens the chat window (command 20); its window and its page loaded."""
    sys_.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅</DLGTIT>"
                           "<URL>/chat.aspx</URL></PKT>")
    chat = wait_for(lambda: (find_windows("^채팅$") or [None])[0], 15, what="chat window")
    wait_for(lambda: sys_.page_log("chat"), 15, what="chat page loaded")
    return chat


def login(sys_, member=7, se7t="", nths=""):
    wait_for(lambda: packets_to(sys_, "main", fn="load") or sys_.page_log("main"), 15, what="main page loaded")
    sys_.page_send("main", f"<PKT><GBN>1</GBN><MBRNO>{member}</MBRNO><SE7T>{se7t}</SE7T><NTHS>{nths}</NTHS></PKT>")


def logged_in(sys_, timeout=15, **kw):
    """Logs in from the main page; the configuration packet coming back shows it took."""
    login(sys_, **kw)
    wait_for(lambda: packets_to(sys_, "main", lambda t: "<CMD>30</CMD>" in t), timeout, what="logged in")


def publish_until_page_has(sys_, marker, topic="/WL/krt/7", timeout=30, page="main"):
    """Publishes a small alert carrying `marker` every half second until `page` has it: the
    program's subscriber is up and everything before it has been handled."""
    def probe():
        if packets_to(sys_, page, lambda t: marker in t):
            return True
        sys_.publish(topic, f"<PKT><GBN>0</GBN><N>{marker}</N></PKT>")
        return False
    wait_for(probe, timeout, step=0.5, what=f"{marker} on {topic}")


def start_main_page(sys_, *args):
    """The program started, its main page window shown and the page loaded; that window."""
    sys_.start_program(*args)
    w = main_page_window()
    wait_for(lambda: sys_.page_log("main"), 15, what="main page loaded")
    return w


@test
def test_fresh_folder_creates_settings_and_owns_bus_names():
    s = System()
    try:
        os.remove(s.ini)
        s.start_program()
        wait_for(lambda: os.path.exists(s.ini), 10, what="vexta.ini created")
        assert os.path.getsize(s.ini) == 0
        names = wait_for(lambda: [n for n in run("busctl", "--user", "list", "--no-legend").stdout.split()
                                  if n.startswith("org.otide.Window.h")], 10, what="handle name")
        title = run("busctl", "--user", "call", names[0], "/org/otide/Window", "org.otide.Window", "Title").stdout
        assert '"oTide"' in title, title
        cls = run("busctl", "--user", "call", names[0], "/org/otide/Window", "org.otide.Window", "ClassName").stdout
        assert '"oTideClass"' in cls, cls
        assert s.program.poll() is None, "program ended"
    finally:
        s.stop()


@test
def test_main_page_one_second_after_start_then_login_and_configuration():
    s = System()
    try:
        s.start_program()
        w = main_page_window()
        shown = time.time() - s.t_start
        x, y, wd, ht = wait_for(lambda: w.geometry() if w.geometry()[2] == 420 else None, 5, what="420 wide")
        assert (wd, ht) == (420, 580), (wd, ht)
        assert (x + wd, y + ht) == (1600, 900), (x, y)   # bottom-right corner of the work area
        assert shown >= 0.9, f"main page after {shown:.2f} s"
        wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
        time.sleep(0.5)
        screenshot("01-main-page")
        login(s)
        cfg = wait_for(lambda: packets_to(s, "main", lambda t: "<CMD>30</CMD>" in t), 10,
                       what="configuration packet back")
        assert cfg[0] == "<PKT><GBN>9000</GBN><CMD>30</CMD></PKT>", cfg
        screenshot("02-logged-in")
    finally:
        s.stop()


@test
def test_alert_shows_notification_and_reaches_every_page():
    s = System()
    try:
        s.start_program()
        main_page_window()
        logged_in(s, 10)
        open_chat(s)
        time.sleep(1.0)   # the subscriber starts 2 s after log-in
        before = run("xdotool", "getactivewindow", check=False).stdout.strip()
        alert = "<PKT><GBN>2005</GBN><TIT>삼성전자</TIT><CON>목표가 도달</CON></PKT>"
        s.publish("/WL/krt/7", alert)
        noti = wait_for(lambda: find_windows("^Pelvor$"), 10, what="notification window")[0]
        time.sleep(1.1)   # the one-second fade
        screenshot("03-notification")
        x, y, wd, ht = noti.geometry()
        assert (wd, ht) == (220, 160), (wd, ht)
        # The alert leaves the keyboard focus where it was.
        active = run("xdotool", "getactivewindow", check=False).stdout.strip()
        assert active != noti.wid and active == before, (active, before, noti.wid)
        assert (x + wd, y + ht) == (1600, 900), (x, y)
        for page in ("main", "chat"):
            wait_for(lambda: packets_to(s, page, lambda t: "삼성전자" in t), 10, what=f"alert in {page}")
    finally:
        s.stop()


@test
def test_second_start_hands_its_argument_to_the_main_page():
    s = System()
    try:
        start_main_page(s)
        t0 = time.time()
        second = s.start_program("abc")
        second.wait(timeout=10)
        took = time.time() - t0
        assert took < 5.0, f"second instance still running after {took:.2f} s"   # it must end, not linger
        got = wait_for(lambda: packets_to(s, "main", lambda t: "<URI>abc</URI>" in t), 10, what="URI packet")
        assert got[0] == "<PKT><GBN>9000</GBN><CMD>51</CMD><URI>abc</URI></PKT>", got
        assert s.program.poll() is None
    finally:
        s.stop()


@test
def test_trading_program_started_registered_and_reported():
    s = System()
    try:
        s.start_program()
        main_page_window()
        login(s, se7t="0,6", nths="1,2")
        wait_for(lambda: any(e.get("ev") == "registered" for e in s.standin_log()), 15, what="stand-in registered")
        start = [e for e in s.standin_log() if e.get("ev") == "start"][0]
        assert (start["sec"], start["nth"], start["member"]) == (0, 1, 7), start
        wait_for(lambda: packets_to(s, "main", lambda t: "<GBN>902</GBN>" in t and "<Q7T>YES</Q7T>" in t),
                 10, what="902 YES")
        # A page packet of another kind naming the instance reaches it as copy-data 33174.
        s.page_send("main", "<PKT><GBN>5</GBN><SEC>0</SEC><NTH>1</NTH><MSG>주문</MSG></PKT>")
        wait_for(lambda: [e for e in s.standin_log()
                          if e.get("ev") == "copydata" and e.get("dwData") == 33174 and "주문" in e.get("text", "")],
                 10, what="packet at the stand-in")
        # A 2005 packet from the trading program opens a notification.
        with open(s.env["Q7T_STANDIN_CTL"], "a", encoding="utf-8") as ctl:
            ctl.write("send <PKT><GBN>2005</GBN><TIT>체결 알림</TIT><CON>삼성전자 10주</CON></PKT>\n")
        noti = wait_for(lambda: find_windows("^Pelvor$"), 10, what="notification from the stand-in")[0]
        assert noti.geometry()[2:] == (220, 160), noti.geometry()
    finally:
        s.stop()


@test
def test_windows_opened_moved_attached_and_closed_by_page_commands():
    s = System()
    try:
        start_main_page(s)
        chat = open_chat(s)
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>19</CMD><XX>200</XX><YY>100</YY></PKT>")
        wait_for(lambda: chat.geometry()[:2] == (200, 100), 5, what="chat moved to (200, 100)")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
        answer = wait_for(lambda: packets_to(s, "chat", lambda t: "<CALL>1</CALL>" in t and "<XX>" in t), 5,
                          what="geometry answer")[0]
        assert "<XX>200</XX>" in answer and "<YY>100</YY>" in answer, answer
        # Side window: placed against the chat window's right edge and attached to it.
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>4</TP><URL>/chatside.aspx?title=채팅,s</URL></PKT>")
        side = wait_for(lambda: (find_windows("^채팅,s$") or [None])[0], 15, what="side window")
        cx, cy, cw, ch = chat.geometry()
        sx, sy, sw, sh = side.geometry()
        assert sy == cy and abs(sx - (cx + cw - 4)) <= 1, (chat.geometry(), side.geometry())
        screenshot("04-chat-with-side-window")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>19</CMD><XX>300</XX><YY>150</YY></PKT>")
        wait_for(lambda: side.geometry()[1] == 150, 5, what="side window follows")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>")
        wait_for(lambda: not find_windows("^채팅$") and not find_windows("^채팅,s$"), 10,
                 what="chat and side window closed")
        # Reopened where it was closed.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅</DLGTIT>"
                            "<URL>/chat.aspx</URL></PKT>")
        chat2 = wait_for(lambda: (find_windows("^채팅$") or [None])[0], 15, what="chat reopened")
        assert chat2.geometry()[:2] == (300, 150), chat2.geometry()
    finally:
        s.stop()



@test
def test_command_22_opens_an_animated_popup_showing_its_page():
    s = System()
    try:
        start_main_page(s)
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>알림</DLGTIT>"
                            "<URL>/popup.aspx?tit=삼성전자&con=목표가</URL><CLOSESEC>0</CLOSESEC></PKT>")
        def popup_geometry():
            sizes = [w.geometry() for w in find_windows("^알림$")]
            return next((g for g in sizes if g[2:] == (220, 180)), None)
        x, y, wd, ht = wait_for(popup_geometry, 15, what="a 220 x 180 pop-up window")
        assert (x + wd, y + ht) == (1600, 900), (x, y)
        # Its page is the packet's URL, resolved against the web base URL.
        loads = wait_for(lambda: [e for e in s.page_log("popup") if e.get("fn") == "load"], 15, what="pop-up page")
        assert loads[0]["text"].startswith(s.base + "/popup.aspx"), loads[0]["text"]
        time.sleep(1.2)   # the one-second entrance
        screenshot("06-alert-popup")
    finally:
        s.stop()

@test
def test_packet_sent_while_a_chat_window_closes_is_heard():
    s = System()
    try:
        start_main_page(s)
        open_chat(s)
        # The chat page will ask for an alert pop-up from its pagehide handler; then it closes
        # its window (the page takes both in the order sent).
        s.page_send("chat", "onhide:<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>알림</DLGTIT>"
                            "<URL>/popup.aspx?tit=bye</URL><CLOSESEC>0</CLOSESEC></PKT>")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>")
        wait_for(lambda: not find_windows("^채팅$"), 10, what="chat window closed")
        wait_for(lambda: find_windows("^알림$"), 15, what="the pop-up the closing page asked for")
    finally:
        s.stop()

@test
def test_command_25_closes_every_chat_window_and_hears_their_last_packets():
    s = System()
    try:
        start_main_page(s)
        open_chat(s)
        # A second chat window (another page) and a notice window, which is no chat.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅 둘</DLGTIT>"
                            "<URL>/chatside.aspx?title=채팅 둘</URL></PKT>")
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>3</TP><DLGTIT>공지사항</DLGTIT>"
                            "<URL>/notice.aspx</URL></PKT>")
        wait_for(lambda: find_windows("^채팅 둘$") and s.page_log("chatside"), 15, what="second chat window")
        wait_for(lambda: find_windows("^공지사항$") and s.page_log("notice"), 15, what="notice window")
        # Each chat page asks for a pop-up from its pagehide handler; a geometry call answered
        # shows the page took that before the main page closes the chats.
        for page, n in (("chat", 1), ("chatside", 2)):
            s.page_send(page, f"onhide:<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>알림</DLGTIT>"
                              f"<URL>/popup.aspx?tit=bye{n}</URL><CLOSESEC>0</CLOSESEC></PKT>")
            s.page_send(page, "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
            wait_for(lambda: packets_to(s, page, lambda t: "<CALL>1</CALL>" in t), 10, what=f"{page} took the packet")
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>25</CMD></PKT>")
        wait_for(lambda: not find_windows("^채팅$") and not find_windows("^채팅 둘$"), 10,
                 what="both chat windows closed")
        def pop_ups():
            pages = {e["text"].rsplit("tit=", 1)[-1] for e in s.page_log("popup") if e.get("fn") == "load"}
            return pages == {"bye1", "bye2"} and len(find_windows("^알림$")) == 2
        wait_for(pop_ups, 15, what="the pop-ups the closing pages asked for")
        assert find_windows("^공지사항$"), "the notice window was closed too"
        assert find_windows("^Orvalis$"), "the main page window was closed too"
    finally:
        s.stop()

@test
def test_packet_sent_while_the_program_ends_is_kept():
    s = System()
    try:
        s.start_program()
        main_page_window()
        logged_in(s)
        open_chat(s)
        # The chat page stores a configuration from its pagehide handler; the program then ends
        # (a signal ends it the way the tray's Exit does).
        s.page_send("chat", "onhide:<PKT><GBN>9000</GBN><CMD>30</CMD><ALARM>OFF</ALARM><KW>작별</KW></PKT>")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
        wait_for(lambda: packets_to(s, "chat", lambda t: "<CALL>1</CALL>" in t), 10, what="chat took the packet")
        s.program.send_signal(signal.SIGTERM)
        assert s.program.wait(timeout=30) == 0
        s.program = None
        n_before = len(packets_to(s, "main", lambda t: "<KW>작별</KW>" in t))
        s.start_program()
        main_page_window()
        login(s)
        wait_for(lambda: packets_to(s, "main", lambda t: "<CMD>30</CMD>" in t and "<KW>작별</KW>" in t)[n_before:],
                 20, what="the configuration the closing chat page stored")
    finally:
        s.stop()

@test
def test_end_program_from_the_page_exits_cleanly():
    s = System()
    try:
        start_main_page(s)
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>1</CMD><HIDE>2</HIDE></PKT>")
        code = s.program.wait(timeout=15)
        assert code == 0, code
        assert not find_windows("^Orvalis$")
    finally:
        s.stop()


if __name__ == "__main__":
    import faults  # noqa: F401,E402  (its tests register themselves in TESTS)
    import demo  # noqa: F401,E402
    import lifecycle  # noqa: F401,E402
    import hostile  # noqa: F401,E402
    import window_tests  # noqa: F401,E402
    import alerts  # noqa: F401,E402
    import peers  # noqa: F401,E402
    import install  # noqa: F401,E402
    import wayland  # noqa: F401,E402
    import pages  # noqa: F401,E402
    import desk  # noqa: F401,E402
    import foreign  # noqa: F401,E402
    main()
