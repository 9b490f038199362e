"""Fault tests of the built program: kill -9 at awkward moments, a page that never finishes
loading under a flood of alerts, and bad input on every path in. Loaded by e2e.py."""
import http.server
import os
import random
import signal
import socketserver
import subprocess
import threading
import time

import __main__ as e2e

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window, find_windows = e2e.packets_to, e2e.login, e2e.main_page_window, e2e.find_windows

CHAT_OPEN = "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅</DLGTIT><URL>/chat.aspx</URL></PKT>"


def bus_names(prefix="org.otide.Window.h"):
    return [n for n in run("busctl", "--user", "list", "--no-legend").stdout.split() if n.startswith(prefix)]


def title_call(name):
    t0 = time.time()
    out = run("busctl", "--user", "call", name, "/org/otide/Window", "org.otide.Window", "Title", timeout=20).stdout
    return out, time.time() - t0


def memory(pid):
    vals = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                vals["rss_kb"] = int(line.split()[1])
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    vals["pss_kb"] = int(line.split()[1])
    except OSError:
        pass
    return vals


def publish_file(s, topic, data, lines=False):
    path = os.path.join(s.tmp, "payload.bin")
    with open(path, "wb") as f:
        f.write(data)
    args = ["-l"] if lines else ["-f", path]
    stdin = open(path, "rb") if lines else None
    try:
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(s.mqport), "-t", topic, *args],
                       stdin=stdin, capture_output=True, timeout=60, check=True)
    finally:
        if stdin:
            stdin.close()


def logged_in(s, **kw):
    s.start_program()
    main_page_window()
    e2e.logged_in(s, **kw)


def restart(s):
    s.program.send_signal(signal.SIGKILL)
    s.program.wait(timeout=10)
    wait_for(lambda: not bus_names(), 10, what="bus names of the killed program released")
    s.program = None
    s.start_program()
    main_page_window()


@test
def test_faults_kill9_keeps_configuration_and_chat_place():
    s = System()
    try:
        logged_in(s)
        cfg = "<PKT><GBN>9000</GBN><CMD>30</CMD><ALARM>OFF</ALARM><KW>삼성전자,카카오</KW></PKT>"
        s.page_send("main", cfg)
        # A later packet from the same page is handled after command 30: its answer marks the moment.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
        wait_for(lambda: packets_to(s, "main", lambda t: "<CALL>1</CALL>" in t), 10, what="marker answer")
        n_before = len(packets_to(s, "main", lambda t: "<KW>" in t))
        restart(s)
        login(s)
        back = wait_for(lambda: packets_to(s, "main", lambda t: "<CMD>30</CMD>" in t and "<KW>" in t)[n_before:],
                        15, what="stored configuration after kill -9")
        assert "<KW>삼성전자,카카오</KW>" in back[-1] and "<ALARM>OFF</ALARM>" in back[-1], back[-1]

        s.page_send("main", CHAT_OPEN)
        chat = wait_for(lambda: (find_windows("^채팅$") or [None])[0], 15, what="chat window")
        wait_for(lambda: s.page_log("chat"), 15, what="chat page loaded")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>19</CMD><XX>210</XX><YY>120</YY></PKT>")
        wait_for(lambda: chat.geometry()[:2] == (210, 120), 5, what="chat moved")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>")
        wait_for(lambda: not find_windows("^채팅$"), 10, what="chat closed")
        restart(s)
        s.page_send("main", CHAT_OPEN)
        chat2 = wait_for(lambda: (find_windows("^채팅$") or [None])[0], 15, what="chat after kill -9")
        assert chat2.geometry()[:2] == (210, 120), chat2.geometry()
    finally:
        s.stop()


class _Hold(http.server.BaseHTTPRequestHandler):
    """Sends the headers and the start of a page, then holds the body open."""
    stop = threading.Event()

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", "1000000")
        self.end_headers()
        self.wfile.write(b"<html><head><title>hold</title></head><body>loading")
        self.wfile.flush()
        self.stop.wait(120)

    def log_message(self, *a):
        pass


@test
def test_faults_never_loading_page_under_10000_alerts():
    holder = socketserver.ThreadingTCPServer(("127.0.0.1", 0), _Hold)
    holder.daemon_threads = True
    threading.Thread(target=holder.serve_forever, daemon=True).start()
    s = System()
    trace = os.path.join(s.tmp, "trace.log")
    s.env["OTIDE_TRACE"] = trace
    try:
        logged_in(s)
        hold_url = f"http://127.0.0.1:{holder.server_address[1]}/hold"
        s.page_send("main", f"<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>보류</DLGTIT><URL>{hold_url}</URL></PKT>")
        wait_for(lambda: find_windows("^보류$") or find_windows("hold"), 15, what="holding window")
        time.sleep(2.5)   # the subscriber starts 2 s after log-in
        wait_for(lambda: (s.publish("/WL/krt/7", "<PKT><GBN>5</GBN><N>ready</N></PKT>"),
                          packets_to(s, "main", lambda t: "ready" in t))[1], 15, what="subscribed")
        pid = s.program.pid
        before = memory(pid)
        n = 10000
        last = f"flood-{n - 1:05d}"
        lines = "".join(f"<PKT><GBN>5</GBN><N>flood-{i:05d}</N><TXT>{'가' * 40}</TXT></PKT>\n" for i in range(n))
        t0 = time.time()
        publish_file(s, "/WL/krt/7", lines.encode("utf-8"), lines=True)
        name = bus_names()[0]
        main_at_flood = len(packets_to(s, "main", lambda t: "flood-" in t))

        def queued_everywhere():
            # The program is writing the trace: its last line may end inside a character.
            with open(trace, encoding="utf-8", errors="replace") as f:
                return sum(1 for line in f if " queued " in line and last in line) >= 2

        # While the flood is handed over to both pages' queues, the window bus keeps answering.
        worst = 0.0
        for _ in range(600):
            out, took = title_call(name)
            assert '"Orvalis"' in out or '"oTide"' in out, out
            worst = max(worst, took)
            if queued_everywhere():
                break
            time.sleep(0.2)
        assert queued_everywhere(), "the flood was not handed over within the wait"
        took_all = time.time() - t0
        after = memory(pid)
        # The main page goes on receiving (one packet per delivery tick) while the other page holds.
        got_then = len(packets_to(s, "main", lambda t: "flood-" in t))
        time.sleep(5)
        got_later = len(packets_to(s, "main", lambda t: "flood-" in t))
        print(f"   [figure] 10000 alerts queued on both pages in {took_all:.1f} s; slowest Title() "
              f"{worst * 1000:.0f} ms; main page received {main_at_flood}->{got_then}->{got_later} in 5 s; "
              f"memory before {before} after {after} "
              f"(+{(after.get('rss_kb', 0) - before.get('rss_kb', 0)) / 1024:.1f} MB RSS)", flush=True)
        assert got_later - got_then >= 10, (got_then, got_later)
        assert worst < 3.0, worst
        assert s.program.poll() is None
    finally:
        _Hold.stop.set()
        holder.shutdown()
        s.stop()
        _Hold.stop.clear()


@test
def test_faults_bad_input_on_every_path():
    s = System()
    try:
        logged_in(s)
        time.sleep(2.5)
        big = "가" * (1 << 19)                       # 1.5 MB of UTF-8
        cp949 = b"<PKT><GBN>5</GBN><N>\xc1\xd6\xb9\xae</N></PKT>"
        # MQTT, member topic.
        for payload in (f"<PKT><GBN>5</GBN><N>{big}</N></PKT>".encode(), b"\xff\xfe<PKT><GBN>5</GBN>\xc3\x28\x80</PKT>",
                        cp949, b"<PKT><GBN>5</GBN><N>no end", b"", bytes(random.Random(5).randrange(256)
                                                                            for _ in range(4096))):
            publish_file(s, "/WL/krt/7", payload)
        # Copy-data over the bus from another program.
        name = bus_names()[0]
        for data in (cp949, b"\xff\xfe\x80\xc1", b"<PKT><GBN>2005</GBN><TIT>" + b"\xb0" * 3000):
            run("busctl", "--user", "call", name, "/org/otide/Window", "org.otide.Window", "CopyData",
                "ttay", "0", "33174", str(len(data)), *[str(b) for b in data], timeout=20)
        # The page bridge.
        s.page_send("main", f"<PKT><GBN>5</GBN><N>{big}</N></PKT>")
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>20<URL>")
        s.page_send("main", "</PKT>\ud7a3\u0001<PKT>")
        # The command line of a second start.
        for arg in ("x" * 120000, "<PKT>\u0001%s%n\\\"'</PKT>", "\udcff", "-" * 3):
            try:
                second = s.start_program(arg)
            except (ValueError, UnicodeEncodeError):
                continue
            assert second.wait(timeout=15) is not None
        assert s.program.poll() is None, "program ended"
        # Pages still work.
        s.publish("/WL/krt/7", "<PKT><GBN>5</GBN><N>still-alive</N></PKT>")
        wait_for(lambda: packets_to(s, "main", lambda t: "still-alive" in t), 30, what="alert after bad input")
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
        wait_for(lambda: packets_to(s, "main", lambda t: "<CALL>1</CALL>" in t), 10, what="page command answered")
        assert packets_to(s, "main", lambda t: "주문" in t), "code page 949 copy-data not read"
    finally:
        s.stop()


@test
def test_faults_garbage_settings_file():
    rnd = random.Random(11)
    for name, body in (("binary", bytes(rnd.randrange(256) for _ in range(1 << 16))),
                       ("huge", b"[VEXTA]\n" + b"K=" + b"\xea\xb0\x80" * (3 << 20) + b"\n[" * 1000),
                       ("broken lines", b"\xef\xbb\xbf[VEXTA\nTIT\n=\n==x\n[VEXTA]\nMQPORT=-99999999999\nURL=\x00\n")):
        s = System()
        try:
            with open(s.ini, "wb") as f:
                f.write(body)
            s.start_program()
            names = wait_for(bus_names, 20, what=f"program up with a {name} settings file")
            out, _ = title_call(names[0])
            assert out.startswith("s "), out
            time.sleep(1.0)
            assert s.program.poll() is None, f"program ended with a {name} settings file"
        finally:
            s.stop()


@test
def test_faults_stopped_trading_program_delays_a_page_only_by_the_send_bound():
    s = System()
    pid = None
    try:
        s.start_program()
        main_page_window()
        login(s, se7t="0", nths="1")
        wait_for(lambda: any(e.get("ev") == "registered" for e in s.standin_log()), 15, what="stand-in registered")
        pid = [e for e in s.standin_log() if e.get("ev") == "start"][0]["pid"]
        os.kill(pid, signal.SIGSTOP)
        n_yes = len(packets_to(s, "main", lambda t: "<GBN>902</GBN>" in t and "<Q7T>YES</Q7T>" in t))
        n_calls = len(packets_to(s, "main", lambda t: "<CALL>1</CALL>" in t))
        for cmd in (41, 42):
            # The page asks for its place right after the command: the answer shows how long
            # the program was held by the stopped peer.
            t0 = time.time()
            s.page_send("main", f"<PKT><GBN>9000</GBN><CMD>{cmd}</CMD><SEC>0</SEC><NTH>1</NTH></PKT>")
            s.page_send("main", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
            n_calls += 1
            wait_for(lambda: len(packets_to(s, "main", lambda t: "<CALL>1</CALL>" in t)) >= n_calls, 15,
                     step=0.05, what=f"page answered after command {cmd}")
            print(f"   [figure] command {cmd} to a stopped trading program: page answered after "
                  f"{time.time() - t0:.2f} s", flush=True)
            assert time.time() - t0 < 3.0 + 3.0
        # The launcher pass after command 41 went on and reported the instance.
        wait_for(lambda: len(packets_to(s, "main", lambda t: "<GBN>902</GBN>" in t and "<Q7T>YES</Q7T>" in t))
                 > n_yes, 10, what="902 after command 41")
        assert s.program.poll() is None
    finally:
        if pid:
            e2e.signal_quietly(pid, signal.SIGCONT)
        s.stop()
