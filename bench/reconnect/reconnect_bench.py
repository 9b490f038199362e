#!/usr/bin/env python3
"""Reconnect harness: N alert subscribers (the program's own code, through reconnect_clients)
against one local mosquitto; the broker is stopped for a few seconds and started again, and
the way the clients come back is printed, once with the fixed pause and once per back-off.

Per mode: the reconnect curve (attempts and connections per 100 ms after the broker listens
again), the peak share of N in one 100 ms slot, listen-queue drops (TcpExtListenOverflows, the
counter nstat shows), the median and last reconnect. Loopback only; as root the whole run is
in a network namespace of its own, so the drop counter is this run's alone.

  bench/reconnect/reconnect_bench.py [--clients 2000] [--outage 3] [--build build]
"""
import argparse
import math
import os
import resource
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from otide_system import broker_conf, free_port, write_ini  # noqa: E402

PER_PROCESS = 250          # libmosquitto's select() takes no descriptor above 1024
SLOT = 0.1                 # seconds per slot of the curve
MOSQUITTO_BACKLOG = 100    # mosquitto's listen() backlog


def in_private_netns():
    """Re-runs this script in a network namespace of its own (root only), loopback up."""
    if os.environ.get("RECONNECT_BENCH_NETNS") == "1" or os.geteuid() != 0:
        return os.environ.get("RECONNECT_BENCH_NETNS") == "1"
    env = dict(os.environ, RECONNECT_BENCH_NETNS="1")
    cmd = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv
    sys.exit(subprocess.call(cmd, env=env))


def listen_overflows():
    with open("/proc/net/netstat") as f:
        lines = f.read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            row = dict(zip(names.split()[1:], values.split()[1:]))
            return int(row.get("ListenOverflows", 0))
    return 0


def listening(port):
    """The broker's socket is in LISTEN, read from /proc (a probe connection would queue)."""
    want = f":{port:04X}"
    for path in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(path) as f:
                for line in f.read().splitlines()[1:]:
                    col = line.split()
                    if len(col) > 3 and col[1].endswith(want) and col[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def mosquitto():
    return shutil.which("mosquitto") or shutil.which("mosquitto", path="/usr/sbin:/sbin") or "mosquitto"


class Run:
    def __init__(self, args, tmp, name, ini_extra):
        self.args, self.name = args, name
        self.port = free_port()
        user = "root" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
        self.conf = broker_conf(os.path.join(tmp, f"{name}.conf"), self.port, extra=f"log_dest none\nuser {user}\n")
        self.ini = write_ini(os.path.join(tmp, f"{name}.ini"), self.port, title=None, standin=False,
                             extra=f"{ini_extra}\n")
        self.broker = None
        self.workers = []
        self.events = []    # (kind, client, seconds)
        self.sel = selectors.DefaultSelector()
        self.buffers = {}

    def start_broker(self):
        self.broker = subprocess.Popen([mosquitto(), "-c", self.conf], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not listening(self.port):
            if time.monotonic() > end:
                raise RuntimeError("the broker did not listen")
            time.sleep(0.002)
        return time.monotonic()

    def stop_broker(self):
        self.broker.send_signal(signal.SIGTERM)
        self.broker.wait(10)

    def start_clients(self):
        exe = os.path.join(self.args.build, "bin", "reconnect_clients")
        n = self.args.clients
        for first in range(0, n, PER_PROCESS):
            count = min(PER_PROCESS, n - first)
            p = subprocess.Popen([exe, self.ini, str(count), str(first)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            os.set_blocking(p.stdout.fileno(), False)
            self.sel.register(p.stdout, selectors.EVENT_READ, p)
            self.buffers[p.stdout] = b""
            self.workers.append(p)

    def pump(self, timeout):
        for key, _ in self.sel.select(timeout):
            data = key.fileobj.read() or b""
            buf = self.buffers[key.fileobj] + data
            *lines, self.buffers[key.fileobj] = buf.split(b"\n")
            for line in lines:
                col = line.decode(errors="replace").split()
                if len(col) != 3 or col[0] not in ("try", "up", "down"):
                    continue    # the subscriber's own "connect callback" line
                kind, client, ns = col
                self.events.append((kind, int(client), int(ns) / 1e9))

    def wait_until(self, pred, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if pred():
                return True
            self.pump(0.05)
        return pred()

    def up_since(self, t0):
        """Each client's first connection after t0."""
        first = {}
        for kind, client, t in self.events:
            if kind == "up" and t >= t0 and client not in first:
                first[client] = t
        return first

    def stop(self):
        for p in self.workers:
            try:
                p.stdin.close()
            except OSError:
                pass
        for p in self.workers:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.broker and self.broker.poll() is None:
            self.stop_broker()

    def measure(self):
        n = self.args.clients
        self.start_broker()
        self.start_clients()
        if not self.wait_until(lambda: len(self.up_since(0)) == n, 120):
            raise RuntimeError(f"{self.name}: only {len(self.up_since(0))} of {n} clients connected at start")
        # A moment of calm after the start-up wave.
        self.wait_until(lambda: False, self.args.settle)
        drops0 = listen_overflows()
        t_down = time.monotonic()
        self.stop_broker()
        time.sleep(self.args.outage)       # the outage itself: the scenario, not a wait
        t_up = self.start_broker()
        back = self.wait_until(lambda: len(self.up_since(t_down)) == n, self.args.limit)
        self.pump(0.2)
        drops = listen_overflows() - drops0
        ups = self.up_since(t_down)
        delays = sorted(t - t_up for t in ups.values())
        tries = [t - t_up for kind, _, t in self.events if kind == "try" and t >= t_up]
        slots = max([int(d / SLOT) for d in delays + tries] + [0]) + 1
        conn_curve, try_curve = [0] * slots, [0] * slots
        for d in delays:
            conn_curve[max(0, int(d / SLOT))] += 1
        for d in tries:
            try_curve[int(d / SLOT)] += 1
        self.stop()
        return {
            "name": self.name, "back": len(ups), "all_back": back, "drops": drops,
            "peak_tries": max(try_curve), "peak_conns": max(conn_curve),
            "median": statistics.median(delays) if delays else float("nan"),
            "last": delays[-1] if delays else float("nan"),
            "tries": try_curve, "conns": conn_curve,
        }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--clients", type=int, default=2000)
    ap.add_argument("--outage", type=float, default=3.0, help="seconds the broker stays stopped")
    ap.add_argument("--limit", type=float, default=60.0, help="seconds to wait for every client to come back")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds connected before the restart")
    ap.add_argument("--build", default=os.environ.get("BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
    args = ap.parse_args()
    private = in_private_netns()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = max(soft, min(hard, 4 * args.clients + 1024))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    if want < 2 * args.clients + 64:
        sys.exit(f"descriptor limit {want} too low for {args.clients} clients")

    # The deployment rule (docs/deployment.md): first spread = clients / connections a second
    # the broker takes without a drop. One mosquitto queues 100 connections; taken as 100 per
    # 100 ms, that is 1,000 a second.
    scaled_ms = int(math.ceil(args.clients / (MOSQUITTO_BACKLOG / SLOT) * 1000))
    modes = [
        ("fixed 1 s pause", "MQJITTER=0"),
        (f"back-off, spread {scaled_ms / 1000:g} s", f"MQJITTER={scaled_ms}"),
        ("back-off, default (10 s)", ""),
    ]
    tmp = tempfile.mkdtemp(prefix="reconnect-bench-")
    results = []
    try:
        for i, (name, ini) in enumerate(modes):
            run = Run(args, tmp, f"mode{i}", ini)
            run.name = name
            try:
                results.append(run.measure())
            finally:
                run.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    n = args.clients
    print(f"reconnect harness: {n} clients, broker stopped {args.outage:g} s, "
          f"{'own network namespace' if private else 'shared network namespace (drops may include others)'}")
    print(f"{'':32}" + "".join(f"{r['name']:>28}" for r in results))
    rows = [
        ("back (of N)", lambda r: f"{r['back']}/{n}"),
        ("peak attempts per 100 ms", lambda r: f"{r['peak_tries']} ({100 * r['peak_tries'] / n:.1f} %)"),
        ("peak connections per 100 ms", lambda r: f"{r['peak_conns']} ({100 * r['peak_conns'] / n:.1f} %)"),
        ("listen-queue drops", lambda r: str(r["drops"])),
        ("median reconnect", lambda r: f"{r['median']:.2f} s"),
        ("last reconnect", lambda r: f"{r['last']:.2f} s" if r["all_back"] else f">{args.limit:g} s"),
    ]
    for label, fmt in rows:
        print(f"{label:32}" + "".join(f"{fmt(r):>28}" for r in results))
    for r in results:
        print(f"\n{r['name']}: connections per 100 ms after the broker listened again (attempts)")
        cells = [f"{c}({t})" for c, t in zip(r["conns"], r["tries"])]
        for i in range(0, len(cells), 10):
            print(f"  {i * SLOT:5.1f} s  " + " ".join(f"{c:>10}" for c in cells[i:i + 10]))
    goal = results[1]
    ok = (goal["peak_tries"] <= 0.05 * n and goal["drops"] == 0 and goal["median"] <= 2.0
          and goal["all_back"] and goal["last"] <= 10.0)
    print(f"\ngoals for '{goal['name']}' (peak <= 5 %, 0 drops, median <= 2 s, all back <= 10 s): "
          f"{'met' if ok else 'NOT met'}")


if __name__ == "__main__":
    main()
