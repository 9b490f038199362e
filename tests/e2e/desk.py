"""A day at the desk: what the started trading program holds, Qt's own texts in Korean, the
About box, the log file. Loaded by e2e.py."""
import json
import os
import re
import signal

import __main__ as e2e
import install
import lifecycle

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window = e2e.packets_to, e2e.login, e2e.main_page_window


def fd_targets(pid):
    out = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            out[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return out


def socket_peers():
    """socket:[inode] -> socket:[peer inode] of every connected local socket."""
    out = {}
    for line in run("ss", "-xn").stdout.splitlines()[1:]:
        f = line.split()
        if len(f) >= 8 and f[5].isdigit() and f[7].isdigit():
            out[f"socket:[{f[5]}]"] = f"socket:[{f[7]}]"
    return out


def bus_daemon_sockets():
    """The sockets of every dbus-daemon of ours (the tests' private session bus)."""
    out = set()
    for d in os.listdir("/proc"):
        if d.isdigit() and install.proc_text(d, "comm").strip() == "dbus-daemon":
            try:
                out |= {t for t in fd_targets(int(d)).values() if t.startswith("socket:")}
            except OSError:
                pass
    return out


def standin_pid(s):
    def find():
        for d in os.listdir("/proc"):
            if d.isdigit():
                try:
                    if os.readlink(f"/proc/{d}/exe") == os.path.join(s.appdir, "q7t", "q7t-standin"):
                        return int(d)
                except OSError:
                    pass
        return None
    return wait_for(find, 15, what="stand-in process")


@test
def test_started_trading_program_holds_only_its_standard_streams_and_bus_socket():
    s = System()
    standin = None
    try:
        p = s.start_program()
        main_page_window()
        login(s, se7t="0", nths="1")
        wait_for(lambda: any(e.get("ev") == "registered" for e in s.standin_log()), 20, what="stand-in registered")
        standin = standin_pid(s)
        engines = install.descendants(p.pid)
        assert engines, "no engine process"
        held = fd_targets(standin)
        # Everything the client or its engine has open, by identity (pipes and sockets by inode).
        theirs = set()
        for pid in [p.pid] + engines:
            try:
                theirs |= {t for t in fd_targets(pid).values() if not t.startswith("anon_inode:")}
            except OSError:
                pass
        extra = {fd: t for fd, t in held.items() if fd > 2}
        shared = {fd: t for fd, t in extra.items() if t in theirs}
        assert not shared, f"the trading program holds the client's descriptors: {shared}"
        files = {fd: t for fd, t in extra.items() if t.startswith("/")}
        assert not files, f"files held: {files}"
        # Every socket it holds is one of its own connections to the session bus.
        bus = bus_daemon_sockets()
        peers = socket_peers()
        sockets = [t for t in extra.values() if t.startswith("socket:")]
        assert sockets, extra
        for t in sockets:
            assert peers.get(t) in bus, f"{t} is no connection to the bus: {extra}"
        assert all(t.startswith(("socket:", "anon_inode:")) for t in extra.values()), extra
        status = open(f"/proc/{standin}/status").read()
        assert re.search(r"^SigBlk:\s*0+$", status, re.M), status
        # The client ends; its engine goes with it although the trading program runs on.
        p.send_signal(signal.SIGTERM)
        assert p.wait(timeout=30) == 0
        s.program = None
        alive = lambda: [e for e in engines if os.path.exists(f"/proc/{e}") and
                         "QtWebEngineProcess" in install.proc_text(e, "cmdline")]
        wait_for(lambda: not alive(), 5, what="no engine process left")
        assert os.path.exists(f"/proc/{standin}"), "the trading program ended with the client"
    finally:
        if standin:
            e2e.signal_quietly(standin, signal.SIGTERM)
        s.stop()


def accessible(pid):
    """What a screen reader sees of the program: every accessible object with its window's role
    and name."""
    out = run("/usr/bin/python3", os.path.join(os.path.dirname(__file__), "atspi_dump.py"), str(pid),
              check=False, timeout=30).stdout
    return [json.loads(line) for line in out.splitlines()]


@test
def test_exit_question_buttons_read_korean():
    with lifecycle.TrayHost() as tray:
        s = System()
        s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        try:
            p = s.start_program()
            main_page_window()
            wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
            known = set(lifecycle.windows_of(p.pid))
            lifecycle.choose(tray, p.pid, lifecycle.EXIT)
            box = lifecycle.question_box(p.pid, known)
            def question_buttons():
                nodes = accessible(p.pid)
                # The box: the window whose text is the question.
                box_names = {n["window"] for n in nodes if "종료하시겠습니까" in n["name"]}
                return [n["name"] for n in nodes if n["role"] == "push button" and n["window"] in box_names]
            buttons = wait_for(question_buttons, 20, what="the exit question's buttons over AT-SPI")
            # The mnemonic stays: 예(Y), 아니요(N); the keys y and n answer as before.
            assert sorted(b.split("(")[0] for b in buttons) == ["아니요", "예"], buttons
            lifecycle.answer(box, "n")
            wait_for(lambda: box not in lifecycle.windows_of(p.pid), 10, what="question closed")
            assert p.poll() is None
        finally:
            s.stop()


def main_frame_name():
    names = wait_for(lambda: [n for n in run("busctl", "--user", "list", "--no-legend").stdout.split()
                              if n.startswith("org.otide.Window.h")], 10, what="main frame on the bus")
    return names[0]


@test
def test_about_box_from_the_main_frames_command():
    s = System()
    s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    try:
        p = s.start_program()
        main_page_window()
        name = main_frame_name()
        # WM_COMMAND 57664, the hidden frame's About item, as another program sends it; asked
        # twice, one box.
        for _ in range(2):
            out = run("busctl", "--user", "call", name, "/org/otide/Window", "org.otide.Window", "SendMessage",
                      "utt", "273", "57664", "0").stdout
            assert out.strip() == "x 0", out
        box = wait_for(lambda: (e2e.find_windows("^Orvalis 정보$") or [None])[0], 15, what="About box")
        def texts():
            nodes = [n for n in accessible(p.pid) if n["window"] == "Orvalis 정보"]
            return {(n["role"], n["name"]) for n in nodes if n["name"]} or None
        seen = wait_for(texts, 20, what="the About box over AT-SPI")
        assert ("label", "Orvalis, 버전 1.0") in seen, seen
        assert ("push button", "확인") in seen, seen
        assert len(e2e.find_windows("^Orvalis 정보$")) == 1
        e2e.screenshot("desk-about-box")
        lifecycle.answer(box.wid, "Return")
        wait_for(lambda: not e2e.find_windows("^Orvalis 정보$"), 10, what="About box closed")
        assert p.poll() is None
    finally:
        s.stop()


@test
def test_log_file_written_and_bounded():
    s = System()
    try:
        folder = os.path.join(s.home, ".local", "state", "oTide", "Orvalis")
        os.makedirs(folder)
        log = os.path.join(folder, "otide.log")
        # An earlier run left the file at its bound and two older ones.
        with open(log, "w") as f:
            f.write("earlier run\n" * (1024 * 1024 // 12 + 1))
        for k in (1, 2):
            with open(f"{log}.{k}", "w") as f:
                f.write(f"older {k}\n")
        # The trading program is there but cannot be run: a warning line about it.
        with open(s.ini, encoding="utf-8") as f:
            ini = f.read().replace("EXEFILE=q7t-standin", "EXEFILE=not-executable")
        with open(s.ini, "w", encoding="utf-8") as f:
            f.write(ini)
        with open(os.path.join(s.appdir, "q7t", "not-executable"), "w") as f:
            f.write("#!/bin/sh\n")
        p = s.start_program()
        main_page_window()
        wait_for(lambda: "started, pid" in open(log, encoding="utf-8").read(), 15, what="start line in the log")
        login(s, se7t="0", nths="1")
        line = wait_for(lambda: [l for l in open(log, encoding="utf-8") if "otide.launcher" in l], 15,
                        what="the launcher's line")[0]
        assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* \[\d+\] W otide\.launcher: could not start .*/not-executable: \S", line), line
        sizes = {k: os.path.getsize(f"{log}.{k}") for k in (1, 2)}
        assert sizes[1] > 1000000 and open(f"{log}.2").read() == "older 1\n", sizes
        assert not os.path.exists(f"{log}.3")
        assert os.path.getsize(log) < 1024 * 1024
        assert oct(os.stat(log).st_mode & 0o777) == "0o600"
        p.send_signal(signal.SIGTERM)
        assert p.wait(timeout=30) == 0
        s.program = None
        text = open(log, encoding="utf-8").read()
        assert "I otide.app: ended, exit code 0" in text, text[-2000:]
    finally:
        s.stop()


@test
def test_address_opened_on_the_desktop_gets_none_of_the_clients_descriptors():
    """Command 23: the desktop's opener (xdg-open, then the browser it starts) holds nothing of ours."""
    s = System()
    try:
        seen = os.path.join(s.tmp, "xdg-open.fds")
        s.stand_in("xdg-open", f"printf '%s\\n' \"$*\" > '{seen}.tmp'\n"
                   f"for fd in /proc/$$/fd/*; do echo \"${{fd##*/}} $(readlink $fd)\"; done >> '{seen}.tmp'\n"
                   f"mv '{seen}.tmp' '{seen}'\n")
        p = s.start_program()
        main_page_window()
        wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
        theirs = set()
        for pid in [p.pid] + install.descendants(p.pid):
            try:
                theirs |= {t for t in fd_targets(pid).values() if not t.startswith("anon_inode:")}
            except OSError:
                pass
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>23</CMD><URL>https://example.invalid/a?b=1</URL></PKT>")
        wait_for(lambda: os.path.exists(seen), 15, what="xdg-open started")
        lines = open(seen).read().splitlines()
        assert lines[0] == "https://example.invalid/a?b=1", lines
        held = dict(line.split(" ", 1) for line in lines[1:] if " " in line)
        # The shell keeps copies of its standard streams while it redirects: those are its own.
        streams = {held.get(fd) for fd in ("0", "1", "2")}
        shared = {fd: t for fd, t in held.items() if int(fd) > 2 and t in theirs and t not in streams}
        assert not shared, f"the opener holds the client's descriptors: {shared}"
        assert not [t for t in held.values() if "/dev/shm" in t or "oTide" in t], held
    finally:
        s.stop()
