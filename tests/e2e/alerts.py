"""Alert reception across log-ins, driven as a user does: the real tray menu under a system
tray host, the service's own page logging in. Loaded by e2e.py."""
import json
import os
import re
import subprocess
import sys
import threading
import time

import __main__ as e2e
import lifecycle
import window_tests

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window, find_windows = e2e.packets_to, e2e.login, e2e.main_page_window, e2e.find_windows
logged_in, publish_until_page_has = e2e.logged_in, e2e.publish_until_page_has
tree_rss_kb = e2e.otide_system.tree_rss_kb

HERE = os.path.dirname(os.path.abspath(__file__))
MEMBER_TOPIC = "/WL/krt/7"


@test
def test_second_login_as_another_member_subscribes_that_member():
    with lifecycle.TrayHost() as tray:
        s = System()
        try:
            p, log = lifecycle.start_shown(s, "otide-second-login")
            logged_in(s, 10, member=7)

            publish_until_page_has(s, "first-member")
            loads = len(packets_to(s, "main", fn="load"))
            lifecycle.choose(tray, p.pid, lifecycle.REFRESH)
            wait_for(lambda: len(packets_to(s, "main", fn="load")) > loads, 20, what="main page reloaded")
            login(s, member=9)
            publish_until_page_has(s, "second-member", "/WL/krt/9")
            # The old member's alert goes first; the new member's follows over the same connection.
            s.publish("/WL/krt/7", "<PKT><GBN>2005</GBN><TIT>old-member</TIT><CON>x</CON></PKT>")
            s.publish("/WL/krt/9", "<PKT><GBN>2005</GBN><TIT>new-member</TIT><CON>y</CON></PKT>")
            wait_for(lambda: find_windows("^Pelvor$"), 10, what="notification of the new member")
            wait_for(lambda: packets_to(s, "main", lambda t: "new-member" in t), 10, what="alert on the page")
            assert not packets_to(s, "main", lambda t: "old-member" in t), "the old member's alert arrived"
            assert len(find_windows("^Pelvor$")) == 1, "more than one notification"
            e2e.screenshot("07-second-login-alert")
            assert p.poll() is None
        finally:
            s.stop()


@test
def test_flood_of_big_alerts_is_refused_and_memory_stays_bounded():
    s = System()
    try:
        p, log = lifecycle.start_shown(s, "otide-big-alerts")
        login(s, member=7)
        # A chat page too: every alert would be copied to each page.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅</DLGTIT>"
                            "<URL>/chat.aspx</URL></PKT>")
        wait_for(lambda: s.page_log("chat"), 15, what="chat page loaded")
        wait_for(lambda: packets_to(s, "main", lambda t: "<CMD>30</CMD>" in t), 10, what="logged in")

        publish_until_page_has(s, "ready")
        start_kb = tree_rss_kb(p.pid)
        # 50 alerts of 1 MB each, one mosquitto_pub, one message per line.
        body = "<PKT><GBN>2005</GBN><TIT>big</TIT><CON>" + "가" * (1024 * 1024 // 3) + "</CON></PKT>"
        path = os.path.join(s.tmp, "big.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write((body + "\n") * 50)
        with open(path, "rb") as f:
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(s.mqport), "-t", "/WL/krt/7", "-l"],
                           stdin=f, capture_output=True, timeout=120, check=True)

        def refused():
            with open(log, encoding="utf-8", errors="replace") as f:
                return f.read().count("subscriber: refused a message of")
        wait_for(lambda: refused() >= 50, 60, what="50 refusals")
        # Everything before it has been handled once a later small alert has reached the page.
        publish_until_page_has(s, "after-flood")
        end_kb = tree_rss_kb(p.pid)
        print(f"   [figure] process tree: {start_kb // 1024} MB before, {end_kb // 1024} MB after "
              f"50 alerts of 1 MB", flush=True)
        assert end_kb - start_kb < 200 * 1024, (start_kb, end_kb)
        assert not packets_to(s, "main", lambda t: "<TIT>big</TIT>" in t)
        assert not find_windows("^Pelvor$"), "a big alert opened a notification"
        assert p.poll() is None
    finally:
        s.stop()


@test
def test_common_topic_box_left_open_holds_no_alert():
    s = System()
    try:
        p, log = lifecycle.start_shown(s, "otide-common-box")
        logged_in(s, 10, member=7)
        known = set(lifecycle.windows_of(p.pid))

        def box():
            return next((w for w in lifecycle.windows_of(p.pid)
                         if w not in known and "DIALOG" in lifecycle.window_type(w)), None)

        # The subscriber may not be subscribed yet: publish until the box is there.
        def box_shown():
            if box():
                return True
            s.publish("/WL", "<PKT><MSG>서비스 점검 안내</MSG></PKT>")
            return False
        wait_for(box_shown, 30, step=0.5, what="common-topic box")
        b = box()
        e2e.screenshot("08-common-topic-box")
        # While it stays open, alerts go on reaching the page, in order.
        for i in range(20):
            s.publish("/WL/krt/7", f"<PKT><GBN>0</GBN><N>during-{i}</N></PKT>")
        wait_for(lambda: len(packets_to(s, "main", lambda t: "during-" in t)) == 20, 20, what="20 alerts")
        got = [t for t in packets_to(s, "main", lambda t: "during-" in t)]
        assert all(f"during-{i}<" in got[i] for i in range(20)), got
        assert b in lifecycle.windows_of(p.pid), "the box closed by itself"
        e2e.run("xdotool", "windowactivate", b, check=False)
        lifecycle.answer(b, "Return")
        wait_for(lambda: b not in lifecycle.windows_of(p.pid), 10, what="box closed with OK")
        assert p.poll() is None
    finally:
        s.stop()


# ---------------------------------------------------------------- alerts beside other programs

def system_python(module):
    """A python3 that has `module` (the system's, from scripts/deps.sh; a test runner's own
    interpreter may lack it)."""
    for exe in ("/usr/bin/python3", sys.executable):
        if exe and os.path.exists(exe) and subprocess.run(
                [exe, "-c", f"import {module}"], capture_output=True, timeout=30).returncode == 0:
            return exe
    raise AssertionError(f"no python3 with {module}: scripts/deps.sh installs it")


def subscribed(s, env_extra=None):
    """Logged in as member 7 and the subscriber hands alerts over."""
    if env_extra:
        s.env.update(env_extra)
    s.start_program()
    main = main_page_window()
    login(s)
    wait_for(lambda: (s.publish(MEMBER_TOPIC, "<PKT><GBN>5</GBN><N>ready</N></PKT>"),
                      packets_to(s, "main", lambda t: "ready" in t))[1], 30, step=0.5, what="subscribed")
    return main


def stacking():
    """The root's children from the bottom of the stacking order to its top, as the X server
    has them: windows no window manager handles count too."""
    out = run("xwininfo", "-root", "-children").stdout   # top first
    return [int(v, 16) for v in re.findall(r"^\s+(0x[0-9a-fA-F]+) ", out, re.M)][::-1]


def toplevel(wid):
    """The root's child that holds the window: the window itself, or a window manager's frame."""
    w = int(wid)
    while True:
        out = run("xwininfo", "-tree", "-id", str(w)).stdout
        root, parent = (int(re.search(rf"{what} window id: (0x[0-9a-fA-F]+)", out).group(1), 16)
                        for what in ("Root", "Parent"))
        if parent in (root, 0):
            return w
        w = parent


def above(upper, lower):
    order = stacking()
    return order.index(toplevel(upper.wid)) > order.index(toplevel(lower.wid))


def active_window():
    return run("xdotool", "getactivewindow", check=False).stdout.strip()


def rect(w):
    x, y, wd, ht = w.geometry()
    return (x, y, x + wd, y + ht)


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class TextField:
    """A Tk text field in a window of its own: another X client being typed into."""

    def __init__(self, s, title="order-window", geometry="520x60+200+200"):
        self.out = os.path.join(s.tmp, f"{title}.txt")
        self.p = subprocess.Popen([system_python("tkinter"), os.path.join(HERE, "textfield.py"),
                                   self.out, title, geometry],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.win = wait_for(lambda: (find_windows(f"^{title}$") or [None])[0], 15, what="text field window")

    def focus(self):
        def focused():
            run("xdotool", "windowactivate", self.win.wid, check=False)
            return active_window() == self.win.wid
        wait_for(focused, 15, step=0.5, what="text field focused")

    def text(self):
        try:
            with open(self.out, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def type(self, text):
        """Types as a person does, 60 ms a key, into whatever has the keyboard focus."""
        return subprocess.Popen(["xdotool", "type", "--delay", "60", text])

    def close(self):
        e2e.otide_system.end_process(self.p)


def alert(name, tit="알림", con="", extra=""):
    return (f"<PKT><GBN>2005</GBN><DLGTIT>{name}</DLGTIT><TIT>{tit}</TIT><CON>{con}</CON>"
            f"<CLOSESEC>0</CLOSESEC><SOUND>OFF</SOUND>{extra}</PKT>")


@test
def test_typing_into_another_program_loses_no_keystroke_while_alerts_arrive():
    s = System()
    field = None
    try:
        subscribed(s)
        field = TextField(s)
        field.focus()
        # While the first half is typed, four alerts at the default place, one at its own place
        # and a command-22 pop-up arrive; the second half is typed while they are all on screen.
        first = "buy 005930 qty 10 at 71200 limit then sell 000660 qty 5 "
        second = "at market and cancel order 42 before the close"
        typer = field.type(first)
        marks = (4, 12, 20, 28, 36)
        for i, at in enumerate(marks):
            wait_for(lambda: len(field.text()) >= at, 30, what=f"{at} characters typed")
            extra = "<XX>100</XX><YY>400</YY>" if i == 2 else ""
            s.publish(MEMBER_TOPIC, alert("typing-alert", f"알림 {i}", "목표가 도달", extra))
        wait_for(lambda: len(field.text()) >= 44, 30, what="44 characters typed")
        s.publish(MEMBER_TOPIC, "<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>알림</DLGTIT>"
                                "<URL>/popup.aspx?tit=typing</URL><CLOSESEC>0</CLOSESEC><SOUND>OFF</SOUND></PKT>")
        assert typer.wait(timeout=120) == 0
        notis = wait_for(lambda: (lambda w: w if len(w) == 5 else None)(find_windows("^typing-alert$")),
                         20, what="five notifications")
        popup = wait_for(lambda: (find_windows("^알림$") or [None])[0], 20, what="the alert pop-up")
        wait_for(lambda: [e for e in s.page_log("popup") if e.get("fn") == "load"], 20, what="pop-up page loaded")
        typer = field.type(second)
        assert typer.wait(timeout=120) == 0
        wait_for(lambda: field.text() == first + second, 20, what="every keystroke in the field")
        e2e.screenshot("09-typing-beside-alerts")
        assert active_window() == field.win.wid, ("focus moved", active_window(), field.win.wid)
        # Every alert is on top of the window being typed into.
        wait_for(lambda: all(above(w, field.win) for w in notis + [popup]), 10,
                 what="alerts above the text field in the stacking order")
    finally:
        if field:
            field.close()
        s.stop()


def wm_state(w):
    return run("xprop", "-id", w.wid, "_NET_WM_STATE", check=False).stdout


@test
def test_a_local_programs_notification_is_not_topmost_and_an_alerts_is():
    s = System()
    field = None
    try:
        subscribed(s)
        name = wait_for(lambda: [n for n in run("busctl", "--user", "list", "--no-legend").stdout.split()
                                 if n.startswith("org.otide.Window.h")], 10, what="handle name")[0]
        # A local program sends a notification packet (copy-data 33174, code page 949 text and
        # its terminating zero); it takes the window made ahead, the first notification of the run.
        data = list("<PKT><GBN>2005</GBN><DLGTIT>from-program</DLGTIT><TIT>p</TIT><CLOSESEC>0</CLOSESEC>"
                    "<SOUND>OFF</SOUND></PKT>".encode("ascii")) + [0]
        run("busctl", "--user", "call", name, "/org/otide/Window", "org.otide.Window", "CopyData", "ttay",
            "0", "33174", str(len(data)), *map(str, data))
        prog = wait_for(lambda: (find_windows("^from-program$") or [None])[0], 10, what="the program's notification")
        s.publish(MEMBER_TOPIC, alert("from-broker"))
        noti = wait_for(lambda: (find_windows("^from-broker$") or [None])[0], 10, what="the alert's notification")
        # Another program's window, activated after both: the alert's stays over it, the
        # program's goes under it.
        field = TextField(s)
        field.focus()
        wait_for(lambda: above(noti, field.win), 10, what="the alert's notification over the window activated later")
        wait_for(lambda: above(field.win, prog), 10, what="the program's notification under it")
        assert "_NET_WM_STATE_ABOVE" not in wm_state(prog), wm_state(prog)
        assert above(noti, field.win) and above(field.win, prog)
        assert active_window() == field.win.wid, ("focus moved", active_window(), field.win.wid)
    finally:
        if field:
            field.close()
        s.stop()


@test
def test_with_notiover_off_an_alerts_notification_is_a_topmost_window_the_manager_handles():
    s = System("NOTIOVER=0\n")
    field = None
    try:
        subscribed(s)
        s.publish(MEMBER_TOPIC, alert("managed-alert"))
        noti = wait_for(lambda: (find_windows("^managed-alert$") or [None])[0], 10, what="the alert's notification")
        field = TextField(s)
        field.focus()
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in wm_state(noti), 10, what="the notification topmost")
        wait_for(lambda: above(noti, field.win), 10, what="the notification over the window activated later")
        assert toplevel(noti.wid) != int(noti.wid), "no frame: the window manager does not handle it"
        assert active_window() == field.win.wid, ("focus moved", active_window(), field.win.wid)
    finally:
        if field:
            field.close()
        s.stop()


def entrance_done(w):
    """Its opacity is whole (the entrance's last step) or was never set."""
    out = run("xprop", "-id", w.wid, "_NET_WM_WINDOW_OPACITY", check=False).stdout
    m = re.search(r"=\s*(\d+)", out)
    return m is None or int(m.group(1)) == 0xFFFFFFFF


class ScreenSaver:
    """The stand-in for the desktop's screen-saver service (screensaver.py) on the session bus."""

    def __init__(self):
        self.p = subprocess.Popen([system_python("gi"), os.path.join(HERE, "screensaver.py")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        threading.Thread(target=lambda: [self.lines.append(l.strip()) for l in self.p.stdout],
                         daemon=True).start()
        wait_for(lambda: "ready" in self.lines, 15, what="screen-saver service on the bus")

    def set(self, word):
        self.p.stdin.write(word + "\n")
        self.p.stdin.flush()
        wait_for(lambda: f"sent {word}" in self.lines, 15, what=f"screen-saver {word}")
        self.lines.remove(f"sent {word}")

    def close(self):
        e2e.otide_system.end_process(self.p)


@test
def test_while_the_screen_is_locked_alerts_go_under_every_other_window():
    """A window no window manager stacks would show over a screen locker that does not keep
    itself on top: while the desktop's screen-saver service says the screen is locked, the
    alerts on screen and those that come go under the other windows, and over them again after."""
    saver = ScreenSaver()
    s = System()
    field = None
    try:
        subscribed(s)
        field = TextField(s)   # any other window stands for the locker's here
        field.focus()
        s.publish(MEMBER_TOPIC, alert("before-lock"))
        first = wait_for(lambda: (find_windows("^before-lock$") or [None])[0], 10, what="the alert before the lock")
        wait_for(lambda: above(first, field.win), 10, what="the alert over the other window")
        saver.set("lock")
        wait_for(lambda: above(field.win, first), 10, what="the alert under it once the screen is locked")
        s.publish(MEMBER_TOPIC, alert("while-locked"))
        second = wait_for(lambda: (find_windows("^while-locked$") or [None])[0], 10, what="the alert while locked")
        wait_for(lambda: above(field.win, second), 10, what="the alert that came while locked under it")
        # Its entrance, which brings a window on top as it begins, keeps it there too.
        wait_for(lambda: entrance_done(second), 15, what="the entrance of the alert that came while locked")
        assert above(field.win, second), "the alert came over the other window during its entrance"
        saver.set("unlock")
        wait_for(lambda: above(first, field.win) and above(second, field.win), 10, what="both over it again")
        assert above(second, first), "the newest on top"
        assert active_window() == field.win.wid, ("focus moved", active_window(), field.win.wid)
    finally:
        if field:
            field.close()
        s.stop()
        saver.close()


@test
def test_alerts_at_the_default_place_stack_close_down_and_a_click_brings_the_main_page():
    s = System()
    field = None
    try:
        main = subscribed(s)
        area = [int(v) for v in run("xprop", "-root", "_NET_WORKAREA").stdout.split("=")[1].split(",")[:4]]
        work = (area[0], area[1], area[0] + area[2], area[1] + area[3])
        # Five at once at the default place (one mosquitto_pub), and one with a place of its own.
        lines = [alert(f"stack{i}", f"알림 {i}", "목표가 도달") for i in range(5)]
        lines.insert(2, alert("own-place", extra="<XX>100</XX><YY>100</YY>"))
        s.publish_lines(MEMBER_TOPIC, lines)
        wins = [wait_for(lambda i=i: (find_windows(f"^stack{i}$") or [None])[0], 20, what=f"stack{i}")
                for i in range(5)]
        own = wait_for(lambda: (find_windows("^own-place$") or [None])[0], 20, what="own-place")

        def settled(expect=None):
            rects = [rect(w) for w in wins]
            if expect is not None and rects != expect:
                return None
            return rects if all(r[3] <= work[3] and r[1] >= work[1] for r in rects) else None
        rects = wait_for(settled, 20, what="five in the work area")
        e2e.screenshot("10-five-alerts")
        assert len(set(rects)) == 5, rects
        assert not [(a, b) for i, a in enumerate(rects) for b in rects[i + 1:] if overlap(a, b)], rects
        assert rects[0][2:] == (work[2], work[3]), ("the first is at the corner", rects[0], work)
        assert [r[3] for r in rects] == sorted((r[3] for r in rects), reverse=True), ("upward in arrival order", rects)
        assert rect(own)[:2] == (100, 100), rect(own)

        # Closing the second (its close button): the three above move down a place each.
        x, y = rects[1][0], rects[1][1]
        run("xdotool", "mousemove", str(x + 220 - 29 + 4), str(y + 15 + 4), "click", "1")
        wait_for(lambda: not find_windows("^stack1$"), 10, what="stack1 closed")
        wins.pop(1)
        wait_for(lambda: settled([rects[0]] + rects[1:4]), 10, what="the ones above moved down")
        assert rect(own)[:2] == (100, 100), rect(own)

        # Another program's window over the main page has the focus; a click on an alert's
        # content brings the main page forward and closes the alert.
        field = TextField(s, geometry="600x500+900+300")
        field.focus()
        assert above(field.win, main)
        x, y = rects[0][0], rects[0][1]
        run("xdotool", "mousemove", str(x + 60), str(y + 80), "click", "1")
        wait_for(lambda: not find_windows("^stack0$"), 10, what="the clicked alert closed")
        wait_for(lambda: above(main, field.win), 10, what="the main page above the other program's window")
        wait_for(lambda: active_window() == main.wid, 10, what="the main page active")
    finally:
        if field:
            field.close()
        s.stop()


@test
def test_a_burst_of_alerts_at_one_place_keeps_each_newer_one_over_the_older():
    """Ten alerts at once at a place of their own lie over each other. Each comes on top as it
    shows, and none goes back over one that came after it at any moment (the start of an older
    one's entrance must not cover the newer ones), as the X server reports every restack."""
    xw = window_tests.XWatch("--for", "50", "--stack", "1")
    s = System()
    try:
        subscribed(s)
        names = [f"burst{i}" for i in range(10)]
        lines = [alert(n, f"알림 {i}", extra="<XX>300</XX><YY>300</YY>") for i, n in enumerate(names)]
        s.publish_lines(MEMBER_TOPIC, lines)
        wins = [wait_for(lambda n=n: (xw.maps(n) or [None])[0], 20, what=n) for n in names]
        # Every entrance has begun, and ended.
        wait_for(lambda: all(entrance_done(e2e.Window(str(w))) for w in wins), 20, what="the entrances")
        stacks = [[w for w in st if w in wins] for st in xw.stacks()]
        assert stacks and stacks[-1] == wins, ("the newest on top at the end", stacks[-1:], wins)
        wrong = [st for st in stacks if st != sorted(st, key=wins.index)]
        assert not wrong, ("an older alert over a newer one", wrong[:3], wins)
    finally:
        s.stop()
        xw.stop()


def shape_in_window(wid):
    """Whether any of the window's bounding shape lies within the window (no shape: all of it)."""
    out = run("xwininfo", "-shape", "-id", str(wid)).stdout
    w, h = (int(re.search(rf"{k}: (\d+)", out).group(1)) for k in ("Width", "Height"))
    m = re.search(r"Window shape extents:\s+(\d+)x(\d+)([+-]-?\d+)([+-]-?\d+)", out)
    if not m:
        return True
    sw, sh = int(m.group(1)), int(m.group(2))
    sx, sy = (int(v.replace("+-", "-").lstrip("+")) for v in (m.group(3), m.group(4)))
    return sx < w and sy < h and sx + sw > 0 and sy + sh > 0


def screen_pixels(box):
    """The screen's pixels in the box (x0, y0, x1, y1), as raw RGB."""
    x0, y0, x1, y1 = box
    return subprocess.run(["import", "-window", "root", "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "rgb:-"],
                          capture_output=True, timeout=30, check=True).stdout


@test
def test_a_closed_alerts_window_is_left_empty_and_shows_a_later_alert_as_its_own():
    """With twenty on screen a new alert closes the oldest. While few windows wait made ahead
    (a burst has just taken them), the oldest's X window is kept for a later alert: it stays
    mapped with nothing of it on the screen and not its alert's name, and a later alert shows in it, with
    its own name and its own pixels."""
    s = System()
    try:
        subscribed(s)
        s.publish(MEMBER_TOPIC, alert("keep0", "첫 알림 0"))
        first = wait_for(lambda: (find_windows("^keep0$") or [None])[0], 20, what="the first alert")
        wid = first.wid
        box = wait_for(lambda: (lambda r: r if shape_in_window(wid) else None)(rect(first)), 10, what="it in sight")
        before = wait_for(lambda: (lambda p: p if len(set(p)) > 1 else None)(screen_pixels(box)), 10,
                          what="its pixels")
        # Twenty more at once: they take the windows made ahead, and the last closes the first.
        lines = [alert(f"keep{i}", f"알림 {i}") for i in range(1, 21)]
        s.publish_lines(MEMBER_TOPIC, lines)
        wait_for(lambda: find_windows("^keep20$") and not find_windows("^keep0$"), 20, what="the first closed")
        exists = run("xwininfo", "-id", wid, check=False)
        assert exists.returncode == 0, "the window of the first alert was destroyed, not kept"
        assert "IsViewable" in exists.stdout, exists.stdout
        assert not shape_in_window(wid), ("nothing of it left on the screen", run("xwininfo", "-shape", "-id", wid).stdout)
        assert not first.name().startswith("keep"), ("its alert's name gone", first.name())
        # Later alerts, one at a time, until one takes it in its turn.
        later = None
        for i in range(21, 33):
            s.publish(MEMBER_TOPIC, alert(f"keep{i}", f"나중 알림 {i}"))
            wait_for(lambda i=i: find_windows(f"^keep{i}$"), 20, what=f"keep{i}")
            if first.name() == f"keep{i}":
                later = i
                break
        assert later is not None, "no later alert took the kept window"
        wait_for(lambda: shape_in_window(wid), 10, what="the kept window in sight again")
        box = rect(first)
        # It is the newest, on top: the screen at its place shows its own pixels, not the first alert's.
        wait_for(lambda: (lambda p: len(set(p)) > 1 and p != before)(screen_pixels(box)), 10,
                 what="the later alert's own pixels in it")
    finally:
        s.stop()


@test
def test_a_screen_reader_reads_a_notifications_title_and_content():
    def accessibility(on):
        run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
            "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
            "<true>" if on else "<false>", timeout=30)
    s = System()
    try:
        # As a screen reader does when it starts: the desktop's accessibility switched on.
        accessibility(True)
        subscribed(s)
        s.publish(MEMBER_TOPIC, alert("spoken", "삼성전자 목표가", "71,200원에 도달했습니다"))
        wait_for(lambda: find_windows("^spoken$"), 10, what="the notification")
        reader = system_python("pyatspi")

        def read():
            out = run(reader, os.path.join(HERE, "atspi_read.py"), str(s.program.pid), timeout=60).stdout
            got = [json.loads(line) for line in out.splitlines() if line.strip()]
            return [g for g in got if g.get("showing")] or None
        got = wait_for(read, 30, step=1, what="a notification over AT-SPI")
        assert [(g["name"], g["description"]) for g in got] == [("삼성전자 목표가", "71,200원에 도달했습니다")], got
    finally:
        s.stop()
        accessibility(False)   # the later tests' programs run without it, as most users' do
def _icon_saturation(wid):
    """Mean colour saturation of the tray icon as drawn (0 grey .. 1 full colour)."""
    shot = subprocess.run(["import", "-window", wid, "png:-"], capture_output=True, timeout=20).stdout
    out = subprocess.run(["convert", "png:-", "-colorspace", "HSL", "-channel", "G", "-separate",
                          "-format", "%[fx:mean]", "info:"], input=shot, capture_output=True, timeout=20).stdout
    return float(out or b"nan")


_ATSPI_DUMP = r"""
import sys, pyatspi
pid, texts = int(sys.argv[1]), []
def walk(node, depth=0):
    if node is None or depth > 12:
        return
    try:
        texts.extend(t for t in (node.name, node.description) if t)
        for child in node:
            walk(child, depth + 1)
    except Exception:
        pass
for app in pyatspi.Registry.getDesktop(0):
    try:
        if app and app.get_process_id() == pid:
            walk(app)
    except Exception:
        pass
print("\n".join(t.replace("\n", " ") for t in texts))
"""


def _accessible_texts(pid):
    """Names and descriptions of everything the program shows, read over AT-SPI (a tray icon's
    description is its tooltip, a balloon's labels are its text). The system's Python has the
    AT-SPI bindings (python3-pyatspi)."""
    out = subprocess.run(["/usr/bin/python3", "-c", _ATSPI_DUMP, str(pid)], capture_output=True, text=True,
                         timeout=30)
    return out.stdout.splitlines()


_hovers = [0]


def _hover_texts(icon, pid, want=None):
    """What the program shows while the pointer rests on the tray icon (its tooltip is one of
    Qt's windows, read over AT-SPI): returns as soon as want appears, else after 2 s."""
    # The pointer moves off and back on, between two spots, so each call shows a fresh tooltip.
    _hovers[0] += 1
    e2e.run("xdotool", "mousemove", "0", "500")
    time.sleep(0.3)
    spot = "6" if _hovers[0] % 2 else "14"
    e2e.run("xdotool", "mousemove", "--window", icon, spot, spot)
    end = time.time() + 2
    texts = []
    while time.time() < end:
        texts = _accessible_texts(pid)
        if want and any(want in t for t in texts):
            break
        time.sleep(0.2)
    return " | ".join(texts)


@test
def test_tray_shows_a_lost_broker_and_says_alerts_may_be_missed_after_a_long_outage():
    down_tip = "알림 서버에 연결되지 않음 — 다시 연결하는 중"
    with lifecycle.TrayHost() as tray:
        # A spread of 2 s keeps the reconnect after the outage within seconds.
        s = System("MQJITTER=2000\n")
        s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        try:
            p, log = lifecycle.start_shown(s, "otide-broker-link")
            login(s, member=7)

            publish_until_page_has(s, "before-outage", timeout=40)
            icon = lifecycle.tray_icon(tray, p.pid)
            colour = _icon_saturation(icon)
            assert colour > 0.2, colour
            assert down_tip not in _hover_texts(icon, p.pid)

            broker = s.broker
            broker.terminate()
            broker.wait(10)
            t_down = time.time()
            wait_for(lambda: _icon_saturation(icon) < colour / 3, 5, what="greyed tray icon")
            wait_for(lambda: down_tip in _hover_texts(icon, p.pid, down_tip), 5 - (time.time() - t_down) + 1,
                     what="tooltip saying the broker is not connected")
            assert time.time() - t_down <= 6, time.time() - t_down
            e2e.screenshot("08-tray-broker-down")
            # An outage of more than 10 s, then the broker back on its port.
            while time.time() - t_down < 11:
                time.sleep(0.2)
            s.start_broker()
            wait_for(lambda: _icon_saturation(icon) > colour / 2, 30, what="icon in colour again")
            wait_for(lambda: down_tip not in _hover_texts(icon, p.pid), 10, what="tooltip without the line")
            wait_for(lambda: any("받지 못했을 수 있습니다" in t for t in _accessible_texts(p.pid)), 10,
                     what="balloon saying alerts may have been missed")
            e2e.screenshot("09-tray-broker-back")
            publish_until_page_has(s, "after-outage", timeout=40)
            assert p.poll() is None
        finally:
            s.stop()
