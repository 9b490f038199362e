#!/usr/bin/env python3
"""The whole system on this machine, for the end-to-end tests, the bench and the demo.

One place that knows how the parts are started and wired: a private mosquitto broker on
127.0.0.1, the reference service talking to it, and the program from a folder of its own with
its own HOME and vexta.ini. Also the small tools every driver of the system needs: free ports,
waiting for a condition with a deadline, process trees and their memory and CPU, X windows by
title.

  python3 otide_system.py free-port
  python3 otide_system.py port-open PORT           exit status 0 when something listens
  python3 otide_system.py broker-conf FILE PORT    writes the broker's configuration
  python3 otide_system.py service-argv BIN PORT BROKER_PORT [ARG...]   one argument a line
  python3 otide_system.py ini FILE WEBPORT MQPORT [KEY=VALUE...]       the program's vexta.ini
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

# Debian keeps mosquitto in /usr/sbin, which an ordinary user's PATH does not list.
for _d in ("/usr/sbin", "/sbin"):
    if _d not in os.environ.get("PATH", "").split(os.pathsep):
        os.environ["PATH"] = os.environ.get("PATH", "") + os.pathsep + _d

TITLE = "Orvalis"   # the TIT the test and demo folders set: the main page window's caption


# ---------------------------------------------------------------- waiting

class WaitTimeout(AssertionError, TimeoutError):
    """A condition that did not come: a failed check for a test, a timeout for the bench."""


def wait_for(pred, timeout=30.0, step=0.1, what="condition"):
    """pred()'s first true value, polled every `step` s until `timeout` s have passed. An
    exception from pred counts as not yet (a window not mapped yet, a service not up yet)."""
    end = time.time() + timeout
    last = None
    while time.time() < end:
        try:
            last = pred()
            if last:
                return last
        except Exception as e:  # transient
            last = e
        time.sleep(step)
    raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for {what} (last: {last!r})")


# ---------------------------------------------------------------- ports

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


# ---------------------------------------------------------------- how the parts are wired

def broker_conf(path, port, ws_port=None, extra=""):
    """The broker's configuration: anonymous, on 127.0.0.1:port; with ws_port a websocket
    listener too (this mosquitto's websocket listener ignores the address and listens on every
    interface; only 127.0.0.1 is used)."""
    with open(path, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n")
        if ws_port:
            f.write(f"listener {ws_port} 127.0.0.1\nprotocol websockets\n")
        f.write(extra)
    return path


def broker_argv(conf):
    return ["mosquitto", "-c", conf]


def service_argv(bindir, port, broker_port, *extra):
    return [os.path.join(bindir, "otide-service"), "--port", str(port), "--broker-port", str(broker_port), *extra]


def ini_text(mqport, base=None, title=TITLE, standin=True, extra=""):
    """vexta.ini of a program folder: the service's pages under `base`, the broker on
    127.0.0.1:mqport, with `standin` the stand-in trading program in the folder's q7t/."""
    lines = ["[VEXTA]"]
    if title:
        lines.append(f"TIT={title}")
    if base:
        lines += [f"WEBBASE={base}", f"URL={base}/main.aspx"]
    lines += ["MQSVR=127.0.0.1", f"MQPORT={mqport}"]
    if standin:
        lines += ["EXEDIR=q7t", "EXEFILE=q7t-standin"]
    return "\n".join(lines) + "\n" + extra


def write_ini(path, mqport, **kw):
    with open(path, "w") as f:
        f.write(ini_text(mqport, **kw))
    return path


def install_program(bindir, appdir, exe=None, standin=True):
    """The program (and the stand-in trading program) copied into a folder of its own, as the
    program finds its vexta.ini beside itself."""
    os.makedirs(os.path.join(appdir, "q7t") if standin else appdir, exist_ok=True)
    shutil.copy(exe or os.path.join(bindir, "otide"), os.path.join(appdir, "otide"))
    if standin:
        shutil.copy(os.path.join(bindir, "q7t-standin"), os.path.join(appdir, "q7t"))
    return os.path.join(appdir, "otide")


def program_env(home, **extra):
    """The environment of a program run with its own HOME (its settings, cache and engine data
    all under it)."""
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), **extra)
    if os.geteuid() == 0:   # the engine refuses its sandbox as root
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return env


# ---------------------------------------------------------------- the system

class System:
    """Broker and service, up and answering, then programs started on them.

    `bindir` holds the built programs, `tmp` the run's files, `logdir` each part's output.
    With websockets the broker listens for MQTT over WebSocket too (ws_port)."""

    def __init__(self, bindir, tmp, logdir, websockets=False, stdin=None, api_timeout=10):
        self.bin, self.tmp, self.logdir = bindir, tmp, logdir
        self.stdin, self.api_timeout = stdin, api_timeout
        self.procs = []
        self.program = None
        self.mqport = free_port()
        self.wsport = free_port() if websockets else None
        self.mqconf = broker_conf(os.path.join(tmp, "mosquitto.conf"), self.mqport, self.wsport)
        self.start_broker()
        self.webport = free_port()
        self.service = self.spawn("service", service_argv(bindir, self.webport, self.mqport, "--test-hooks"))
        wait_for(lambda: self.api("/api/health") is not None, 30, what="service")
        self.base = f"http://127.0.0.1:{self.webport}/otide"

    def start_broker(self):
        """The broker (again, after a test or phase stopped it) on its port, listening."""
        self.broker = self.spawn("broker", broker_argv(self.mqconf))
        wait_for(lambda: port_open(self.mqport), 30, what="broker")
        return self.broker

    def spawn(self, name, argv, env=None, cwd=None):
        out = open(os.path.join(self.logdir, f"{name}.log"), "ab")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=cwd, stdin=self.stdin)
        out.close()
        self.procs.append(p)
        return p

    def api(self, path, data=None, method=None):
        req = urllib.request.Request(f"http://127.0.0.1:{self.webport}{path}",
                                     data=data.encode() if isinstance(data, str) else data,
                                     method=method or ("POST" if data is not None else "GET"))
        with urllib.request.urlopen(req, timeout=self.api_timeout) as r:
            body = r.read().decode("utf-8")
            return json.loads(body) if body else {}

    def page_log(self, page=None):
        """Every host call the pages reported (of the page named `page` only, with one)."""
        entries = self.api("/api/test/log")["entries"]
        return [e for e in entries if page is None or e.get("page") == page]

    def clear_log(self):
        self.api("/api/test/log", method="DELETE")

    def loads(self, page):
        return [e for e in self.page_log(page) if e.get("fn") == "load"]

    def page_send(self, page, packet):
        """Makes the page named `page` call Pelvor.jsPacket(packet)."""
        self.api("/api/test/send?page=" + urllib.parse.quote(page), packet)

    def publish(self, topic, payload):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.mqport), "-t", topic, "-m", payload],
                       capture_output=True, text=True, check=True, timeout=10)

    def publish_lines(self, topic, lines):
        """One message per line, from one publisher: they reach the broker back to back."""
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.mqport), "-t", topic, "-l"],
                       input="".join(line + "\n" for line in lines).encode("utf-8"),
                       capture_output=True, timeout=120, check=True)

    def start_in(self, appdir, env, *args, name="otide"):
        """The program of `appdir` started with `env`; the first one started is self.program."""
        p = self.spawn(name, [os.path.join(appdir, "otide"), *args], env=env, cwd=appdir)
        if self.program is None:
            self.program = p
        return p

    def stop_procs(self, grace=5):
        """Everything started here, the last first, each with its process tree."""
        for p in reversed(self.procs):
            stop_tree(p, grace)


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
        except (OSError, ValueError, IndexError):
            pass
    return kids


def tree(pid):
    """pid and all its descendants (the engine's processes under the program)."""
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def descendants(pid):
    return tree(pid)[1:]


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
    except OSError:
        return 0


def tree_rss_kb(pid):
    """Resident memory of the process and all its descendants."""
    return sum(rss_kb(p) for p in tree(pid))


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
    """PSS of the tree in MB and its process count; its USS stays in tree_pss_mb.last_uss."""
    procs = tree(pid)
    r = [rollup_kb(p) for p in procs]
    tree_pss_mb.last_uss = sum(x["Private"] for x in r) / 1024.0
    return sum(x["Pss"] for x in r) / 1024.0, len(procs)


CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])     # utime + stime of all threads, dead ones too


def tree_cpu_s(pid):
    """CPU seconds the tree has used so far (processes that ended are not counted)."""
    total = 0
    for p in tree(pid):
        try:
            total += cpu_ticks(p)
        except OSError:
            pass
    return total / CLK_TCK


def signal_quietly(pid, sig):
    """Sends sig to pid unless it has ended already."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def stop_tree(proc, grace=5):
    """SIGTERM to the process, SIGKILL after `grace` s; then whatever of its tree is left."""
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


def end_process(proc, timeout=5):
    """SIGTERM, then SIGKILL once `timeout` s have passed."""
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()


# ---------------------------------------------------------------- X windows

def xdotool_search(pattern, visible=True, by="--name"):
    """Ids of the windows whose title (or, with by="--pid", whose process) matches."""
    argv = ["xdotool", "search", *(["--onlyvisible"] if visible else []), by, pattern]
    return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.split()


def chromium_app(spawn, exe, name, url, profile, home):
    """chromium --app=url with a profile of its own and none of its background traffic."""
    flags = chromium_flags(profile)
    env = dict(os.environ, HOME=home)
    env.pop("QT_QPA_PLATFORM", None)
    os.makedirs(home, exist_ok=True)
    return spawn(name, [exe, f"--app={url}", *flags], env=env), flags, env


def chromium_flags(profile):
    flags = ["--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


# ---------------------------------------------------------------- for scripts

def _cli(argv):
    cmd, args = (argv[0], argv[1:]) if argv else ("", [])
    if cmd == "free-port":
        print(free_port())
    elif cmd == "port-open":
        return 0 if port_open(int(args[0])) else 1
    elif cmd == "broker-conf":
        broker_conf(args[0], int(args[1]))
    elif cmd == "service-argv":
        print("\n".join(service_argv(args[0], args[1], args[2], *args[3:])))
    elif cmd == "ini":
        path, webport, mqport = args[0], args[1], args[2]
        extra = "".join(f"{kv}\n" for kv in args[3:])
        write_ini(path, mqport, base=f"http://127.0.0.1:{webport}/otide", extra=extra)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(_cli(sys.argv[1:]))
