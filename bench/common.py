"""What every phase of the bench shares: where things are, the results, the system under test
(the whole-system harness of tests/support with the page proxy in front of the service), a
publisher, the UI-thread probe, and the process-tree figures. The phases, pixels.py and
bridge_bench.py take this module as `h`.

Clocks: the publisher, the trace file (CLOCK_REALTIME ns), mosquitto_sub's %U and the pages'
Date.now() all read the same wall clock of this machine.
"""
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import otide_system  # noqa: E402
from otide_system import (CLK_TCK, cpu_ticks, free_port, port_open, rollup_kb, stop_tree,  # noqa: E402,F401
                          tree, tree_pss_mb)

BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build-bench"))
BIN = os.path.join(BUILD, "bin")
DOC = os.path.join(ROOT, "docs", "performance.md")
PLOT = os.path.join(ROOT, "docs", "performance-latency.png")
ANALYSIS = os.path.join(ROOT, "bench", "analysis.md")
METHODS = os.path.join(ROOT, "bench", "methods.md")
WORK = tempfile.mkdtemp(prefix="otide-bench-")
LOGS = os.path.join(WORK, "logs")
os.makedirs(LOGS)
QUICK = os.environ.get("BENCH_QUICK") == "1"    # shorter phases while working on the harness

TOPIC = "/WL/krt/7"
LOGIN = "<PKT><GBN>1</GBN><MBRNO>7</MBRNO><SE7T></SE7T><NTHS></NTHS></PKT>"


def log(msg):
    print(msg, flush=True)


def wait_for(pred, timeout, step=0.05, what="condition"):
    return otide_system.wait_for(pred, timeout, step, what)


def pct(values, q):
    """Percentile by linear interpolation between closest ranks."""
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * q / 100.0
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def median(values):
    return pct(values, 50)


class Mqtt:
    """Just enough MQTT 3.1.1 to publish at QoS 0 with a timestamp taken right before the send."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        cid = f"bench-pub-{os.getpid()}-{random.randrange(1 << 30)}".encode()
        # protocol name, level 4, clean session, keep-alive 0 (off: phases sit idle for minutes)
        body = b"\x00\x04MQTT\x04\x02\x00\x00" + struct.pack("!H", len(cid)) + cid
        self.sock.sendall(b"\x10" + self._length(len(body)) + body)
        ack = self.sock.recv(4)
        if len(ack) != 4 or ack[0] != 0x20 or ack[3] != 0:
            raise RuntimeError(f"broker refused the connection: {ack!r}")

    @staticmethod
    def _length(n):
        out = bytearray()
        while True:
            byte, n = n % 128, n // 128
            out.append(byte | (0x80 if n else 0))
            if not n:
                return bytes(out)

    def frame(self, topic, payload):
        t = topic.encode()
        body = struct.pack("!H", len(t)) + t + payload.encode("utf-8")
        return b"\x30" + self._length(len(body)) + body

    def publish(self, topic, payload):
        self.sock.sendall(self.frame(topic, payload))

    def close(self):
        try:
            self.sock.sendall(b"\xe0\x00")
        finally:
            self.sock.close()


def ctx_switches(pid):
    """Per thread (the status file of a process counts its main thread only)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                n = 0
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
            out[(pid, int(tid))] = n
        except OSError:
            pass
    return out


def idle_cost(pid, seconds):
    """CPU seconds and context switches per second of the whole tree over `seconds`."""
    def snap():
        cpu, ctx = {}, {}
        for p in tree(pid):
            try:
                cpu[p] = cpu_ticks(p)
                ctx.update(ctx_switches(p))
            except OSError:
                pass
        return cpu, ctx
    PROXY.hold_polls()
    time.sleep(1)   # polls in flight come back and the next ones stay open
    try:
        cpu0, ctx0 = snap()
        t0 = time.time()
        time.sleep(seconds)
        cpu1, ctx1 = snap()
    finally:
        PROXY.release_polls()
    dt = time.time() - t0
    # a process or thread that appeared meanwhile counts from zero; one that ended is lost
    cpu = sum(v - cpu0.get(p, 0) for p, v in cpu1.items()) / CLK_TCK
    ctx = sum(v - ctx0.get(k, 0) for k, v in ctx1.items())
    return {"cpu_s": cpu, "ctx_per_s": ctx / dt, "seconds": dt, "procs": len(cpu1)}


class PageProxy:
    """The pages reach the service through this forwarder, so that during the idle phase their
    test-hook poll (a request every 150 ms, absent in production where the hooks are off) can be
    held open: an idle page then costs what it would without the hooks."""

    def __init__(self, target_port):
        self.hold = threading.Event()
        self.released = threading.Event()
        proxy = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def peer_file(self):
                # MQTT.js and the stand-in for the program, for a service page in a plain browser
                name = os.path.basename(urllib.parse.urlsplit(self.path).path)
                try:
                    with open(os.path.join(ROOT, "bench", "peers", name), "rb") as f:
                        data = f.read()
                except OSError:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def forward(self):
                if self.path.startswith("/bench-peers/"):
                    self.peer_file()
                    return
                if self.path.startswith("/api/test/cmd") and proxy.hold.is_set():
                    proxy.released.wait(timeout=180)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() in ("content-type", "accept", "user-agent", "cache-control")}
                req = urllib.request.Request(f"http://127.0.0.1:{target_port}{self.path}", data=body,
                                             headers=headers, method=self.command)
                try:
                    with urllib.request.urlopen(req, timeout=30) as r:
                        status, rh, data = r.status, r.headers, r.read()
                except urllib.error.HTTPError as e:
                    status, rh, data = e.code, e.headers, e.read()
                if "benchws=" in self.path and b"<head>" in data:
                    # a service page opened by a plain browser: the stand-in for the program first
                    data = data.replace(b"<head>", b'<head><script src="/bench-peers/mqtt.min.js"></script>'
                                        b'<script src="/bench-peers/page-shim.js"></script>', 1)
                try:
                    self.send_response(status)
                    for k, v in rh.items():
                        if k.lower() not in ("content-length", "connection", "transfer-encoding", "date", "server"):
                            self.send_header(k, v)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass   # the page went away (reloaded or closed) before the answer

            do_GET = do_POST = do_DELETE = forward

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def hold_polls(self):
        self.released.clear()
        self.hold.set()

    def release_polls(self):
        self.hold.clear()
        self.released.set()


class System(otide_system.System):
    """Broker (with a websocket listener, for the browser-page peers) and service; the pages
    reach the service through the page proxy. Programs start from folders of their own, each
    with its trace file."""

    def __init__(self):
        super().__init__(BIN, WORK, LOGS, websockets=True, stdin=subprocess.DEVNULL)
        self.proxy = PageProxy(self.webport)
        global PROXY
        PROXY = self.proxy
        self.base = f"http://127.0.0.1:{self.proxy.port}/otide"
        self.main_url = f"{self.base}/main.aspx"
        self.trace = None
        self.sub = None

    # -- the program

    def start_program(self, tag, exe=None, extra_env=None, trace=True):
        """trace=False: without the trace points (as the program runs for its users), for a
        phase that reads none of them and measures the program's own cost."""
        app = os.path.join(WORK, f"app-{tag}")
        otide_system.install_program(BIN, app, exe, standin=False)
        otide_system.write_ini(os.path.join(app, "vexta.ini"), self.mqport, base=self.base, standin=False)
        self.trace = os.path.join(WORK, f"trace-{tag}.txt") if trace else None
        env = otide_system.program_env(os.path.join(WORK, f"home-{tag}"), OTIDE_TRACE=self.trace or "",
                                       **(extra_env or {}))
        env.pop("QT_QPA_PLATFORM", None)
        t0 = time.time()
        self.program = self.spawn(f"otide-{tag}", [os.path.join(app, "otide")], env=env, cwd=app)
        return t0

    def stop_program(self):
        stop_tree(self.program)
        self.program = None
        time.sleep(1)   # the bus releases the single-instance name of the dead process

    def trace_events(self, event=None):
        out = []
        if not self.trace or not os.path.exists(self.trace):
            return out
        with open(self.trace, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) < 2 or not parts[0].isdigit():
                    continue
                if event is None or parts[1] == event:
                    out.append((int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
        return out

    def log_in(self, mq):
        """Log-in packet from the main page, then wait until alerts reach the main page."""
        self.page_send("main", LOGIN)
        deadline = time.time() + 30
        while time.time() < deadline:
            mq.publish(TOPIC, "<PKT><GBN>9009</GBN><SEQ>-1</SEQ></PKT>")
            time.sleep(0.5)
            if any(e.get("fn") == "JSRecv" and e.get("page") == "main" and "<SEQ>-1</SEQ>" in e.get("text", "")
                   for e in self.page_log()):
                return
        raise TimeoutError("no alert reached the main page within 30 s of the log-in")

    # -- baseline subscriber

    def start_sub(self, name):
        path = os.path.join(WORK, f"sub-{name}.txt")
        self.sub_path = path
        self.sub = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.mqport),
                                     "-t", TOPIC, "-F", "%U %p"], stdout=open(path, "w"),
                                    stderr=subprocess.DEVNULL)
        mq = Mqtt(self.mqport)
        try:
            def seen():
                mq.publish(TOPIC, "<PKT><GBN>9009</GBN><SEQ>-2</SEQ></PKT>")
                time.sleep(0.1)
                with open(path) as f:
                    return "<SEQ>-2</SEQ>" in f.read()
            wait_for(seen, 10, what="mosquitto_sub")
        finally:
            mq.close()

    def sub_lines(self):
        out = []
        with open(self.sub_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                ts, _, payload = line.rstrip("\n").partition(" ")
                try:
                    out.append((int(round(float(ts) * 1e9)), payload))
                except ValueError:
                    pass
        return out

    def stop_sub(self):
        if self.sub:
            self.sub.terminate()
            self.sub.wait(timeout=5)
            self.sub = None

    def close(self):
        self.stop_sub()
        self.stop_procs()




class Probe:
    """bench/ui_probe in the background: round trips of calls answered on the UI thread."""

    def __init__(self, seconds, baseline=False):
        self.path = os.path.join(WORK, f"probe-{time.time_ns()}.txt")
        argv = [os.path.join(BIN, "ui_probe"), "--interval-ms", "10", "--seconds", str(seconds)]
        if baseline:
            argv.append("--baseline")
        self.proc = subprocess.Popen(argv, stdout=open(self.path, "w"),
                                     stderr=open(os.path.join(LOGS, "ui_probe.log"), "a"))

    def samples(self):
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        out = []
        with open(self.path) as f:
            for line in f:
                a = line.split()
                if len(a) == 2:
                    out.append((int(a[0]), int(a[1]) / 1e6))
        return out


def ui_baseline():
    s = Probe(2, baseline=True).samples()
    R["probe_base_ms"] = median([ms for _, ms in s])


R = {}        # results by key


PROXY = None  # the page proxy of the running system


ERR = {}      # phase -> error text


PLOTDATA = {}


RUN_AT = time.strftime("%Y-%m-%d %H:%M")


def phase(name):
    def wrap(fn):
        def run(*a, **k):
            log(f"-- {name}")
            t0 = time.time()
            try:
                fn(*a, **k)
            except Exception as e:
                ERR[name] = f"{type(e).__name__}: {e}"
                traceback.print_exc()
            log(f"   ({time.time() - t0:.0f} s)")
        return run
    return wrap


def alert(prefix, seq, ns, kind=2005):
    return (f"<PKT><GBN>{kind}</GBN><TIT>{prefix}{seq} {ns}</TIT><CON>bench</CON>"
            "<CLOSESEC>1</CLOSESEC><ANIM_TIME>1</ANIM_TIME><SOUND>OFF</SOUND></PKT>")


TIT_RE = re.compile(r"<TIT>([A-Z0-9]+-)(\d+) (\d+)</TIT>")


SEQ_RE = re.compile(r"<SEQ>(\d+)</SEQ>")


class MapWatch:
    """Map events of top-level windows on the display, each with the time it was read
    (xev on the root window, line-buffered)."""

    def __init__(self):
        self.events = []   # (ns, window id)
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("MapNotify event"):
                ns = time.time_ns()
                m = re.search(r"window (0x[0-9a-f]+)", line)
                self.events.append((ns, m.group(1) if m else "?"))

    def after(self, ns):
        return next((t for t, _ in list(self.events) if t >= ns), None)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)


def reply_sub(sysm, name, topic):
    path = os.path.join(WORK, f"reply-{name}.txt")
    proc = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(sysm.mqport),
                             "-t", topic, "-F", "%U %p"], stdout=open(path, "w"), stderr=subprocess.DEVNULL)
    return proc, path


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f]


class Chromium:
    """chromium --app on `url`, with a profile and a HOME of its own under the run's folder and
    none of its background traffic; the browser a user would pick instead of the program."""

    def __init__(self, sysm, name, url):
        self.exe = shutil.which("chromium")
        if not self.exe:
            raise RuntimeError("chromium is not installed")
        self.flags = ["--no-first-run", "--disable-background-networking", "--disable-component-update",
                      "--disable-sync", f"--user-data-dir={os.path.join(WORK, name + '-profile')}"]
        if os.geteuid() == 0:
            self.flags.append("--no-sandbox")
        self.env = dict(os.environ, HOME=os.path.join(WORK, f"home-{name}"))
        self.env.pop("QT_QPA_PLATFORM", None)
        os.makedirs(self.env["HOME"], exist_ok=True)
        self.proc = sysm.spawn(name, [self.exe, f"--app={url}", *self.flags], env=self.env)
        self.pid = self.proc.pid

    def open(self, url, until, what):
        """Another window on `url`, up once until() holds: the process started for it hands the
        window to the running browser and ends."""
        p = subprocess.Popen([self.exe, f"--app={url}", *self.flags], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        wait_for(until, 30, what=what)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass

    def stop(self):
        stop_tree(self.proc)


def alert_page_url(sysm, topic, reply):
    """The peers' alert page (bench/peers/alert-page.html) on MQTT over WebSocket: it shows each
    alert of `topic` and reports its paint on `reply`."""
    return "file://" + os.path.join(ROOT, "bench", "peers", "alert-page.html") + "?" + \
        urllib.parse.urlencode({"ws": sysm.wsport, "topic": topic, "reply": reply})


def notify_send_peer(sysm, topic):
    """dunst, and the peer: mosquitto_sub piped to one notify-send per message, as a shell
    pipeline would do it. Both processes, to be stopped by the caller."""
    env = dict(os.environ, HOME=os.path.join(WORK, "home-dunst"))
    os.makedirs(env["HOME"], exist_ok=True)
    dunst = sysm.spawn("dunst", ["dunst"], env=env)
    pipe = sysm.spawn("notify-send-pipe", ["sh", "-c",
                      f"stdbuf -oL mosquitto_sub -h 127.0.0.1 -p {sysm.mqport} -t '{topic}' -F '%p' | "
                      "while IFS= read -r line; do notify-send -t 250 Alert \"$line\"; done"], env=env)
    return dunst, pipe


def x_windows():
    """Windows on the display (every level), as xwininfo lists them."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=30).stdout
    return sum(1 for line in out.splitlines() if re.match(r"\s+0x[0-9a-f]+", line))


def find_titles(pattern):
    return otide_system.xdotool_search(pattern, visible=False)


def window_geometry(wid):
    """(x, y, width, height) of a window on the screen, as xdotool gives it."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)], capture_output=True, text=True,
                         timeout=30).stdout
    v = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def set_window_geometry(wid, geometry):
    """Asks the window manager for that place and size of the window itself (inside any frame the
    manager gives it), and waits until the window has them."""
    x, y, w, hgt = geometry
    # The manager puts its frame where it is asked: the window sits inside by the frame's edge
    # and title (the window's place within its parent).
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True, timeout=30).stdout
    rel = {k: int(v) for k, v in re.findall(r"Relative upper-left ([XY]):\s+(-?\d+)", out)}
    dx, dy = rel.get("X", 0), rel.get("Y", 0)
    subprocess.run(["xdotool", "windowsize", str(wid), str(w), str(hgt), "windowmove", str(wid), str(x - dx),
                    str(y - dy)], capture_output=True, timeout=30)
    wait_for(lambda: window_geometry(wid) == tuple(geometry), 10, what=f"window {wid} at {geometry}")


def fmt(v, unit="", nd=1):
    if v is None or (isinstance(v, float) and v != v):
        return "n/a"
    return f"{v:.{nd}f}{unit}"


def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "**missed**")
