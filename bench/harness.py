#!/usr/bin/env python3
"""Whole-program figures of the client, each against a baseline measured in the same run.

Runs under Xvfb + openbox on a private session bus (bench/run sets that up). Starts a private
mosquitto broker and the reference service (with its test hooks: pages report every host call
to /api/test/log and can be made to send packets), then the program from a fresh folder with its
own HOME and OTIDE_TRACE set, then chromium --app on the same pages. Prints a table and writes
docs/performance.md with a plot of the latency distributions.

Clocks: the publisher, the trace file (CLOCK_REALTIME ns), mosquitto_sub's %U and the pages'
Date.now() all read the same wall clock of this machine.
"""
import json
import os
import platform
import random
import re
import shutil
import signal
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

import bridge_bench
import pixels

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# Debian keeps mosquitto in /usr/sbin, which an ordinary user's PATH does not list.
for _d in ("/usr/sbin", "/sbin"):
    if _d not in os.environ.get("PATH", "").split(os.pathsep):
        os.environ["PATH"] = os.environ.get("PATH", "") + os.pathsep + _d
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
CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(msg):
    print(msg, flush=True)


# ---------------------------------------------------------------- small helpers

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_for(pred, timeout, step=0.05, what="condition"):
    end = time.time() + timeout
    last = None
    while time.time() < end:
        try:
            last = pred()
            if last:
                return last
        except Exception as e:  # not up yet
            last = e
        time.sleep(step)
    raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what} (last: {last!r})")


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


# ---------------------------------------------------------------- process trees

def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            kids.setdefault(ppid, []).append(int(d))
        except (OSError, ValueError):
            pass
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])     # utime + stime of all threads, dead ones too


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


def rollup_kb(pid):
    """Pss, the private part (USS), and the PSS of memory no file backs (heap, stacks, shared
    memory: what other programs mapping the same libraries do not move), of one process in kB."""
    out = {"Pss": 0, "Private": 0, "Anon": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    out["Pss"] = int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    out["Private"] += int(rest.split()[0])
                elif key in ("Pss_Anon", "Pss_Shmem"):
                    out["Anon"] += int(rest.split()[0])
    except OSError:
        pass
    return out


def tree_pss_mb(pid):
    """PSS of the tree in MB, its process count; USS kept in R["uss"] by the caller's key."""
    procs = tree(pid)
    r = [rollup_kb(p) for p in procs]
    tree_pss_mb.last_uss = sum(x["Private"] for x in r) / 1024.0
    return sum(x["Pss"] for x in r) / 1024.0, len(procs)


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


def stop_tree(proc, grace=5):
    if proc is None or proc.poll() is not None:
        return
    pids = tree(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)
    time.sleep(0.5)
    for p in pids[1:]:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


# ---------------------------------------------------------------- the system under test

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


class System:
    def __init__(self):
        self.procs = []
        self.mqport = free_port()
        conf = os.path.join(WORK, "mosquitto.conf")
        # a websocket listener too, for the browser-page peer (this mosquitto's websockets
        # listener ignores the address and listens on every interface; only 127.0.0.1 is used)
        self.wsport = free_port()
        with open(conf, "w") as f:
            f.write(f"listener {self.mqport} 127.0.0.1\nallow_anonymous true\n"
                    f"listener {self.wsport} 127.0.0.1\nprotocol websockets\n")
        self.mqconf = conf
        self.broker = self.spawn("broker", ["mosquitto", "-c", conf])
        wait_for(lambda: port_open(self.mqport), 10, what="broker")
        self.webport = free_port()
        self.spawn("service", [os.path.join(BIN, "otide-service"), "--port", str(self.webport),
                               "--broker-port", str(self.mqport), "--test-hooks"])
        wait_for(lambda: self.api("/api/health") is not None, 10, what="service")
        self.proxy = PageProxy(self.webport)
        self.base = f"http://127.0.0.1:{self.proxy.port}/otide"
        self.main_url = f"{self.base}/main.aspx"
        self.program = None
        self.trace = None
        self.sub = None

    def spawn(self, name, argv, env=None, cwd=None):
        out = open(os.path.join(LOGS, f"{name}.log"), "ab")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=cwd,
                             stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def api(self, path, data=None, method=None):
        req = urllib.request.Request(f"http://127.0.0.1:{self.webport}{path}",
                                     data=data.encode() if isinstance(data, str) else data,
                                     method=method or ("POST" if data is not None else "GET"))
        with urllib.request.urlopen(req, timeout=10) as r:
            body = r.read().decode("utf-8")
            return json.loads(body) if body else {}

    def page_log(self):
        return self.api("/api/test/log")["entries"]

    def clear_log(self):
        self.api("/api/test/log", method="DELETE")

    def page_send(self, page, packet):
        self.api("/api/test/send?page=" + urllib.parse.quote(page), packet)

    def loads(self, page):
        return [e for e in self.page_log() if e.get("fn") == "load" and e.get("page") == page]

    # -- the program

    def start_program(self, tag, exe=None, extra_env=None):
        app = os.path.join(WORK, f"app-{tag}")
        home = os.path.join(WORK, f"home-{tag}")
        os.makedirs(app, exist_ok=True)
        os.makedirs(home, exist_ok=True)
        shutil.copy(exe or os.path.join(BIN, "otide"), os.path.join(app, "otide"))
        with open(os.path.join(app, "vexta.ini"), "w") as f:
            f.write(f"[VEXTA]\nTIT=Orvalis\nWEBBASE={self.base}\nURL={self.main_url}\n"
                    f"MQSVR=127.0.0.1\nMQPORT={self.mqport}\n")
        self.trace = os.path.join(WORK, f"trace-{tag}.txt")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), OTIDE_TRACE=self.trace, **(extra_env or {}))
        env.pop("QT_QPA_PLATFORM", None)
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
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
        for p in reversed(self.procs):
            stop_tree(p)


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


# ---------------------------------------------------------------- measurements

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


@phase("packet operations (Google Benchmark)")
def bench_packets():
    exe = os.path.join(BIN, "packet_bench")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=" + ("0.05" if QUICK else "0.5")],
                         capture_output=True, text=True, check=True, timeout=600)
    R["packet"] = json.loads(out.stdout)["benchmarks"]


@phase("start-up: exec -> main page loaded")
def bench_startup(sysm, runs):
    """exec -> the main page loaded in its shown window: the later of the page's load report
    and the trace point after the window's show (the page may load before the window shows)."""
    times, loads, shown = [], [], []
    for i in range(runs):
        sysm.clear_log()
        t0 = sysm.start_program(f"start{i}")
        entry = wait_for(lambda: sysm.loads("main"), 60, what="main page load")[0]
        ev = wait_for(lambda: sysm.trace_events("main-window"), 30, what="main page window shown")[0]
        loads.append(entry["t"] / 1000.0 - t0)
        shown.append(ev[0] / 1e9 - t0)
        times.append(max(loads[-1], shown[-1]))
        log(f"   run {i + 1}: {times[-1]:.3f} s (loaded {loads[-1]:.3f} s, window shown {shown[-1]:.3f} s)")
        if i < runs - 1:
            sysm.stop_program()
    R["startup"], R["startup_loaded"], R["startup_shown"] = times, loads, shown


def startup_chromium(sysm, runs):
    """chromium --app exec -> the main page's load report, each start with a fresh profile."""
    exe = shutil.which("chromium")
    times = []
    for i in range(runs):
        flags = ["--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={os.path.join(WORK, f'chromium-start{i}')}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        env = dict(os.environ, HOME=os.path.join(WORK, f"home-chromium-start{i}"))
        env.pop("QT_QPA_PLATFORM", None)
        os.makedirs(env["HOME"], exist_ok=True)
        sysm.clear_log()
        t0 = time.time()
        browser = sysm.spawn(f"chromium-start{i}", [exe, f"--app={sysm.main_url}", *flags], env=env)
        try:
            entry = wait_for(lambda: sysm.loads("main"), 60, what="chromium main page")[0]
            times.append(entry["t"] / 1000.0 - t0)
            log(f"   chromium run {i + 1}: {times[-1]:.3f} s")
        finally:
            stop_tree(browser)
    R["startup_chromium_runs"] = times
    R["startup_chromium"] = median(times)


def ui_baseline():
    s = Probe(2, baseline=True).samples()
    R["probe_base_ms"] = median([ms for _, ms in s])


@phase("idle 60 s and memory (program)")
def bench_program_idle_memory(sysm, seconds):
    mq = Mqtt(sysm.mqport)
    sysm.log_in(mq)
    mq.close()
    time.sleep(3)
    R["idle_prog"] = idle_cost(sysm.program.pid, seconds)
    log(f"   idle: {R['idle_prog']}")
    R["pss_prog_1"], R["procs_prog_1"] = tree_pss_mb(sysm.program.pid)
    R["uss_prog_1"] = tree_pss_mb.last_uss
    log(f"   PSS, main page: {R['pss_prog_1']:.1f} MB in {R['procs_prog_1']} processes")
    for i in range(1, 6):
        sysm.page_send("main", f"<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>Bench W{i}</DLGTIT>"
                               "<URL>notice.aspx</URL></PKT>")
        wait_for(lambda: len(sysm.loads("notice")) >= i, 30, what=f"extra window {i}")
    R["extra_url"] = sysm.loads("notice")[0]["text"]
    time.sleep(5)
    R["pss_prog_6"], R["procs_prog_6"] = tree_pss_mb(sysm.program.pid)
    R["uss_prog_6"] = tree_pss_mb.last_uss
    log(f"   PSS, main page + 5 windows: {R['pss_prog_6']:.1f} MB in {R['procs_prog_6']} processes")


@phase("alert -> page JSRecv, idle queue")
def bench_jsrecv(sysm, count):
    mq = Mqtt(sysm.mqport)
    sysm.log_in(mq)
    sysm.clear_log()
    probe = Probe(count * 0.3 + 3)
    sent = {}
    for i in range(count):
        time.sleep(random.uniform(0.15, 0.3))   # more than one tick apart: the queue is empty
        ns = time.time_ns()
        mq.publish(TOPIC, alert("LB-", i, ns))
        sent[i] = ns
    mq.close()
    time.sleep(1.5)

    def got():
        d = {}
        for e in sysm.page_log():
            m = TIT_RE.search(e.get("text", ""))
            if e.get("fn") == "JSRecv" and e.get("page") == "main" and m and m.group(1) == "LB-":
                d.setdefault(int(m.group(2)), e["t"])
        return d
    recv = wait_for(lambda: (lambda d: d if len(d) >= count else None)(got()), 20, what="all JSRecv")
    page = [recv[i] - sent[i] / 1e6 for i in sent if i in recv]
    host = {}
    for ns, _, detail in sysm.trace_events("page_call"):
        m = TIT_RE.search(detail.replace('\\"', '"'))
        if m and m.group(1) == "LB-":
            host.setdefault(int(m.group(2)), ns)
    hostlat = [(host[i] - sent[i]) / 1e6 for i in sent if i in host]
    R["jsrecv"] = {"page_ms": page, "host_ms": hostlat, "lost": count - len(recv)}
    PLOTDATA["jsrecv"] = page
    st = probe.samples()
    R["stall_jsrecv"] = max(ms for _, ms in st) - R["probe_base_ms"] if st else float("nan")
    log(f"   page median {median(page):.1f} ms p99 {pct(page, 99):.1f} ms; "
        f"host median {median(hostlat):.1f} p99 {pct(hostlat, 99):.1f}")


@phase("alert -> notification window shown")
def bench_noti(sysm, count, rate):
    sysm.start_sub("noti")
    mq = Mqtt(sysm.mqport)
    probe = Probe(count / rate + 6)
    sent = {}
    t_next = time.time() + 0.2
    for i in range(count):
        delay = t_next - time.time()
        if delay > 0:
            time.sleep(delay)
        t_next += 1.0 / rate
        ns = time.time_ns()
        mq.publish(TOPIC, alert("LA-", i, ns))
        sent[i] = ns
    time.sleep(3)
    # the same path without a window: kind 9009 goes only to the page queues, so publish ->
    # "queued" is the subscriber's hand-over and the dispatcher alone
    hop_sent = {}
    t_next = time.time()
    for i in range(count // 3):
        delay = t_next - time.time()
        if delay > 0:
            time.sleep(delay)
        t_next += 1.0 / rate
        ns = time.time_ns()
        mq.publish(TOPIC, f"<PKT><GBN>9009</GBN><SEQ>{100000 + i}</SEQ></PKT>")
        hop_sent[100000 + i] = ns
    time.sleep(2)
    # ten at once, three times, a few seconds apart so the windows of one group have closed
    groups = []
    for g in range(3):
        group = {}
        for i in range(10):
            ns = time.time_ns()
            mq.publish(TOPIC, alert(f"G{g}-", i, ns))
            group[i] = ns
        groups.append(group)
        time.sleep(3)
    mq.close()
    time.sleep(1)
    sysm.stop_sub()

    shown = {}
    painted = {}
    for ns, ev, detail in sysm.trace_events():
        m = TIT_RE.search(f"<TIT>{detail}</TIT>")
        if not m:
            continue
        key = (m.group(1), int(m.group(2)))
        if ev == "noti-shown":
            shown.setdefault(key, ns)
        elif ev == "noti-paint":
            painted.setdefault(key, ns)
    subrecv = {}
    for ns, payload in sysm.sub_lines():
        m = TIT_RE.search(payload)
        if m:
            subrecv.setdefault((m.group(1), int(m.group(2))), ns)
    queued = {}
    for ns, _, detail in sysm.trace_events("queued"):
        m = SEQ_RE.search(detail)
        if m and int(m.group(1)) in hop_sent:
            queued.setdefault(int(m.group(1)), ns)
    hop = [(queued[i] - hop_sent[i]) / 1e6 for i in hop_sent if i in queued]
    hop_base = [(ns - hop_sent[int(m.group(1))]) / 1e6 for ns, p in sysm.sub_lines()
                for m in [SEQ_RE.search(p)] if m and int(m.group(1)) in hop_sent]
    prog = [(shown[("LA-", i)] - sent[i]) / 1e6 for i in sent if ("LA-", i) in shown]
    paint = [(painted[("LA-", i)] - sent[i]) / 1e6 for i in sent if ("LA-", i) in painted]
    base = [(subrecv[("LA-", i)] - sent[i]) / 1e6 for i in sent if ("LA-", i) in subrecv]
    worst, worst_paint = [], []
    for g, group in enumerate(groups):
        first = min(group.values())
        ends = [shown.get((f"G{g}-", i)) for i in group]
        worst.append(None if None in ends else (max(ends) - first) / 1e6)
        ends = [painted.get((f"G{g}-", i)) for i in group]
        worst_paint.append(None if None in ends else (max(ends) - first) / 1e6)
    R["noti"] = {"prog_ms": prog, "paint_ms": paint, "base_ms": base, "count": count,
                 "missing": count - len(prog), "groups_ms": worst, "groups_paint_ms": worst_paint,
                 "hop_ms": hop, "hop_base_ms": hop_base}
    PLOTDATA["noti"] = (prog, base, paint)
    st = probe.samples()
    R["stall_noti"] = max(ms for _, ms in st) - R["probe_base_ms"] if st else float("nan")
    log(f"   shown median {median(prog):.2f} ms p99 {pct(prog, 99):.2f} ms; first paint median "
        f"{median(paint) if paint else float('nan'):.2f} ms; mosquitto_sub median {median(base):.2f} ms; "
        f"groups of ten shown {worst}, painted {worst_paint}")


@phase("burst of 1000 alerts to two pages")
def bench_burst(sysm, count):
    # the notification phase left a queue on the main page; let it drain first
    def drained():   # the queue is first in, first out: the last alert sent is the last one due
        return any(e.get("fn") == "JSRecv" and e.get("page") == "main" and "<TIT>G2-9 " in e.get("text", "")
                   for e in sysm.page_log())
    try:
        wait_for(drained, 90, step=1, what="queue of the main page drained")
    except TimeoutError as e:
        log(f"   {e}")
    sysm.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>Bench 2</DLGTIT><URL>notice.aspx</URL></PKT>")
    wait_for(lambda: sysm.loads("notice"), 30, what="second page")
    time.sleep(2)
    sysm.clear_log()
    sysm.start_sub("burst")
    mq = Mqtt(sysm.mqport)
    frames = [mq.frame(TOPIC, f"<PKT><GBN>9009</GBN><SEQ>{i}</SEQ></PKT>") for i in range(count)]
    probe = Probe(25)
    time.sleep(1)
    t0 = time.time_ns()
    for f in frames:
        mq.sock.sendall(f)
    t1 = time.time_ns()
    mq.close()
    time.sleep(3)
    sysm.stop_sub()
    subr = [ns for ns, p in sysm.sub_lines() if SEQ_RE.search(p)]
    st = probe.samples()

    def per_page():
        got = {"main": set(), "notice": set()}
        for e in sysm.page_log():
            m = SEQ_RE.search(e.get("text", ""))
            if e.get("fn") == "JSRecv" and e.get("page") in got and m and int(m.group(1)) < count:
                got[e["page"]].add(int(m.group(1)))
        return got
    # one packet per page per 100 ms tick, by design: about count / 10 seconds
    end = time.time() + count * 0.1 * 1.5 + 30
    got = per_page()
    last_total, last_change = -1, time.time()
    while time.time() < end:
        got = per_page()
        total = sum(len(v) for v in got.values())
        if all(len(v) >= count for v in got.values()):
            break
        if total != last_total:
            last_total, last_change = total, time.time()
        elif time.time() - last_change > 20:
            break   # nothing more is arriving
        time.sleep(2)
    t_done = time.time_ns()
    queued = {}
    for ns, _, detail in sysm.trace_events("queued"):
        m = SEQ_RE.search(detail)
        if m and ns >= t0 and int(m.group(1)) < count:
            queued.setdefault(int(m.group(1)), ns)
    R["burst"] = {
        "publish_per_s": count / ((t1 - t0) / 1e9),
        "sub_per_s": (len(subr) - 1) / ((max(subr) - min(subr)) / 1e9) if len(subr) > 1 else float("nan"),
        "sub_got": len(subr),
        "prog_per_s": (len(queued) - 1) / ((max(queued.values()) - min(queued.values())) / 1e9)
        if len(queued) > 1 else float("nan"),
        "prog_got": len(queued),
        "lost": {p: count - len(v) for p, v in got.items()},
        "deliver_s": (t_done - t0) / 1e9,
        "stall_ms": max(ms for _, ms in st) - R["probe_base_ms"] if st else float("nan"),
    }
    PLOTDATA["probe"] = [((t - t0) / 1e9, ms) for t, ms in st]
    log(f"   {R['burst']}")


@phase("chromium --app baseline: idle and memory")
def bench_chromium(sysm, seconds):
    exe = shutil.which("chromium")
    if not exe:
        raise RuntimeError("chromium is not installed")
    profile = os.path.join(WORK, "chromium-profile")
    flags = ["--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    env = dict(os.environ, HOME=os.path.join(WORK, "home-chromium"))
    env.pop("QT_QPA_PLATFORM", None)
    os.makedirs(env["HOME"], exist_ok=True)
    sysm.clear_log()
    t0 = time.time()
    browser = sysm.spawn("chromium", [exe, f"--app={sysm.main_url}", *flags], env=env)
    try:
        entry = wait_for(lambda: sysm.loads("main"), 60, what="chromium main page")[0]
        R["startup_chromium"] = entry["t"] / 1000.0 - t0
        time.sleep(3)
        R["idle_chromium"] = idle_cost(browser.pid, seconds)
        log(f"   idle: {R['idle_chromium']}")
        R["pss_chr_1"], R["procs_chr_1"] = tree_pss_mb(browser.pid)
        R["uss_chr_1"] = tree_pss_mb.last_uss
        log(f"   PSS, main page: {R['pss_chr_1']:.1f} MB in {R['procs_chr_1']} processes")
        url = R.get("extra_url") or f"{sysm.base}notice.aspx"
        for i in range(1, 6):
            p = subprocess.Popen([exe, f"--app={url}", *flags], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            wait_for(lambda: len(sysm.loads("notice")) >= i, 30, what=f"chromium window {i}")
            try:
                p.wait(timeout=10)   # hands its window to the running browser and ends
            except subprocess.TimeoutExpired:
                pass
        time.sleep(5)
        R["pss_chr_6"], R["procs_chr_6"] = tree_pss_mb(browser.pid)
        R["uss_chr_6"] = tree_pss_mb.last_uss
        log(f"   PSS, main page + 5 windows: {R['pss_chr_6']:.1f} MB in {R['procs_chr_6']} processes")
    finally:
        stop_tree(browser)


# ---------------------------------------------------------------- the peers users would pick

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


@phase("peer: mosquitto_sub | notify-send with dunst")
def bench_peer_notify_send(sysm, count, gap_s):
    for exe in ("dunst", "notify-send", "xev"):
        if not shutil.which(exe):
            raise RuntimeError(f"{exe} is not installed")
    topic = "/WL/peer/notify"
    env = dict(os.environ, HOME=os.path.join(WORK, "home-dunst"))
    os.makedirs(env["HOME"], exist_ok=True)
    dunst = sysm.spawn("dunst", ["dunst"], env=env)
    watch = MapWatch()
    # the peer: one notify-send per message, as a shell pipeline would do it
    pipe = sysm.spawn("notify-send-pipe", ["sh", "-c",
                      f"stdbuf -oL mosquitto_sub -h 127.0.0.1 -p {sysm.mqport} -t '{topic}' -F '%p' | "
                      "while IFS= read -r line; do notify-send -t 250 Alert \"$line\"; done"], env=env)
    mq = Mqtt(sysm.mqport)
    try:
        # the pipeline is up once a message comes through to a window
        def up():
            t = time.time_ns()
            mq.publish(topic, "warm-up")
            try:
                return wait_for(lambda: watch.after(t), 2, step=0.01, what="a window")
            except TimeoutError:
                return None
        wait_for(up, 30, step=0.5, what="dunst window")
        time.sleep(1.0)
        lat = []
        for i in range(count):
            time.sleep(gap_s)   # the notification of the one before has expired and closed
            ns = time.time_ns()
            mq.publish(topic, f"<TIT>LN-{i} {ns}</TIT>")
            try:
                mapped = wait_for(lambda: watch.after(ns), 5, step=0.002, what="notification window")
                lat.append((mapped - ns) / 1e6)
            except TimeoutError:
                pass
    finally:
        mq.close()
        watch.close()
        stop_tree(pipe)
        stop_tree(dunst)
    R["peer_notify"] = {"ms": lat, "count": count}
    log(f"   notify-send: median {median(lat):.2f} ms p99 {pct(lat, 99):.2f} ms ({len(lat)}/{count})")


@phase("peer: chromium --app page over MQTT-over-WebSocket")
def bench_peer_page(sysm, count, gap_s):
    exe = shutil.which("chromium")
    if not exe:
        raise RuntimeError("chromium is not installed")
    topic, reply = "/WL/peer/page", "/WL/peer/page-reply"
    sub, path = reply_sub(sysm, "page", reply)
    page = os.path.join(ROOT, "bench", "peers", "alert-page.html")
    url = "file://" + page + "?" + urllib.parse.urlencode({"ws": sysm.wsport, "topic": topic, "reply": reply})
    profile = os.path.join(WORK, "chromium-peer-profile")
    flags = ["--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    env = dict(os.environ, HOME=os.path.join(WORK, "home-chromium-peer"))
    env.pop("QT_QPA_PLATFORM", None)
    os.makedirs(env["HOME"], exist_ok=True)
    browser = sysm.spawn("chromium-peer", [exe, f"--app={url}", *flags], env=env)
    mq = Mqtt(sysm.mqport)
    try:
        wait_for(lambda: any(line.endswith(" ready") for line in read_lines(path)), 60, what="page connected")
        time.sleep(1)
        sent = {}
        for i in range(count):
            time.sleep(gap_s)
            ns = time.time_ns()
            mq.publish(topic, f"<PKT><GBN>2005</GBN><TIT>LP-{i} {ns}</TIT></PKT>")
            sent[i] = ns

        def painted():
            d = {}
            for line in read_lines(path):
                parts = line.split(" ")
                if len(parts) >= 3 and parts[2].startswith("LP-"):
                    d[int(parts[2][3:])] = float(parts[1])
            return d if len(d) >= count else None
        try:
            got = wait_for(painted, 20, what="all pages' paints")
        except TimeoutError:
            got = {}
            for line in read_lines(path):
                parts = line.split(" ")
                if len(parts) >= 3 and parts[2].startswith("LP-"):
                    got[int(parts[2][3:])] = float(parts[1])
        lat = [got[i] - sent[i] / 1e6 for i in sent if i in got]
    finally:
        mq.close()
        stop_tree(browser)
        sub.terminate()
    R["peer_page"] = {"ms": lat, "count": count}
    log(f"   page: median {median(lat):.2f} ms p99 {pct(lat, 99):.2f} ms ({len(lat)}/{count})")


def peer_rows():
    rows = []
    n = R.get("noti")
    paint = n["paint_ms"] if n and n.get("paint_ms") else None
    shown = n["prog_ms"] if n and n.get("prog_ms") else None
    for key, name, end, ours, ours_name in (
            ("peer_notify", "9a. peer: mosquitto_sub piped to notify-send, dunst",
             "publish -> notification window mapped", shown, "window shown"),
            ("peer_page", "9b. peer: chromium --app page, MQTT over WebSocket (MQTT.js)",
             "publish -> alert painted in the page", paint, "first paint")):
        p = R.get(key)
        if not p or not p["ms"]:
            rows.append((name, ERR.get(name.split(": ", 1)[1], "not run"), "", "", "", "n/a"))
            continue
        pm, p99 = median(p["ms"]), pct(p["ms"], 99)
        if ours:
            om = median(ours)
            ratio = f"{fmt(om / pm, 'x', 2)} median, {fmt(pct(ours, 99) / p99, 'x', 2)} p99 (program / peer)"
            prog = f"notification {ours_name}: median {fmt(om, ' ms', 2)}, p99 {fmt(pct(ours, 99), ' ms', 2)}"
        else:
            ratio, prog = "n/a", "n/a"
        rows.append((name, prog, f"{end}: median {fmt(pm, ' ms', 2)}, p99 {fmt(p99, ' ms', 2)} "
                               f"(n={len(p['ms'])} of {p['count']})", ratio, "(no target)", "reported"))
    return rows


# ---------------------------------------------------------------- soak: a compressed day

SOAK_PLOT = os.path.join(ROOT, "docs", "performance-soak.png")


def x_windows():
    """Windows on the display (every level), as xwininfo lists them."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=30).stdout
    return sum(1 for line in out.splitlines() if re.match(r"\s+0x[0-9a-f]+", line))


def find_titles(pattern):
    r = subprocess.run(["xdotool", "search", "--name", pattern], capture_output=True, text=True, timeout=30)
    return r.stdout.split()


def soak_caught_up(sysm, timeout):
    """Seconds until a marker alert published now reaches the main page's JSRecv. The queue is
    first in, first out, so that is how far the page is behind; None if it is not there within
    `timeout` (the page is still draining a backlog)."""
    mq = Mqtt(sysm.mqport)
    try:
        tag = f"<SEQ>M{time.time_ns()}</SEQ>"
        t = time.time()
        mq.publish(TOPIC, f"<PKT><GBN>9009</GBN>{tag}</PKT>")
        end = t + timeout
        while time.time() < end:
            if any(e.get("fn") == "JSRecv" and e.get("page") == "main" and tag in e.get("text", "")
                   for e in sysm.page_log()):
                return time.time() - t
            time.sleep(0.25)
        return None
    finally:
        mq.close()


def soak_rest(sysm, seconds, t0):
    """The program left alone for `seconds`, its page's test-hook poll held open (as idle as
    without the hooks); threads and fds of each process every 10 s meanwhile. The poll stays
    held for the caller's sample."""
    PROXY.hold_polls()
    out = []
    end = time.time() + seconds
    while True:
        per = {}
        for p in tree(sysm.program.pid):
            try:
                r = rollup_kb(p)
                per[p] = (len(os.listdir(f"/proc/{p}/task")), len(os.listdir(f"/proc/{p}/fd")),
                          round(r["Private"] / 1024.0, 1), round(r["Pss"] / 1024.0, 1))
            except OSError:
                pass
        out.append((time.time() - t0, sum(v[0] for v in per.values()), sum(v[1] for v in per.values()),
                    sum(v[2] for v in per.values()), sum(v[3] for v in per.values())))
        log(f"   resting: {out[-1][1]} threads, {out[-1][2]} fds, {out[-1][3]:.0f} MB private, {out[-1][4]:.0f} MB PSS; "
            f"(threads, fds, private MB, PSS MB) by process {per}")
        left = end - time.time()
        if left <= 0:
            return out
        time.sleep(min(10, left))


def fd_kinds(pid):
    """Open descriptors of a process by kind (socket, pipe, anon_inode:..., or the file)."""
    out = {}
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                k = re.sub(r":\[\d+\]$", "", os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                continue
            k = re.sub(r"\d+", "N", k) if k.startswith("/") else k
            out[k] = out.get(k, 0) + 1
    except OSError:
        pass
    return out


# BENCH_SOAK_SMAPS=1: each rest sample also keeps every process's PSS by mapping (for finding what grew)
SOAK_SMAPS = os.environ.get("BENCH_SOAK_SMAPS") == "1"


def smaps_by_name(pid, path):
    """PSS and private kB of a process by mapping name ([heap], anonymous, a library...)."""
    out, name = {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if not head:
                    continue
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    name = head[5] if len(head) > 5 else "[anon]"
                    name = re.sub(r"\d+", "N", name) if name.startswith("/dev/shm") or name.startswith("/memfd") else name
                    out.setdefault(name, [0, 0])
                elif head[0] == "Pss:":
                    out[name][0] += int(head[1])
                elif head[0] in ("Private_Clean:", "Private_Dirty:"):
                    out[name][1] += int(head[1])
    except OSError:
        return
    with open(path, "w") as f:
        json.dump(out, f)


def soak_sample(sysm, label, t0, behind=None, quiet=False):
    procs = tree(sysm.program.pid)
    pss = priv = anon = 0
    fds = threads = 0
    for p in procs:
        r = rollup_kb(p)
        pss += r["Pss"]
        priv += r["Private"]
        anon += r["Anon"]
        try:
            fds += len(os.listdir(f"/proc/{p}/fd"))
            threads += len(os.listdir(f"/proc/{p}/task"))
        except OSError:
            pass
    per, fdk = {}, {}
    for p in procs:
        try:
            with open(f"/proc/{p}/cmdline", "rb") as f:
                m = re.search(rb"--type=([a-z-]+)", f.read())
            kind = m.group(1).decode() if m else os.path.basename(os.readlink(f"/proc/{p}/exe"))
        except OSError:
            continue
        try:
            nthreads = len(os.listdir(f"/proc/{p}/task"))
            nfds = len(os.listdir(f"/proc/{p}/fd"))
        except OSError:
            nthreads = nfds = 0
        per[f"{p}:{kind}"] = (round(rollup_kb(p)["Private"] / 1024.0, 1), nthreads, nfds)
        if not quiet:
            fdk[f"{p}:{kind}"] = fd_kinds(p)
            if SOAK_SMAPS:
                smaps_by_name(p, os.path.join(LOGS, f"smaps-{re.sub(r'[^a-z0-9]+', '-', label)}-{p}-{kind}.json"))
    names = {}
    for p in procs:
        try:
            for tid in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{tid}/comm") as f:
                    name = f.read().strip()
                names[name] = names.get(name, 0) + 1
        except OSError:
            pass
    row = {"label": label, "t": time.time() - t0, "thread_names": names, "pss": pss / 1024.0, "priv": priv / 1024.0,
           "anon": anon / 1024.0, "fds": fds,
           "threads": threads, "windows": x_windows(), "procs": len(procs), "behind": behind, "per_process": per,
           "fd_kinds": fdk}
    if quiet:
        return row
    log(f"   {label}: {row['pss']:.0f} MB PSS, {row['priv']:.0f} MB private, {row['anon']:.0f} MB PSS not file-backed, {fds} fds, {threads} threads, "
        f"{row['windows']} windows, {row['procs']} processes, main page behind {behind} s; "
        f"(private MB, threads, fds) by process {per}")
    return row


class SoakSampler(threading.Thread):
    """Samples the tree every `every` s while the work runs. A single sample catches whatever
    windows and heap the moment holds; the table takes each 10 % segment's median and the
    trend is fitted to all samples of the last half."""

    def __init__(self, sysm, t0, every):
        super().__init__(daemon=True)
        self.sysm, self.t0, self.every = sysm, t0, every
        self.stop = threading.Event()
        self.rows = []

    def run(self):
        while not self.stop.is_set():
            try:
                self.rows.append(soak_sample(self.sysm, "", self.t0, quiet=True))
            except Exception as e:   # a process that ended between listing and reading
                log(f"   soak sample: {e}")
            self.stop.wait(self.every)


SOAK_KEYS = ("pss", "anon", "priv", "fds", "threads", "windows", "procs")


def soak_segment(rows, label, t_from, t_to):
    """Median of each figure over the samples taken in [t_from, t_to]."""
    part = [x for x in rows if t_from <= x["t"] <= t_to] or rows[-1:]
    out = {"label": label, "t": t_to, "n": len(part), "thread_names": part[-1]["thread_names"],
           "per_process": part[-1]["per_process"]}
    for k in SOAK_KEYS:
        v = sorted(x[k] for x in part)
        out[k] = v[len(v) // 2]
    log(f"   {label}: median of {len(part)} samples: " + ", ".join(f"{k} {out[k]:.1f}" for k in SOAK_KEYS))
    return out


class SoakAlerts(threading.Thread):
    """Publishes `count` alerts at `rate` per second, half kind 2005 (a notification window
    each, closing after a second), half page-only kind 9009; the broker restarts every
    `restart_every` alerts (the publisher reconnects, the program's subscriber must too)."""

    def __init__(self, sysm, start, count, rate, restart_every):
        super().__init__(daemon=True)
        self.sysm, self.start_at, self.count, self.rate, self.restart_every = sysm, start, count, rate, restart_every
        self.error = None
        self.restarts = 0

    def run(self):
        try:
            mq = Mqtt(self.sysm.mqport)
            t_next = time.time()
            for k in range(self.start_at, self.start_at + self.count):
                if k and k % self.restart_every == 0:
                    mq.close()
                    restart_broker(self.sysm)
                    self.restarts += 1
                    mq = Mqtt(self.sysm.mqport)
                    t_next = time.time()
                delay = t_next - time.time()
                if delay > 0:
                    time.sleep(delay)
                t_next += 1.0 / self.rate
                if k % 2:
                    mq.publish(TOPIC, f"<PKT><GBN>9009</GBN><SEQ>{k}</SEQ><MSG>soak page-only alert</MSG></PKT>")
                else:
                    mq.publish(TOPIC, alert("SK-", k, time.time_ns()))
            mq.close()
        except Exception as e:   # reported by the phase
            self.error = e


def restart_broker(sysm):
    stop_tree(sysm.broker, grace=5)
    wait_for(lambda: not port_open(sysm.mqport), 10, what="broker stopped")
    sysm.broker = sysm.spawn("broker", ["mosquitto", "-c", sysm.mqconf])
    wait_for(lambda: port_open(sysm.mqport), 10, what="broker restarted")
    # the program's subscriber is back once a marker reaches a page queue
    mq = Mqtt(sysm.mqport)
    try:
        marker = f"<PKT><GBN>9009</GBN><SEQ>R{time.time_ns()}</SEQ></PKT>"
        tag = marker[marker.index("<SEQ>"):marker.index("</PKT>")]

        def back():
            mq.publish(TOPIC, marker)
            time.sleep(0.25)
            return any(tag in d for _, _, d in sysm.trace_events("queued"))
        wait_for(back, 60, step=0.25, what="the program's subscriber after a broker restart")
    finally:
        mq.close()


def soak_chat_cycle(sysm, n):
    title = f"SoakChat{n % 3}"
    sysm.clear_log()
    sysm.page_send("main", f"<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>{title}</DLGTIT>"
                           "<URL>chat.aspx</URL></PKT>")
    wait_for(lambda: sysm.loads("chat"), 30, step=0.05, what="chat page")
    sysm.page_send("chat", f"<PKT><GBN>9000</GBN><CMD>20</CMD><TP>4</TP><URL>chatside.aspx?title={title},s</URL></PKT>")
    wait_for(lambda: sysm.loads("chatside"), 30, step=0.05, what="side page")
    sysm.page_send("chat", "<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>")
    wait_for(lambda: not find_titles(f"^{title}"), 30, step=0.1, what="chat and side window closed")


def soak_popup(sysm, n):
    sysm.page_send("main", f"<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>SoakPop{n}</DLGTIT>"
                           "<URL>popup.aspx?tit=soak&con=pop</URL><CLOSESEC>1</CLOSESEC></PKT>")


def soak_reload(sysm):
    sysm.clear_log()
    sysm.page_send("main", "<PKT><GBN>9000</GBN><CMD>51</CMD></PKT>")
    wait_for(lambda: sysm.loads("main"), 30, step=0.05, what="main page reloaded")


# Every alert is queued for every page and a page takes one per 100 ms, so a day's alerts come
# below that pace: faster, the main page's queue grows for as long as the work lasts and the
# samples measure that backlog, not the program.
SOAK_RATE = 9.5


@phase("soak: a compressed day")
def bench_soak(sysm, scale, rest_s):
    n_alerts, n_chat = int(20000 * scale), int(300 * scale)
    n_pop, n_reload, restart_every = int(100 * scale), int(50 * scale), int(2000 * scale)
    rate = SOAK_RATE
    sysm.clear_log()
    sysm.start_program("soak")
    wait_for(lambda: sysm.loads("main"), 60, what="main page load")
    mq = Mqtt(sysm.mqport)
    sysm.log_in(mq)
    mq.close()
    t0 = time.time()
    # the start, the level after one of everything and the end are each taken after the same
    # rest, so that what the engine lets go of by itself when idle counts alike in all three
    rests = {"start": soak_rest(sysm, rest_s, t0)}
    samples = [soak_sample(sysm, "start", t0)]
    PROXY.release_polls()
    # one of everything, the alerts last: the page the level is taken from has handled some, as
    # the page at the end has (a reload starts the page afresh)
    soak_reload(sysm)
    soak_chat_cycle(sysm, 0)
    soak_popup(sysm, 0)
    first = SoakAlerts(sysm, 0, 20, rate, 10 ** 9)
    first.start()
    first.join()
    soak_caught_up(sysm, 120)
    rests["one"] = soak_rest(sysm, rest_s, t0)
    samples.append(soak_sample(sysm, "after one of each", t0))
    PROXY.release_polls()
    # the rest of the first cycle: one main-page reload's share of the day (a fiftieth: 400
    # alerts, 6 chat cycles, 2 pop-ups), so that the level is that of the page and the program
    # at work, as the end's is (the page keeps its last 200 packets on show, for one)
    c_alerts, c_chat, c_pop = min(400, n_alerts // 5), min(6, max(1, n_chat // 5)), min(2, max(1, n_pop // 5))
    first = SoakAlerts(sysm, 20, c_alerts - 20, rate, 10 ** 9)
    first.start()
    for i in range(1, c_chat):
        soak_chat_cycle(sysm, i)
        if i < c_pop:
            soak_popup(sysm, i)
        time.sleep(max(0.0, (c_alerts - 20) / rate / c_chat - 2))
    first.join()
    soak_caught_up(sysm, 120)
    rests["first"] = soak_rest(sysm, rest_s, t0)
    samples.append(soak_sample(sysm, "after first cycle", t0))
    PROXY.release_polls()
    done = {"alerts": c_alerts, "chat": c_chat, "popup": c_pop, "reload": 1, "restarts": 0}
    sampler = SoakSampler(sysm, t0, 2.0 if QUICK else 5.0)
    sampler.start()
    for seg in range(1, 11):
        alerts = SoakAlerts(sysm, done["alerts"], (n_alerts - c_alerts) // 10, rate, restart_every)
        seg_t0, seg_s = time.time(), alerts.count / rate
        alerts.start()
        # this segment's share of each kind of work, spread evenly over it
        jobs = []
        for kind, total in (("chat", n_chat), ("popup", n_pop), ("reload", n_reload)):
            k = round(total * seg / 10) - done[kind]
            jobs += [((i + 0.5) / k, kind) for i in range(max(k, 0))]
        for at, kind in sorted(jobs):
            delay = seg_t0 + at * seg_s - time.time()
            if delay > 0:
                time.sleep(delay)
            if kind == "chat":
                soak_chat_cycle(sysm, done["chat"])
            elif kind == "popup":
                soak_popup(sysm, done["popup"])
            else:
                soak_reload(sysm)
            done[kind] += 1
        alerts.join()
        if alerts.error:
            raise alerts.error
        done["alerts"] += alerts.count
        done["restarts"] += alerts.restarts
        row = soak_segment(sampler.rows, f"{seg * 10} %", seg_t0 - t0, time.time() - t0)
        # how far behind the main page is (a marker's way through its queue)
        row["behind"] = soak_caught_up(sysm, 30 if seg < 10 else 900)
        log(f"   main page took a marker {row['behind']} s after its publish")
        row["seg_from"] = seg_t0 - t0
        samples.append(row)
    sampler.stop.set()
    sampler.join()
    work_end = time.time()
    drained = samples[-1]["behind"]
    if drained is None:   # still draining: wait for it, so the rest is idle
        drained = soak_caught_up(sysm, 1800)
    rests["end"] = soak_rest(sysm, rest_s, t0)
    samples.append(soak_sample(sysm, f"end (+{rest_s:.0f} s)", t0))
    PROXY.release_polls()
    R["soak"] = {"samples": samples, "series": sampler.rows, "done": done, "work_s": work_end - t0,
                 "rest_s": rest_s, "rate": rate, "rests": rests, "drained_s": drained}
    with open(os.path.join(LOGS, "soak.json"), "w") as f:
        json.dump(R["soak"], f, indent=1)
    sysm.stop_program()


def soak_trend(sk, key, every=False):
    """Least-squares rise over the last half of the work (the samples from the start of the
    60 % segment on), as a fraction of their mean. Only the samples where the tree had the
    processes of the start (no chat or side window open at that moment), so that the fit follows
    what stays rather than how often a sample met a window's renderer; every=True takes all."""
    seg6 = [x for x in sk["samples"] if x["label"] == "60 %"]
    if not seg6:
        return float("nan")
    procs = sk["samples"][0]["procs"]
    half = [x for x in sk["series"] if seg6[0]["seg_from"] <= x["t"] <= sk["work_s"]
            and (every or x["procs"] == procs)]
    if len(half) < 3:
        return float("nan")
    ts = [x["t"] for x in half]
    vs = [x[key] for x in half]
    mt, mv = sum(ts) / len(ts), sum(vs) / len(vs)
    slope = sum((t - mt) * (v - mv) for t, v in zip(ts, vs)) / sum((t - mt) ** 2 for t in ts)
    return slope * (ts[-1] - ts[0]) / mv


def soak_rows():
    sk = R.get("soak")
    if not sk:
        return [("10. soak: a compressed day", ERR.get("soak: a compressed day", "not run"), "", "", "", "n/a")]
    sm = sk["samples"]
    at = {x["label"]: x for x in sm}
    start, first, end = sm[0], at["after first cycle"], sm[-1]
    one = at.get("after one of each", first)
    rise = end["pss"] / first["pss"] - 1
    trend = soak_trend(sk, "pss")
    back = all(end[k] <= start[k] for k in ("fds", "threads", "windows"))
    ok = rise <= 0.05 and trend <= 0.01 and back
    d = sk["done"]
    behind = [x["behind"] for x in sm if x["label"].endswith("%")]
    most = "n/a" if any(b is None for b in behind) else f"{max(behind):.1f} s"
    return [("10. soak: a compressed day",
             f"{d['alerts']} alerts at {sk['rate']:g}/s, {d['chat']} chat + side window cycles, {d['popup']} pop-ups, "
             f"{d['reload']} main-page reloads, {d['restarts']} broker restarts in {sk['work_s']:.0f} s "
             f"(main page at most {most} behind at a sample); "
             f"PSS after the first cycle {first['pss']:.0f} MB, {sk['rest_s']:.0f} s after the work {end['pss']:.0f} MB "
             f"({rise * 100:+.1f} %; against the level after only one of each kind of work, {one['pss']:.0f} MB: "
             f"{(end['pss'] / one['pss'] - 1) * 100:+.1f} %), trend over the last half {trend * 100:+.1f} % (not file-backed "
             f"{soak_trend(sk, 'anon') * 100:+.1f} %, private {soak_trend(sk, 'priv') * 100:+.1f} %; "
             f"samples with a chat window open too: {soak_trend(sk, 'pss', every=True) * 100:+.1f} %); "
             f"fds {start['fds']} -> {end['fds']}, threads {start['threads']} -> {end['threads']}, "
             f"windows {start['windows']} -> {end['windows']}",
             "its own level after the first cycle, and its start counts",
             f"{end['pss'] / first['pss']:.3f}x PSS", "PSS <= +5 % and no upward trend (<= +1 % over the last half); "
             "fds, threads, windows not above the start", verdict(ok))]


def soak_doc(have_plot):
    sk = R.get("soak")
    if not sk:
        return []
    every = sk["series"][1]["t"] - sk["series"][0]["t"] if len(sk["series"]) > 1 else float("nan")
    L = ["## Soak: a compressed day", "",
         f"The program with its main page, logged in, through the work below, alerts at {sk['rate']:g} a second:",
         "every alert is queued for every page and a page takes one per 100 ms, so faster than that the",
         "main page's queue would grow for as long as the work lasts. The whole process tree (its Qt",
         "WebEngine helpers included) is sampled at the start, after one of each kind of work (a reload,",
         "a chat cycle, a pop-up and 20 alerts), after the first cycle (the rest of one reload's share of",
         "the day: 400 alerts, 6 chat cycles and 2 pop-ups in all, so that the page and the program are at",
         "work as they are at the end; the main page keeps its last 200 packets on show, for one), and",
         f"{sk['rest_s']:.0f} s after the work, each after {sk['rest_s']:.0f} s left alone with the page's test-hook",
         f"poll held open (as idle as without the hooks); during the work every {every:.0f} s, and each 10 % row is",
         "the median of its segment's samples (a single sample catches whatever notification windows",
         "and unreturned heap the moment holds). \"Not file-backed\" is the PSS of heap, stacks and",
         "shared memory, which other programs mapping the same libraries do not move. \"Behind\" is how",
         "long a marker alert published at the end of the segment took to reach the main page's JSRecv",
         "(the queue is first in, first out).",
         "", "| Sample | s | PSS MB | not file-backed MB | private MB | fds | threads | X windows | processes | behind s |",
         "|---|---|---|---|---|---|---|---|---|---|"]
    for x in sk["samples"]:
        b = x.get("behind")
        bs = "-" if b is None and not x["label"].endswith("%") else ("> 30" if b is None else f"{b:.1f}")
        L.append(f"| {x['label']} | {x['t']:.0f} | {x['pss']:.1f} | {x['anon']:.1f} | {x['priv']:.1f} | {x['fds']} | "
                 f"{x['threads']} | {x['windows']} | {x['procs']} | {bs} |")
    L.append("")
    a, b = sk["samples"][0]["thread_names"], sk["samples"][-1]["thread_names"]
    diff = {k: b.get(k, 0) - a.get(k, 0) for k in set(a) | set(b) if b.get(k, 0) != a.get(k, 0)}
    L += ["Threads at the end against the start, by name: " +
          (", ".join(f"{k} {v:+d}" for k, v in sorted(diff.items())) if diff else "none differ") + ".", ""]
    pa, pb = sk["samples"][0]["per_process"], sk["samples"][-1]["per_process"]
    L += ["By process, start -> end (private MB, threads, fds): " +
          "; ".join(f"{k.split(':', 1)[1]} {pa[k][0]:.0f} -> {pb[k][0]:.0f} MB, {pa[k][1]} -> {pb[k][1]}, "
                    f"{pa[k][2]} -> {pb[k][2]}" if k in pa and k in pb else
                    (f"{k.split(':', 1)[1]} gone" if k in pa else f"{k.split(':', 1)[1]} new")
                    for k in sorted(set(pa) | set(pb))) + ".", ""]
    fa, fb = sk["samples"][0]["fd_kinds"], sk["samples"][-1]["fd_kinds"]

    def plain(kinds):   # the run's folder and the engine's random shared-memory names left out
        out = {}
        for f, n in kinds.items():
            f = re.sub(r"^/tmp/otide-bench-[^/]+/", "", f)
            f = re.sub(r"\.org\.chromium\.Chromium\.\w+", ".org.chromium.Chromium.*", f)
            out[f] = out.get(f, 0) + n
        return out
    moved = []
    for k in sorted(set(fa) | set(fb)):
        da, db = plain(fa.get(k, {})), plain(fb.get(k, {}))
        for f in sorted(set(da) | set(db)):
            if da.get(f, 0) != db.get(f, 0):
                moved.append(f"{k.split(':', 1)[1]} {f} {db.get(f, 0) - da.get(f, 0):+d}")
    L += ["Descriptors at the end against the start, by kind: " + ("; ".join(moved) if moved else "none differ") + ".", ""]
    if have_plot:
        L += ["![Soak](performance-soak.png)", ""]
    return L


def soak_plot():
    sk = R.get("soak")
    if not sk:
        return False
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    sm, se = sk["samples"], sk["series"]
    point = [x for x in sm if not x["label"].endswith("%")]
    t, tp = [x["t"] for x in se], [x["t"] for x in point]
    fig, axes = plt.subplots(1, 3, figsize=(15, 4))
    for key, style, name in (("pss", "C0", "PSS"), ("anon", "C1", "PSS not file-backed"), ("priv", "C2", "private")):
        axes[0].plot(t, [x[key] for x in se], color=style, lw=0.8, label=name)
        axes[0].plot(tp, [x[key] for x in point], "o", color=style)
    axes[0].set_ylabel("MB")
    axes[0].set_title("memory of the process tree (dots: after a rest)")
    for key, style, name in (("fds", "C0", "open fds"), ("threads", "C1", "threads")):
        axes[1].plot(t, [x[key] for x in se], color=style, lw=0.8, label=name)
        axes[1].plot(tp, [x[key] for x in point], "o", color=style)
    for r in sk["rests"].values():
        axes[1].plot([x[0] for x in r], [x[1] for x in r], ".", color="C1", ms=3)
        axes[1].plot([x[0] for x in r], [x[2] for x in r], ".", color="C0", ms=3)
    axes[1].set_title("descriptors and threads (small dots: resting)")
    axes[2].plot(t, [x["windows"] for x in se], color="C0", lw=0.8, label="X windows")
    axes[2].plot(tp, [x["windows"] for x in point], "o", color="C0")
    axes[2].set_title("X windows on the display")
    for ax in axes:
        ax.axvline(sk["work_s"], color="grey", lw=0.8, ls=":")
        ax.set_xlabel("seconds (dotted: work ends)")
        ax.legend(loc="best")
    fig.tight_layout()
    fig.savefig(SOAK_PLOT, dpi=100)
    return True


# ---------------------------------------------------------------- report

def fmt(v, unit="", nd=1):
    if v is None or (isinstance(v, float) and v != v):
        return "n/a"
    return f"{v:.{nd}f}{unit}"


def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "**missed**")


def build_rows():
    rows = []
    n = R.get("noti")
    if n and n["prog_ms"] and n["base_ms"]:
        pm, bm, p99 = median(n["prog_ms"]), median(n["base_ms"]), pct(n["prog_ms"], 99)
        rows.append(("1. alert publish -> notification shown",
                     f"median {fmt(pm, ' ms', 2)}, p99 {fmt(p99, ' ms', 2)} (n={len(n['prog_ms'])}, "
                     f"missing {n['missing']}); 10 at once: all shown within "
                     f"{', '.join(fmt(g, ' ms', 0) for g in n['groups_ms'])}; "
                     f"same path without a window (kind 9009 -> queued for the page): median "
                     f"{fmt(median(n['hop_ms']), ' ms', 2)}, p99 {fmt(pct(n['hop_ms'], 99), ' ms', 2)} "
                     f"(mosquitto_sub {fmt(median(n['hop_base_ms']), ' ms', 2)})",
                     f"mosquitto_sub median {fmt(bm, ' ms', 2)}, p99 {fmt(pct(n['base_ms'], 99), ' ms', 2)}",
                     f"+{fmt(pm - bm, ' ms', 2)} median ({fmt(pm / bm, 'x', 1)})",
                     "median <= mosquitto_sub + 1 ms", verdict(pm - bm <= 1)))
        paint = n["paint_ms"]
        gp = n.get("groups_paint_ms") or [None]
        gworst = None if None in gp else max(gp)
        if paint:
            fm, f99 = median(paint), pct(paint, 99)
            ok = fm - bm <= 4 and f99 <= 10 and gworst is not None and gworst <= 100
            rows.append(("1b. alert publish -> notification first paint",
                         f"median {fmt(fm, ' ms', 2)}, p99 {fmt(f99, ' ms', 2)} (n={len(paint)}); 10 at once: all "
                         f"painted within {', '.join(fmt(g, ' ms', 0) for g in gp)}",
                         f"mosquitto_sub median {fmt(bm, ' ms', 2)}",
                         f"+{fmt(fm - bm, ' ms', 2)} median",
                         "median <= mosquitto_sub + 4 ms; p99 <= 10 ms; 10 at once all painted <= 100 ms",
                         verdict(ok)))
    else:
        rows.append(("1. alert publish -> notification shown", ERR.get("alert -> notification window shown", "not run"),
                     "", "", "", "n/a"))
    j = R.get("jsrecv")
    if j and j["page_ms"]:
        p99 = pct(j["page_ms"], 99)
        rows.append(("2. alert publish -> page JSRecv, idle queue",
                     f"median {fmt(median(j['page_ms']), ' ms')}, p99 {fmt(p99, ' ms')} (n={len(j['page_ms'])}, "
                     f"lost {j['lost']}); host call median {fmt(median(j['host_ms']), ' ms')}, "
                     f"p99 {fmt(pct(j['host_ms'], 99), ' ms')}",
                     "100 ms delivery tick (uniform wait: median 50 ms, p99 99 ms)",
                     f"{fmt(p99 / 100.0, 'x', 2)} of the tick at p99",
                     "p99 <= 110 ms", verdict(p99 <= 110)))
    else:
        rows.append(("2. alert publish -> page JSRecv, idle queue", ERR.get("alert -> page JSRecv, idle queue", "not run"),
                     "", "", "", "n/a"))
    b = R.get("burst")
    if b:
        lost = b["lost"]
        ok = all(v == 0 for v in lost.values()) and b["stall_ms"] <= 50
        rows.append(("3. burst of 1000 kind-9009 alerts",
                     f"program took {fmt(b['prog_per_s'], '/s', 0)} ({b['prog_got']} received); lost: "
                     f"main {lost['main']}, second page {lost['notice']} (all delivered after {fmt(b['deliver_s'], ' s', 0)}); "
                     f"longest UI-thread stall {fmt(b['stall_ms'], ' ms')}",
                     f"mosquitto_sub {fmt(b['sub_per_s'], '/s', 0)} ({b['sub_got']} received); "
                     f"published at {fmt(b['publish_per_s'], '/s', 0)}",
                     f"{fmt(b['prog_per_s'] / b['sub_per_s'], 'x', 2)} of mosquitto_sub's rate",
                     "0 lost per page; stall <= 50 ms", verdict(ok)))
    else:
        rows.append(("3. burst of 1000 kind-9009 alerts", ERR.get("burst of 1000 alerts to two pages", "not run"),
                     "", "", "", "n/a"))
    ip, ic = R.get("idle_prog"), R.get("idle_chromium")
    if ip and ic:
        ratio = ip["cpu_s"] / ic["cpu_s"] if ic["cpu_s"] > 0 else float("nan")
        rows.append((f"4. idle {ip['seconds']:.0f} s, main page, broker connected",
                     f"{fmt(ip['cpu_s'], ' CPU s', 2)}, {fmt(ip['ctx_per_s'], ' ctx switches/s', 0)} ({ip['procs']} processes)",
                     f"chromium --app: {fmt(ic['cpu_s'], ' CPU s', 2)}, {fmt(ic['ctx_per_s'], ' ctx switches/s', 0)} "
                     f"({ic['procs']} processes)",
                     f"{fmt(ratio, 'x', 2)} CPU, {fmt(ip['ctx_per_s'] / ic['ctx_per_s'], 'x', 2)} switches",
                     "<= 1.0x CPU", verdict(ratio <= 1.0)))
    else:
        rows.append(("4. idle 60 s", "; ".join(v for k, v in ERR.items() if "idle" in k) or "not run",
                     "", "", "", "n/a"))
    if all(k in R for k in ("pss_prog_1", "pss_prog_6", "pss_chr_1", "pss_chr_6")):
        p1, p6, c1, c6 = R["pss_prog_1"], R["pss_prog_6"], R["pss_chr_1"], R["pss_chr_6"]
        per_p, per_c = (p6 - p1) / 5, (c6 - c1) / 5
        ok = p1 <= c1 and p6 <= c6 and per_p - per_c <= 30
        rows.append(("5. memory, total PSS",
                     f"main page {fmt(p1, ' MB', 0)}; + 5 windows {fmt(p6, ' MB', 0)} "
                     f"({fmt(per_p, ' MB', 1)} per window)",
                     f"chromium --app: {fmt(c1, ' MB', 0)}; + 5 windows {fmt(c6, ' MB', 0)} "
                     f"({fmt(per_c, ' MB', 1)} per window)",
                     f"{fmt(p1 / c1, 'x', 2)} / {fmt(p6 / c6, 'x', 2)}; per window {fmt(per_p - per_c, ' MB', 1)} beyond the page",
                     "<= 1.0x; each extra window <= 30 MB beyond its page", verdict(ok)))
        if all(k in R for k in ("uss_prog_1", "uss_prog_6", "uss_chr_1", "uss_chr_6")):
            u1, u6, v1, v6 = R["uss_prog_1"], R["uss_prog_6"], R["uss_chr_1"], R["uss_chr_6"]
            rows.append(("5b. memory, private (USS), for reference",
                         f"main page {fmt(u1, ' MB', 0)}; + 5 windows {fmt(u6, ' MB', 0)} "
                         f"({fmt((u6 - u1) / 5, ' MB', 1)} per window)",
                         f"chromium --app: {fmt(v1, ' MB', 0)}; + 5 windows {fmt(v6, ' MB', 0)} "
                         f"({fmt((v6 - v1) / 5, ' MB', 1)} per window)",
                         f"{fmt(u1 / v1, 'x', 2)} / {fmt(u6 / v6, 'x', 2)}",
                         "(no target: PSS depends on other processes mapping the same libraries)", "reported"))
    else:
        rows.append(("5. memory, total PSS", "; ".join(v for k, v in ERR.items() if "memory" in k) or "not run",
                     "", "", "", "n/a"))
    s = R.get("startup")
    if s:
        m = median(s)
        extra = ""
        if R.get("startup_loaded"):
            extra = (f"; page loaded median {fmt(median(R['startup_loaded']), ' s', 2)}, window shown "
                     f"median {fmt(median(R['startup_shown']), ' s', 2)}")
        rows.append(("6. start-up: exec -> main page loaded in its shown window",
                     f"median {fmt(m, ' s', 2)} of {len(s)} starts ({', '.join(fmt(x, '', 2) for x in s)}){extra}",
                     f"1 s start delay of the design; chromium --app exec -> load {fmt(R.get('startup_chromium'), ' s', 2)}",
                     f"+{fmt(m - 1.0, ' s', 2)}", "<= +0.25 s", verdict(m - 1.0 <= 0.25)))
    else:
        rows.append(("6. start-up", ERR.get("start-up: exec -> main page loaded", "not run"), "", "", "", "n/a"))
    pk = R.get("packet")
    if pk:
        by = {b["name"]: b for b in pk}
        parts = []
        for op in ("GetValue", "SetValue", "GetScriptText", "ToAnsi"):
            parts.append(f"{op} {fmt(by[f'BM_{op}/0']['real_time'], ' ns', 0)} / "
                         f"{fmt(by[f'BM_{op}/1']['real_time'] / 1000, ' µs', 1)}")
        copy = by["BM_CopyText/1"]["real_time"]
        x = {op: by[f"BM_{op}/1"]["real_time"] / copy for op in ("SetValue", "GetScriptText", "ToAnsi")}
        rows.append(("7. packet operations, 200 B / 20 KB", "; ".join(parts),
                     f"plain text copy {fmt(by['BM_CopyText/0']['real_time'], ' ns', 0)} / "
                     f"{fmt(copy / 1000, ' µs', 2)}",
                     "at 20 KB: " + ", ".join(f"{op} {v:.1f}x" for op, v in x.items()) + " (table below)",
                     "SetValue, GetScriptText, ToAnsi <= 10x the copy at 20 KB",
                     verdict(all(v <= 10 for v in x.values()))))
    rows += peer_rows()
    rows += soak_rows()
    rows += bridge_bench.rows(sys.modules[__name__])
    return merge_probe_rows(rows, pixels.rows(sys.modules[__name__], R))


def row_key(row):
    return row[0].split(".", 1)[0]


def row_order(row):
    m = re.match(r"(\d+)(\w*)", row_key(row))
    return (int(m.group(1)), m.group(2)) if m else (0, "")


def merge_probe_rows(rows, probe):
    """The screen read-back's rows take the place of the older rows of the same number (and
    row 1's logged-paint row 1b); the rest keep their order."""
    keys = {row_key(r) for r in probe}
    if "1" in keys:
        keys.add("1b")
    out = [r for r in rows if row_key(r) not in keys]
    for r in probe:
        at = next((i for i, o in enumerate(out) if row_order(o) > row_order(r)), len(out))
        out.insert(at, r)
    return out


def plot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("   matplotlib missing: no plot")
        return False
    panels = [k for k in ("noti", "jsrecv", "probe") if PLOTDATA.get(k)]
    if not panels:
        return False
    fig, axes = plt.subplots(1, len(panels), figsize=(5.2 * len(panels), 4))
    if len(panels) == 1:
        axes = [axes]
    for ax, key in zip(axes, panels):
        if key == "noti":
            prog, base = PLOTDATA["noti"][0], PLOTDATA["noti"][1]
            paint = PLOTDATA["noti"][2] if len(PLOTDATA["noti"]) > 2 else []
            for data, label in ((base, "mosquitto_sub receive"), (prog, "notification window shown"),
                                (paint, "notification first paint")):
                if not data:
                    continue
                v = sorted(data)
                ax.plot(v, [(i + 1) / len(v) for i in range(len(v))], label=label)
            ax.set_xscale("log")
            ax.set_xlabel("publish -> event (ms, log scale)")
            ax.set_ylabel("fraction of alerts")
            ax.set_title(f"1. alert -> notification ({len(prog)} alerts, 20/s)")
            ax.legend(loc="lower right")
        elif key == "jsrecv":
            v = sorted(PLOTDATA["jsrecv"])
            ax.plot(v, [(i + 1) / len(v) for i in range(len(v))], label="page JSRecv")
            ax.plot([0, 100], [0, 1], "--", label="100 ms tick, uniform wait")
            ax.axvline(110, color="grey", lw=0.8, ls=":")
            ax.set_xlabel("publish -> JSRecv in the page (ms)")
            ax.set_ylabel("fraction of alerts")
            ax.set_title(f"2. alert -> page, idle queue ({len(v)} alerts)")
            ax.legend(loc="lower right")
        else:
            t = [a for a, _ in PLOTDATA["probe"]]
            ms = [b for _, b in PLOTDATA["probe"]]
            ax.plot(t, ms, lw=0.7)
            ax.axhline(50, color="grey", lw=0.8, ls=":")
            ax.set_xlabel("seconds from the start of the burst")
            ax.set_ylabel("UI-thread answer time (ms)")
            ax.set_title("3. UI thread during the burst of 1000")
    fig.tight_layout()
    fig.savefig(PLOT, dpi=110)
    return True


def machine():
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} CPUs, Linux {platform.release()}, load average at start {os.getloadavg()[0]:.1f}"


def write_doc(rows, have_plot, load_start):
    L = ["# Performance", "",
         "Figures of the client as built in Release, each next to a baseline measured in the same run.",
         "Produced by `bench/run` (this page is rewritten on every run; the notes at the end come",
         "from `bench/analysis.md`).", "",
         f"Run of {RUN_AT}: {load_start}.", "",
         "| Measure | Program | Baseline | Ratio | Target | Result |",
         "|---|---|---|---|---|---|"]
    for r in rows:
        L.append("| " + " | ".join(str(c).replace("|", "/") for c in r) + " |")
    L.append("")
    if ERR:
        L += ["Phases that failed in this run:", ""] + [f"- {k}: {v}" for k, v in ERR.items()] + [""]
    if have_plot:
        L += ["![Latency distributions](performance-latency.png)", ""]
    L += soak_doc(soak_plot())
    pk = R.get("packet")
    if pk:
        L += ["## Packet operations", "",
              "Google Benchmark (`bench/packet_bench`), wall time per call; the tag read or replaced is the",
              "last one of the packet, the worst case of the substring search.", "",
              "| Operation | 200 B | 20 KB | 20 KB vs plain copy of the text | Goal |", "|---|---|---|---|---|"]
        by = {b["name"]: b for b in pk}
        for op in ("CopyText", "GetValue", "SetValue", "GetScriptText", "ToAnsi"):
            s, l = by[f"BM_{op}/0"]["real_time"], by[f"BM_{op}/1"]["real_time"]
            x = l / by['BM_CopyText/1']['real_time']
            goal = f"<= 10x: {verdict(x <= 10)}" if op in ("SetValue", "GetScriptText", "ToAnsi") else ""
            L.append(f"| {op} | {s:.0f} ns | {l / 1000:.1f} µs | {x:.1f}x | {goal} |")
        L.append("")
    L += bridge_bench.section(sys.modules[__name__])
    # how each figure is taken: bench/methods.md, kept by hand beside the code of each phase
    if os.path.exists(METHODS):
        with open(METHODS, encoding="utf-8") as f:
            L += ["## How each figure is taken", "", f.read().rstrip(), ""]
    if os.path.exists(ANALYSIS):
        with open(ANALYSIS, encoding="utf-8") as f:
            L += [f.read().rstrip(), ""]
    L += kept_sections(DOC)
    with open(DOC, "w", encoding="utf-8") as f:
        f.write("\n".join(L))


# Sections of the page that other benches write (not run by bench/run): kept as they are.
KEPT_SECTIONS = ("## Reconnect of a fleet after a broker restart",)


def kept_sections(path):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError:
        return []
    out = []
    for head in KEPT_SECTIONS:
        if head not in lines:
            continue
        i = lines.index(head)
        j = next((k for k in range(i + 1, len(lines)) if lines[k].startswith("## ")), len(lines))
        out += [l for l in lines[i:j]]
        if out and out[-1] != "":
            out.append("")
    return out


def print_table(rows):
    log("")
    for r in rows:
        log(f"{r[0]}  [{r[5]}]")
        log(f"    program : {r[1]}")
        if r[2]:
            log(f"    baseline: {r[2]}")
        if r[3]:
            log(f"    ratio   : {r[3]}    target: {r[4]}")


@phase("page bridge")
def bench_bridge(sysm):
    sysm.clear_log()
    sysm.start_program("bridge")
    try:
        wait_for(lambda: sysm.loads("main"), 60, what="main page load")
        bridge_bench.run(sys.modules[__name__], sysm, 1 if QUICK else 3)
    finally:
        sysm.stop_program()
        R["bridge_load"], R["bridge_at"] = os.getloadavg()[0], time.strftime("%Y-%m-%d %H:%M")


def bridge_only():
    """BENCH_ONLY=bridge: this phase alone; its section of the page is replaced in place."""
    sysm = System()
    try:
        bench_bridge(sysm)
    finally:
        sysm.close()
    mod = sys.modules[__name__]
    print_table(bridge_bench.rows(mod))
    bridge_bench.splice(DOC, bridge_bench.section(mod))
    log(f"\nupdated the page bridge section of {DOC}; logs in {LOGS}")


def noti_only():
    """BENCH_ONLY=noti: the notification phase alone (its figures to stdout and the log)."""
    sysm = System()
    try:
        ui_baseline()
        sysm.start_program("alerts")
        wait_for(lambda: sysm.loads("main"), 60, what="main page load")
        mq = Mqtt(sysm.mqport)
        sysm.log_in(mq)
        mq.close()
        bench_noti(sysm, 60 if QUICK else 300, 20)
    finally:
        sysm.close()
    n = R["noti"]
    log(f"shown p99 {pct(n['prog_ms'], 99):.2f} ms; first paint p99 {pct(n['paint_ms'], 99):.2f} ms, "
        f"max {max(n['paint_ms']):.2f} ms; slowest first paints (ms) "
        f"{sorted(n['paint_ms'])[-8:]}; logs in {LOGS}")


@phase("screen read-back, CPU per alert with six pages")
def probes(sysm):
    pixels.run(sys.modules[__name__], sysm, QUICK)
    pixels.run_cpu(sys.modules[__name__], sysm, QUICK)


@phase("packet operations in turn with the copy")
def probe_packets():
    pixels.packets(sys.modules[__name__])


def pixels_only():
    """BENCH_ONLY=pixels: publish -> pixels on the screen for the program and its peers, and CPU
    per alert with six pages open, packet operations in turn with the copy (BENCH_PARTS=pixels,cpu,packets picks); figures to stdout and
    <logs>/pixels.json."""
    load = os.getloadavg()
    sysm = System()
    try:
        parts = os.environ.get("BENCH_PARTS", "pixels,cpu,packets").split(",")
        if "pixels" in parts:
            pixels.run(sys.modules[__name__], sysm, QUICK)
        if "cpu" in parts:
            pixels.run_cpu(sys.modules[__name__], sysm, QUICK)
        if "memory" in parts:
            pixels.run_memory(sys.modules[__name__], sysm)
        if "startup" in parts:
            bench_startup(sysm, int(os.environ.get("BENCH_STARTS", "5")))
            sysm.stop_program()
            startup_chromium(sysm, 3)
            log(f"   start-up {R['startup']}, loaded {R['startup_loaded']}, shown {R['startup_shown']}; "
                f"chromium {R['startup_chromium_runs']}")
    finally:
        sysm.close()
    if "packets" in parts:
        pixels.packets(sys.modules[__name__])
    R["load_pixels"] = [load, os.getloadavg()]
    out = os.path.join(LOGS, "pixels.json")
    with open(out, "w") as f:
        json.dump(R, f)
    print_table(pixels.rows(sys.modules[__name__], R))
    log(f"results in {out}")


def soak_only():
    """BENCH_ONLY=soak: this phase alone, for working on it; the page is left as it is, the
    table and plot go to the run's log folder."""
    global SOAK_PLOT, PROXY
    SOAK_PLOT = os.path.join(LOGS, "soak.png")
    sysm = System()
    PROXY = sysm.proxy
    try:
        bench_soak(sysm, SOAK_SCALE, SOAK_REST)
    finally:
        sysm.close()
    print_table(soak_rows())
    soak_plot()
    print("\n".join(soak_doc(False)))
    log(f"\nplot {SOAK_PLOT}; logs in {LOGS}")


# BENCH_SOAK_SCALE: the soak's share of a day (1 = the whole day; BENCH_QUICK 0.03); BENCH_SOAK_REST: its rests in s
SOAK_SCALE = float(os.environ.get("BENCH_SOAK_SCALE", "0.03" if QUICK else "1"))


SOAK_REST = float(os.environ.get("BENCH_SOAK_REST", "40" if QUICK else "60"))


def main():
    if os.environ.get("BENCH_ONLY") == "bridge":
        bridge_only()
        return
    if os.environ.get("BENCH_ONLY") == "soak":
        soak_only()
        return
    if os.environ.get("BENCH_ONLY") == "noti":
        noti_only()
        return
    if os.environ.get("BENCH_ONLY") == "pixels":
        pixels_only()
        return
    if os.environ.get("BENCH_ONLY") == "doc":
        doc_only(os.environ["BENCH_RESULTS"])
        return
    load_start = machine()
    for exe in ("otide", "otide-service", "ui_probe"):
        if not os.access(os.path.join(BIN, exe), os.X_OK):
            sys.exit(f"missing {BIN}/{exe}")
    idle_s = 15 if QUICK else 60
    bench_packets()
    global PROXY
    sysm = System()
    PROXY = sysm.proxy
    try:
        ui_baseline()
        bench_startup(sysm, 3)
        if sysm.program:
            bench_program_idle_memory(sysm, idle_s)
            sysm.stop_program()
        sysm.clear_log()
        sysm.start_program("alerts")
        try:
            wait_for(lambda: sysm.loads("main"), 60, what="main page load")
            bench_jsrecv(sysm, 30 if QUICK else 100)
            bench_noti(sysm, 60 if QUICK else 300, 20)
            bench_burst(sysm, 200 if QUICK else 1000)
        except Exception as e:
            ERR["program start for the alert phases"] = str(e)
        sysm.stop_program()
        bench_bridge(sysm)
        bench_soak(sysm, SOAK_SCALE, SOAK_REST)
        bench_peer_notify_send(sysm, 15 if QUICK else 60, 0.6)
        bench_peer_page(sysm, 30 if QUICK else 200, 0.1)
        bench_chromium(sysm, idle_s)
        probes(sysm)
    finally:
        sysm.close()
    probe_packets()
    results = os.path.join(LOGS, "results.json")
    with open(results, "w") as f:
        json.dump({"R": R, "ERR": ERR, "PLOTDATA": PLOTDATA, "load_start": load_start, "run_at": RUN_AT}, f)
    report(load_start)
    log(f"results in {results}")


def report(load_start):
    rows = build_rows()
    print_table(rows)
    have_plot = plot()
    write_doc(rows, have_plot, load_start)
    log(f"\nwrote {DOC}" + (f" and {PLOT}" if have_plot else "") + f"; logs in {LOGS}")


def doc_only(path):
    """BENCH_ONLY=doc BENCH_RESULTS=<a run's results.json>: the page (and plots) written again
    from that run's figures, e.g. after the notes in bench/analysis.md changed."""
    global RUN_AT
    with open(path) as f:
        saved = json.load(f)
    R.update(saved["R"])
    ERR.update(saved["ERR"])
    PLOTDATA.update(saved["PLOTDATA"])
    RUN_AT = saved["run_at"]
    report(saved["load_start"])


if __name__ == "__main__":
    main()
