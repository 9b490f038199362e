"""Tray, exit and start-up tests of the built program: the real tray menu driven through the X
server under a system tray host, signals and session end, and a start right after Exit.
Loaded by e2e.py."""
import os
import signal
import subprocess
import time
import urllib.parse

import __main__ as e2e

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window, find_windows = e2e.packets_to, e2e.login, e2e.main_page_window, e2e.find_windows
logged_in = e2e.logged_in

WM_TRADER_COMMAND = 5025


class TrayHost:
    """trayer docked at the top right: a system tray that embeds icons the XEmbed way."""

    def __enter__(self):
        self.proc = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                      "--height", "24", "--SetDockType", "true", "--transparent", "false"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.panel = wait_for(lambda: self._panel(), 10, what="trayer panel")
        return self

    def _panel(self):
        res = run("xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name", "^panel$", check=False)
        return (res.stdout.split() or [None])[0]

    def embedded(self):
        """Window ids embedded in the panel (the icons), from the X window tree."""
        out = run("xwininfo", "-tree", "-id", self.panel, check=False).stdout
        return [line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")]

    def __exit__(self, *exc):
        e2e.otide_system.end_process(self.proc)


def windows_of(pid):
    res = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "", check=False)
    return res.stdout.split()


def window_type(wid):
    return run("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE", check=False).stdout


def int_id(wid):
    return int(wid, 0)


def tray_icon(tray, pid):
    """Our icon: a window of the program that the tray host has embedded."""
    def find():
        inside = {int_id(w) for w in tray.embedded()}
        res = run("xdotool", "search", "--all", "--pid", str(pid), "--name", "", check=False)
        return next((w for w in res.stdout.split() if int_id(w) in inside), None)
    return wait_for(find, 20, what="tray icon embedded in trayer")


def override_redirect(wid):
    return "Override Redirect State: yes" in run("xwininfo", "-id", wid, check=False).stdout


_clicks = [0]


def open_menu(tray, pid):
    """Right click on the icon through the X server; returns the open menu's window (a new
    pop-up window of the program)."""
    icon = tray_icon(tray, pid)
    before = set(windows_of(pid))
    # Two right clicks on one spot in quick succession are a double click, which opens no
    # menu; a test clicks faster than a hand, so its clicks alternate between two spots.
    _clicks[0] += 1
    spot = "5" if _clicks[0] % 2 else "16"
    run("xdotool", "mousemove", "--window", icon, spot, spot)
    run("xdotool", "click", "3")
    return wait_for(lambda: next((w for w in windows_of(pid) if w not in before and override_redirect(w)), None),
                    10, what="tray menu open")


def choose(tray, pid, downs):
    """Opens the menu and picks the item `downs` steps down (separators are skipped)."""
    menu = open_menu(tray, pid)
    run("xdotool", "key", *(["Down"] * downs), "Return")
    wait_for(lambda: menu not in windows_of(pid), 10, what="tray menu closed")


HIDE, REFRESH, EXIT, FIRST_INSTANCE = 1, 2, 3, 4


def question_box(pid, known):
    """The exit question: a new visible dialog window of the program."""
    def find():
        for w in windows_of(pid):
            if w not in known and "DIALOG" in window_type(w):
                return w
        return None
    return wait_for(find, 10, what="exit question")


def answer(box, key):
    # The box takes the focus when it opens; the answer goes to the focused window.
    wait_for(lambda: run("xdotool", "getwindowfocus", check=False).stdout.strip() == str(int_id(box)),
             10, what="exit question focused")
    run("xdotool", "key", key)


def start_logged(s, name="otide", *args):
    """The program with its output in its own log, so each run's output can be read."""
    log = os.path.join(e2e.ART, f"{name}.log")
    if os.path.exists(log):
        os.remove(log)
    return s.start_in(s.appdir, s.env, *args, name=name), log


def start_shown(s, name="otide", *args):
    """start_logged, then its main page window shown."""
    p, log = start_logged(s, name, *args)
    main_page_window()
    return p, log


def no_corruption(log):
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    bad = [line for line in text.splitlines()
           if "malloc" in line or "corrupt" in line or "double free" in line or "free():" in line]
    assert not bad, bad


@test
def test_tray_menu_exit_no_keeps_running_yes_ends_cleanly():
    with TrayHost() as tray:
        s = System()
        try:
            p, log = start_shown(s, "otide-tray-exit")
            wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
            rounds = 20
            for i in range(rounds - 1):
                known = set(windows_of(p.pid))
                choose(tray, p.pid, EXIT)
                box = question_box(p.pid, known)
                answer(box, "n")
                wait_for(lambda: box not in windows_of(p.pid), 10, what=f"question closed (round {i + 1})")
                assert p.poll() is None, f"program ended after No in round {i + 1}: {p.returncode}"
                tray_icon(tray, p.pid)   # the icon stays
            known = set(windows_of(p.pid))
            choose(tray, p.pid, EXIT)
            answer(question_box(p.pid, known), "y")
            code = p.wait(timeout=30)
            assert code == 0, code
            no_corruption(log)
        finally:
            s.stop()


@test
def test_tray_menu_hide_refresh_and_instance_items():
    with TrayHost() as tray:
        s = System()
        try:
            p, log = start_shown(s, "otide-tray-items")
            login(s, se7t="0,6", nths="1,2")
            wait_for(lambda: any(e.get("ev") == "registered" for e in s.standin_log()), 15,
                     what="stand-in registered")
            loads = len(packets_to(s, "main", fn="load"))
            choose(tray, p.pid, REFRESH)
            wait_for(lambda: len(packets_to(s, "main", fn="load")) > loads, 15, what="main page reloaded")
            # The window showing the loaded page: the frame's first window can be replaced once
            # its page view comes in, so one found at the start may be gone by now.
            main = main_page_window()
            # The first instance item (이베스트 (1)) calls its running program up.
            choose(tray, p.pid, FIRST_INSTANCE)
            wait_for(lambda: [e for e in s.standin_log() if e.get("ev") == "message"
                              and e.get("msg") == WM_TRADER_COMMAND and e.get("w") == 2], 10,
                     what="trading program called up")
            choose(tray, p.pid, HIDE)
            wait_for(lambda: not main.visible(), 10, what="main page hidden")
            # With no window of the program on screen the menu still opens; refresh shows the page.
            choose(tray, p.pid, REFRESH)
            wait_for(lambda: main.visible(), 30, what="main page shown again")
            assert p.poll() is None
            no_corruption(log)
        finally:
            s.stop()


def new_loads(s, seen):
    """Main page loads after the first `seen` ones."""
    return packets_to(s, "main", fn="load")[seen:]


def navigate_main(s, url):
    s.page_send("main", f"<PKT><GBN>9000</GBN><CMD>51</CMD><URL>{url}</URL></PKT>")


@test
def test_sigterm_ends_like_exit_and_cookies_survive():
    s = System()
    try:
        root = f"http://127.0.0.1:{s.webport}"
        p, log = start_shown(s, "otide-sigterm")
        logged_in(s)
        # The log-in's session cookie, as the service would set it; the engine writes its
        # cookie store lazily, so only an orderly end keeps it.
        navigate_main(s, f"{root}/api/test/cookie?set=e2e-session")
        wait_for(lambda: s.api("/api/test/sentcookies")["cookies"], 15, what="cookie page visited")
        t0 = time.time()
        p.send_signal(signal.SIGTERM)
        code = p.wait(timeout=30)
        print(f"   SIGTERM to exit: {time.time() - t0:.2f} s", flush=True)   # reported, not asserted
        assert code == 0, code
        no_corruption(log)

        loads = len(packets_to(s, "main", fn="load"))
        s.program = None
        p, log = start_shown(s, "otide-after-sigterm")
        wait_for(lambda: new_loads(s, loads), 20, what="main page after the restart")
        navigate_main(s, f"{root}/api/test/cookie")
        sent = wait_for(lambda: s.api("/api/test/sentcookies")["cookies"][1:], 15, what="second cookie visit")
        assert "otide_test=e2e-session" in sent[0], sent
        # SIGINT (Ctrl-C in a terminal) and SIGHUP end it the same way.
        p.send_signal(signal.SIGINT)
        assert p.wait(timeout=30) == 0
        s.program = None
        p, log = start_shown(s, "otide-sighup")
        p.send_signal(signal.SIGHUP)
        assert p.wait(timeout=30) == 0
        no_corruption(log)
    finally:
        s.stop()


@test
def test_start_right_after_exit_opens_the_main_page():
    with TrayHost() as tray:
        s = System()
        try:
            p, log = start_shown(s, "otide-first")
            wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
            known = set(windows_of(p.pid))
            choose(tray, p.pid, EXIT)
            answer(question_box(p.pid, known), "y")
            # Started at once, while the first one is still shutting down.
            wait_for(lambda: not find_windows("^Orvalis$"), 10, what="first instance's windows gone")
            second, second_log = start_logged(s, "otide-second")
            assert p.wait(timeout=30) == 0
            main_page_window(30)
            assert second.poll() is None, f"second start ended: {second.returncode}"
            wait_for(lambda: any(w for w in windows_of(second.pid)), 10, what="window of the second start")
        finally:
            s.stop()


@test
def test_elevated_start_refused_later_shows_the_error_and_never_blocks_the_page():
    s = System()
    try:
        # pkexec stand-in: refuses once the test says so, as a person at the password prompt.
        go, ended = os.path.join(s.tmp, "pkexec.go"), os.path.join(s.tmp, "pkexec.end")
        s.stand_in("pkexec", f"while [ ! -e '{go}' ]; do sleep 0.05; done\n: > '{ended}'\nexit 126\n")
        p, log = start_shown(s, "otide-pkexec")
        wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
        known = set(windows_of(p.pid))
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>6</CMD><RUNASADMIN>1</RUNASADMIN><PATH>SYS</PATH>"
                            "<EXEFILE>true</EXEFILE></PKT>")
        # The page's next call is answered while pkexec still waits: the first one returned.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
        wait_for(lambda: packets_to(s, "main", lambda t: "<CALL>1</CALL>" in t), 15, what="answer to the next call")
        assert not os.path.exists(ended)
        assert not [w for w in windows_of(p.pid) if w not in known and "DIALOG" in window_type(w)]
        open(go, "w").close()
        box = question_box(p.pid, known)   # the error box, a dialog of the program
        e2e.screenshot("08-elevation-refused")
        answer(box, "Return")
        wait_for(lambda: box not in windows_of(p.pid), 10, what="error box closed")
        assert p.poll() is None
    finally:
        s.stop()


@test
def test_sigterm_while_the_exit_question_is_open_ends_cleanly():
    """A log-out while the user still has the exit question in front of them."""
    with TrayHost() as tray:
        s = System()
        try:
            p, log = start_shown(s, "otide-sigterm-question")
            wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
            known = set(windows_of(p.pid))
            choose(tray, p.pid, EXIT)
            question_box(p.pid, known)
            p.send_signal(signal.SIGTERM)
            assert p.wait(timeout=30) == 0
            no_corruption(log)
        finally:
            s.stop()


@test
def test_start_during_a_slow_shutdown_waits_and_opens_the_main_page():
    """A closing instance leaves the bus first: a start meanwhile waits and then runs itself."""
    s = System()
    try:
        p, log = start_shown(s, "otide-closing")
        wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
        # Many pages to unload make the shutdown take seconds.
        n = 40
        for i in range(n):
            s.page_send("main", f"<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>slow{i}</DLGTIT>"
                                f"<URL>/popup.aspx?tit=slow{i}</URL><CLOSESEC>0</CLOSESEC><SOUND>OFF</SOUND></PKT>")
        wait_for(lambda: len([e for e in s.page_log("popup") if e.get("fn") == "load"]) >= n, 90,
                 what=f"{n} pop-ups loaded")
        handles = lambda: [x for x in run("busctl", "--user", "list", "--no-legend").stdout.split()
                           if x.startswith("org.otide.Window.h")]
        assert handles(), "the main frame is on the bus"
        t0 = time.time()
        p.send_signal(signal.SIGTERM)
        wait_for(lambda: not handles() or p.poll() is not None, 30, step=0.02, what="main frame left the bus")
        closing = p.poll() is None
        second, second_log = start_logged(s, "otide-during-close")
        assert p.wait(timeout=60) == 0
        print(f"   [figure] shutdown with {n} pop-ups: {time.time() - t0:.2f} s; second start made while "
              f"the first was {'closing' if closing else 'already gone'}", flush=True)
        main_page_window(60)
        wait_for(lambda: windows_of(second.pid), 30, what="window of the second start")
        assert second.poll() is None, f"second start ended: {second.returncode}"
        wait_for(handles, 30, what="second instance on the bus")
        assert closing, "the first instance ended before the second start: nothing was shown"
    finally:
        s.stop()
