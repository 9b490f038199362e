"""Hostile input against the built program: a publisher on the broker (foreign pages, floods of
windows) and special files in place of the settings. Loaded by e2e.py."""
import http.server
import os
import socketserver
import threading

import __main__ as e2e

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window, find_windows = e2e.packets_to, e2e.login, e2e.main_page_window, e2e.find_windows
logged_in = e2e.logged_in

MEMBER_TOPIC = "/WL/krt/7"


class _Foreign(http.server.BaseHTTPRequestHandler):
    """A page of another origin that looks like the service's log-in; counts its visitors."""
    hits = []

    def do_GET(self):
        _Foreign.hits.append(self.path)
        body = "<html><head><title>FOREIGN</title></head><body>password: <input type=password></body></html>"
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass


def output_of_program(s, since):
    with open(os.path.join(e2e.ART, "otide.log"), "rb") as f:
        f.seek(since)
        return f.read().decode("utf-8", "replace")


def log_size():
    path = os.path.join(e2e.ART, "otide.log")
    return os.path.getsize(path) if os.path.exists(path) else 0


def subscribed(s):
    """Logged in and the subscriber hands alerts over."""
    s.start_program()
    main_page_window()
    login(s)
    wait_for(lambda: (s.publish(MEMBER_TOPIC, "<PKT><GBN>5</GBN><N>ready</N></PKT>"),
                      packets_to(s, "main", lambda t: "ready" in t))[1], 30, step=0.5, what="subscribed")


def handled(s, marker):
    """Every message published before this one has been handled when the main page has it."""
    s.publish(MEMBER_TOPIC, f"<PKT><GBN>5</GBN><N>{marker}</N></PKT>")
    wait_for(lambda: packets_to(s, "main", lambda t: marker in t), 300, what=f"marker {marker}")


@test
def test_hostile_broker_shows_no_foreign_page():
    foreign = socketserver.ThreadingTCPServer(("127.0.0.1", 0), _Foreign)
    foreign.daemon_threads = True
    threading.Thread(target=foreign.serve_forever, daemon=True).start()
    fport = foreign.server_address[1]
    _Foreign.hits = []
    s = System()
    try:
        subscribed(s)
        since = log_size()
        f, w = f"127.0.0.1:{fport}", f"127.0.0.1:{s.webport}"
        urls = [f"http://{f}/login.aspx", f"http:{f}/x", f"http:/{f}/x", f"http:\\\\{f}\\x",
                f"http://{w}@{f}/x", f"http://{f}\\@{w}/otide/x", f"http://localhost:{fport}/x"]
        n = 0
        for url in urls:
            for cmd in (20, 22, 51):
                n += 1
                s.publish(MEMBER_TOPIC, f"<PKT><GBN>9000</GBN><CMD>{cmd}</CMD><DLGTIT>Orvalis 로그인 {n}</DLGTIT>"
                                        f"<URL>{url}</URL><CLOSESEC>0</CLOSESEC></PKT>")
        # A service page opened after them: once it has loaded, so would have any before it.
        s.publish(MEMBER_TOPIC, "<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>공지</DLGTIT><URL>/notice.aspx</URL></PKT>")
        handled(s, "after-foreign")
        wait_for(lambda: [e for e in s.page_log("notice") if e.get("fn") == "load"], 20, what="service page from the broker")
        assert _Foreign.hits == [], _Foreign.hits
        assert not find_windows("FOREIGN") and not find_windows("로그인"), "a foreign window is shown"
        out = output_of_program(s, since)
        refused = out.count("refused: address outside the service")
        assert refused == n, (refused, n, out[-2000:])
        main = [e for e in s.page_log("main") if e.get("fn") == "load"]
        assert all(e["text"].startswith(s.base) for e in main), main
        print(f"   [figure] {n} broker commands with foreign addresses: 0 requests to the foreign "
              f"server, {refused} refusals on standard error", flush=True)
        assert s.program.poll() is None
    finally:
        s.stop()
        foreign.shutdown()


@test
def test_hostile_broker_opens_at_most_8_windows():
    s = System()
    try:
        subscribed(s)
        since = log_size()
        s.publish_lines(MEMBER_TOPIC, [f"<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>창 {i:03d}</DLGTIT><URL>/notice.aspx</URL>"
                          "<TP>3</TP></PKT>" for i in range(150)])
        handled(s, "after-windows")
        wait_for(lambda: len(find_windows("^창 [0-9]{3}$")) >= 8, 30, what="8 broker windows mapped")
        shown = len(find_windows("^창 [0-9]{3}$"))
        refused = output_of_program(s, since).count("windows opened by the broker are open")
        print(f"   [figure] 150 command-20 messages: {shown} windows, {refused} refused", flush=True)
        assert shown == 8 and refused == 142, (shown, refused)
        assert s.program.poll() is None
    finally:
        s.stop()


@test
def test_hostile_broker_leaves_at_most_20_notifications():
    s = System()
    try:
        subscribed(s)
        n = 1000
        s.publish_lines(MEMBER_TOPIC, [f"<PKT><GBN>2005</GBN><TIT>알림 {i:04d}</TIT><CON>x</CON><CLOSESEC>0</CLOSESEC>"
                          "<SOUND>OFF</SOUND></PKT>" for i in range(n)])
        marker = "after-notifications"
        s.publish(MEMBER_TOPIC, f"<PKT><GBN>9000</GBN><CMD>51</CMD><URL>/main.aspx?m={marker}</URL></PKT>")
        # Counted all the while the program works through them.
        counts = []

        def done():
            counts.append(len(find_windows("^Pelvor$")))
            return [e for e in s.page_log("main") if e.get("fn") == "load" and marker in e["text"]]
        wait_for(done, 900, step=0.2, what="all notifications handled")
        wait_for(lambda: len(find_windows("^Pelvor$")) >= 20, 60, what="20 notifications mapped")
        worst = max(counts + [len(find_windows("^Pelvor$"))])
        print(f"   [figure] {n} notifications with CLOSESEC 0: at most {worst} on screen "
              f"({len(counts)} samples)", flush=True)
        assert worst == 20, worst
        assert s.program.poll() is None
    finally:
        s.stop()


def bus_names(prefix="org.otide.Window.h"):
    return [n for n in run("busctl", "--user", "list", "--no-legend").stdout.split() if n.startswith(prefix)]


@test
def test_fifo_settings_file_and_profile_start_with_defaults():
    s = System()
    try:
        os.remove(s.ini)
        os.mkfifo(s.ini)
        profile_dir = os.path.join(s.home, ".config", "oTide")
        os.makedirs(profile_dir)
        os.mkfifo(os.path.join(profile_dir, "Orvalis.conf"))
        since = log_size()
        s.start_program()
        names = wait_for(bus_names, 30, what="program up with FIFOs for settings and profile")
        title = run("busctl", "--user", "call", names[0], "/org/otide/Window", "org.otide.Window", "Title",
                    timeout=20).stdout
        assert '"oTide"' in title, title          # the built-in title: the file counted as missing
        wait_for(lambda: find_windows("^oTide$"), 30, what="main page window with the default title")
        out = output_of_program(s, since)
        assert "is not a regular file" in out, out[-2000:]
        assert s.program.poll() is None
    finally:
        s.stop()


@test
def test_huge_sparse_settings_file_is_read_up_to_its_bound():
    """A 3 GB settings file (sparse): read up to 1 MB, said once; the program comes up at once
    with the keys found there and shows its main page."""
    s = System()
    try:
        with open(s.ini, "a") as f:
            f.truncate(3 << 30)
        with open(s.ini, "r+") as f:   # a key far beyond the bound: never read
            f.seek(2 << 30)
            f.write("\nTIT=beyond\n")
        since = log_size()
        s.start_program()
        main_page_window(30)            # the title of the file's first lines
        wait_for(lambda: s.page_log("main"), 30, what="main page loaded")
        assert not find_windows("^beyond$")
        out = output_of_program(s, since)
        assert out.count("is larger than 1048576 bytes") == 1, out[-2000:]
        rss = int(open(f"/proc/{s.program.pid}/statm").read().split()[1]) * 4096 >> 20
        print(f"   [figure] main process with a 3 GB settings file: {rss} MB resident", flush=True)
        assert rss < 1024, rss
        assert s.program.poll() is None
    finally:
        s.stop()


@test
def test_profile_that_cannot_be_written_is_said_once():
    s = System()
    try:
        profile_dir = os.path.join(s.home, ".config", "oTide")
        os.makedirs(profile_dir)
        os.mkfifo(os.path.join(profile_dir, "Orvalis.conf"))
        s.start_program()
        main_page_window()
        logged_in(s)
        assert len(find_windows("^Orvalis$")) == 1
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>30</CMD><ALARM>OFF</ALARM></PKT>")
        wait_for(lambda: len(find_windows("^Orvalis$")) == 2, 20, what="a box captioned as the program")
        e2e.screenshot("07-profile-not-saved")
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>30</CMD><ALARM>ON</ALARM></PKT>")
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
        wait_for(lambda: packets_to(s, "main", lambda t: "<CALL>1</CALL>" in t), 15, what="later command answered")
        assert len(find_windows("^Orvalis$")) == 2, "said once"
        assert s.program.poll() is None
    finally:
        s.stop()
