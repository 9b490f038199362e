"""Publish -> pixels on the screen, one probe for the program and its peers.

bench/screen_probe reads the screen region of the notification back every 100 µs and reports
each change of its pixels; the first change after a publish is when that alert is on the
screen. The region is found the same way for each: the box of every pixel that changed after
warm-up alerts (for the program, enough of them to fill its column of alerts). Used by harness.py (BENCH_ONLY=pixels); `h` is the harness module.
"""
import json
import os
import re
import shutil
import subprocess
import threading
import time
import urllib.parse

INTERVAL_US = 100
COLUMN_WARMUPS = 7   # more than the column's places on the bench's 1600x900 screen
SHORT_RATE = 4       # short alerts a second: at most five on screen, the column never full


class Screen:
    """screen_probe watching one box; its change times (CLOCK_REALTIME ns)."""

    def __init__(self, h, box, seconds):
        self.h = h
        self.changes = []
        self.proc = subprocess.Popen([os.path.join(h.BIN, "screen_probe"), "watch", *map(str, box),
                                      str(INTERVAL_US), str(seconds)],
                                     stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("ready"):
            raise RuntimeError(f"screen_probe: {first!r}")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            a = line.split()
            if len(a) == 2 and a[0].isdigit():
                self.changes.append(int(a[0]))

    def first_in(self, start, end):
        return next((t for t in list(self.changes) if start <= t < end), None)

    def last_in(self, start, end):
        ts = [t for t in list(self.changes) if start <= t < end]
        return ts[-1] if ts else None

    def close(self):
        self.h.otide_system.end_process(self.proc)


def find_box(h, show, seconds=1.5):
    """The box of all pixels that changed within `seconds` of show()."""
    p = subprocess.Popen([os.path.join(h.BIN, "screen_probe"), "find", str(seconds)],
                         stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "ready":
        raise RuntimeError("screen_probe find did not start")
    show()
    out = p.stdout.readline().split()
    p.wait(timeout=30)
    if len(out) != 4:
        raise RuntimeError(f"nothing changed on the screen: {out!r}")
    return [int(v) for v in out]


def real_alert(prefix, seq, ns):
    # what the service sends: the dispatcher fills CLOSESEC (20) and SOUND (ON) from the stored
    # configuration, and the entrance has its default 10 steps
    return f"<PKT><GBN>2005</GBN><TIT>{prefix}{seq} {ns}</TIT><CON>목표가 도달</CON></PKT>"


def publish_paced(h, mq, topic, count, gap_s, make, prefix):
    sent = []
    t_next = time.time() + 0.2
    for i in range(count):
        d = t_next - time.time()
        if d > 0:
            time.sleep(d)
        t_next += gap_s
        ns = time.time_ns()
        mq.publish(topic, make(prefix, i, ns))
        sent.append(ns)
    return sent


def latencies(screen, sent, gap_ns):
    out = []
    for i, ns in enumerate(sent):
        end = sent[i + 1] if i + 1 < len(sent) else ns + gap_ns
        t = screen.first_in(ns, end)
        if t is not None:
            out.append((t - ns) / 1e6)
    return out


def sub_latencies(h, sysm, sent, prefix):
    got = {}
    for ns, payload in sysm.sub_lines():
        m = h.TIT_RE.search(payload)
        if m and m.group(1) == prefix:
            got.setdefault(int(m.group(2)), ns)
    return [(got[i] - ns) / 1e6 for i, ns in enumerate(sent) if i in got]


def trace_latencies(h, sysm, sent, prefix, event):
    got = {}
    for ns, _, detail in sysm.trace_events(event):
        m = h.TIT_RE.search(f"<TIT>{detail}</TIT>")
        if m and m.group(1) == prefix:
            got.setdefault(int(m.group(2)), ns)
    return [(got[i] - ns) / 1e6 for i, ns in enumerate(sent) if i in got]


def program(h, sysm, count, rate, exe=None, key="pix", env=None):
    # The pages' log of an earlier program here would pass for this one's page load and log-in.
    sysm.clear_log()
    sysm.start_program(key, exe, env)
    try:
        h.wait_for(lambda: sysm.loads("main"), 60, what="main page load")
        mq = h.Mqtt(sysm.mqport)
        sysm.log_in(mq)
        time.sleep(1)
        # Alerts stack upward from the corner and, once the column is full, lie over its highest
        # place. One warm-up gives a place's size; a burst of them fills the column and gives
        # its box, whose top is the highest place.
        place = find_box(h, lambda: mq.publish(h.TOPIC, h.alert("W-", 0, time.time_ns())))
        time.sleep(2.5)   # the warm-up has closed
        def burst():
            for i in range(COLUMN_WARMUPS):
                mq.publish(h.TOPIC, h.alert("W-", i + 1, time.time_ns()))
                time.sleep(0.1)
        column = find_box(h, burst)
        top = [column[0], column[1], place[2], place[3]]
        h.R[f"{key}_box"] = {"place": place, "column": column, "top": top}
        time.sleep(2.5)
        # Each alert's figure is the first change of its box after its publish, so nothing else
        # may change that box meanwhile. The real alerts (20 s on screen, 20/s) fill the column
        # and then all lie over its highest place, and none closes during the run: they are
        # watched there, and the first few, which take the lower places, go uncounted. The short
        # ones (1 s) come slowly enough that the column never fills and a close, with the
        # column's move down after it, falls well after the next alert's window: they are watched
        # over the whole column.
        for name, make, r, watch in (("short", h.alert, min(rate, SHORT_RATE), column),
                                     ("real", real_alert, rate, top)):
            sysm.start_sub(f"pix-{name}")
            screen = Screen(h, watch, count / r + 10)
            prefix = "PS-" if name == "short" else "PR-"
            sent = publish_paced(h, mq, h.TOPIC, count, 1.0 / r, make, prefix)
            time.sleep(1.5)
            sysm.stop_sub()
            lat = latencies(screen, sent, int(1e9 / r))
            base = sub_latencies(h, sysm, sent, prefix)
            # ten at once, three times (real payload: they stay on screen); all on screen is the
            # last change of the box within 2 s of the first publish
            groups = []
            for g in range(3 if name == "real" else 0):
                time.sleep(1)
                t0 = time.time_ns()
                for i in range(10):
                    mq.publish(h.TOPIC, real_alert(f"G{g}-", i, time.time_ns()))
                time.sleep(2.5)
                t = screen.last_in(t0, t0 + int(2e9))
                groups.append(None if t is None else (t - t0) / 1e6)
            screen.close()
            h.R[f"{key}_{name}"] = {"ms": lat, "base_ms": base, "count": count, "groups_ms": groups,
                                    "trace_paint_ms": trace_latencies(h, sysm, sent, prefix, "noti-paint"),
                                    "trace_shown_ms": trace_latencies(h, sysm, sent, prefix, "noti-shown")}
            h.R[f"{key}_{name}"]["sent"] = sent
            h.R[f"{key}_{name}"]["changes"] = screen.changes
            h.R[f"{key}_{name}"]["trace"] = sysm.trace
            h.log(f"   {key} {name}: pixels median {h.median(lat):.2f} ms p99 {h.pct(lat, 99):.2f} ms "
                  f"(n={len(lat)}/{count}); mosquitto_sub median {h.median(base):.2f} ms; groups {groups}")
            time.sleep(2)
        mq.close()
    finally:
        sysm.stop_program()


def dunst(h, sysm, count, gap_s):
    topic = "/WL/peer/notify"
    d, pipe = h.notify_send_peer(sysm, topic)
    mq = h.Mqtt(sysm.mqport)
    try:
        box = None
        for _ in range(20):   # until dunst and the pipe are up
            try:
                box = find_box(h, lambda: mq.publish(topic, "<TIT>W-0 0</TIT>"), 1.0)
                break
            except RuntimeError:
                time.sleep(0.5)
        if not box:
            raise RuntimeError("no dunst notification on the screen")
        time.sleep(1)
        screen = Screen(h, box, count * gap_s + 10)
        sent = publish_paced(h, mq, topic, count, gap_s, lambda p, i, ns: f"<TIT>{p}{i} {ns}</TIT>", "PD-")
        time.sleep(1)
        screen.close()
        lat = latencies(screen, sent, int(gap_s * 1e9))
    finally:
        mq.close()
        h.stop_tree(pipe)
        h.stop_tree(d)
    h.R["pix_dunst"] = {"ms": lat, "count": count, "box": box}
    h.log(f"   dunst: pixels median {h.median(lat):.2f} ms p99 {h.pct(lat, 99):.2f} ms (n={len(lat)}/{count})")


def page(h, sysm, count, gap_s):
    topic, reply = "/WL/peer/page", "/WL/peer/page-reply"
    sub, path = h.reply_sub(sysm, "pix-page", reply)
    browser = h.Chromium(sysm, "chromium-pix", h.alert_page_url(sysm, topic, reply))
    mq = h.Mqtt(sysm.mqport)
    try:
        h.wait_for(lambda: any(l.endswith(" ready") for l in h.read_lines(path)), 60, what="page connected")
        time.sleep(2)
        box = find_box(h, lambda: mq.publish(topic, "<PKT><TIT>W-0 0</TIT></PKT>"), 1.0)
        # the newest alert's element: the list's first row, as the page draws it
        screen = Screen(h, box, count * gap_s + 10)
        sent = publish_paced(h, mq, topic, count, gap_s,
                             lambda p, i, ns: f"<PKT><GBN>2005</GBN><TIT>{p}{i} {ns}</TIT></PKT>", "PP-")
        time.sleep(1)
        screen.close()
        lat = latencies(screen, sent, int(gap_s * 1e9))
        own = {}
        for line in h.read_lines(path):
            a = line.split(" ")
            if len(a) >= 3 and a[2].startswith("PP-"):
                own[int(a[2][3:])] = float(a[1])
        own_ms = [own[i] - ns / 1e6 for i, ns in enumerate(sent) if i in own]
    finally:
        mq.close()
        browser.stop()
        sub.terminate()
    h.R["pix_page"] = {"ms": lat, "count": count, "own_ms": own_ms, "box": box}
    h.log(f"   page: pixels median {h.median(lat):.2f} ms p99 {h.pct(lat, 99):.2f} ms (n={len(lat)}/{count}); "
          f"its own clock median {h.median(own_ms):.2f} ms")


def run(h, sysm, quick):
    n = 60 if quick else 200
    # The build's program, and (BENCH_OTIDE_BASELINE) another build of it, in turn: A B B A
    # (BENCH_OTIDE_BASELINE_ENV: NAME=VALUE,... for those runs of the other build)
    other = os.environ.get("BENCH_OTIDE_BASELINE")
    env = dict(kv.split("=", 1) for kv in os.environ.get("BENCH_OTIDE_BASELINE_ENV", "").split(",") if kv)
    order = [(None, "pix", None)] + ([(other, "pixbase", env), (other, "pixbase2", env), (None, "pix2", None)]
                                     if other else [])
    for exe, key, e in order:
        program(h, sysm, n, 20, exe, key, e)
    if os.environ.get("BENCH_PIXELS_PEERS") != "0":
        dunst(h, sysm, 20 if quick else 60, 0.6)
        page(h, sysm, n, 0.1)


# ---------------------------------------------------------------- CPU per alert, six pages open

def tree_cpu(h, pid):
    out = {}
    for p in h.tree(pid):
        try:
            out[p] = h.cpu_ticks(p)
        except OSError:
            pass
    return out


def cpu_per_alert(h, sysm, pid, publish, seconds, rate, perf_out=None):
    """CPU ticks of the whole process tree: `seconds` idle, then `seconds` of alerts at `rate`;
    the cost per alert is the difference over the alert count. Test-hook polls held open."""
    sysm.proxy.hold_polls()
    time.sleep(1)
    try:
        c0 = tree_cpu(h, pid)
        time.sleep(seconds)
        c1 = tree_cpu(h, pid)
        perf = None
        probe = os.environ.get("BENCH_CPU_PROBE")
        if perf_out and probe:
            # another look at the alert phase: a command given {pid}, {seconds} and {out}
            perf = subprocess.Popen(probe.format(pid=pid, seconds=seconds - 1, out=perf_out), shell=True,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif perf_out and shutil.which("perf"):
            perf = subprocess.Popen(["perf", "record", "-q", "-F", "499", "-g", "-p", str(pid), "-o", perf_out,
                                     "--", "sleep", str(seconds - 1)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        n = 0
        t_next = time.time()
        end = t_next + seconds
        while t_next < end:
            d = t_next - time.time()
            if d > 0:
                time.sleep(d)
            publish(n, time.time_ns())
            n += 1
            t_next += 1.0 / rate
        time.sleep(0.5)
        c2 = tree_cpu(h, pid)
        if perf:
            perf.wait(timeout=60)
    finally:
        sysm.proxy.release_polls()
    idle = sum(v - c0.get(p, 0) for p, v in c1.items()) / h.CLK_TCK
    busy = sum(v - c1.get(p, 0) for p, v in c2.items()) / h.CLK_TCK
    own = (c2.get(pid, 0) - c1.get(pid, 0)) / h.CLK_TCK
    by_kind = {}
    for p, v in c2.items():
        k = "own" if p == pid else process_kind(p)
        by_kind[k] = round(by_kind.get(k, 0) + (v - c1.get(p, 0)) / h.CLK_TCK, 2)
    # each renderer's own share, largest first: a page that draws costs several times one that does not
    renderers = sorted((round((v - c1.get(p, 0)) / h.CLK_TCK, 2) for p, v in c2.items()
                        if p != pid and process_kind(p) == "renderer"), reverse=True)
    return {"idle_s": idle, "busy_s": busy, "own_s": own, "alerts": n, "procs": len(c2),
            "ms_per_alert": (busy - idle * (seconds + 0.5) / seconds) * 1000 / n, "busy_by_kind": by_kind,
            "renderers_s": renderers}


def process_kind(pid):
    """An engine helper's kind (its --type, a utility's sandbox type), for the split. Chromium
    rewrites its helpers' command lines into one line, so the words are looked for in it."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            line = f.read().decode(errors="replace").replace("\0", " ")
    except OSError:
        return "gone"
    words = line.split()
    kind = next((w.split("=", 1)[1] for w in words if w.startswith("--type=")), None)
    if kind is None:
        kind = ("renderer" if "--renderer-client-id=" in line else
                "gpu-process" if "--gpu-preferences=" in line else
                "zygote" if "--change-stack-guard-on-fork" in line and len(words) <= 3 else
                os.path.basename(words[0]) if words else "?")
    sub = next((w.split("=", 1)[1] for w in words if w.startswith(("--utility-sub-type=", "--service-sandbox-type="))),
               None)
    return f"{kind}:{sub.rsplit('.', 1)[-1]}" if sub else kind


def tallied_alert(prefix, seq, ns):
    """The service's alert, marked for the pages to count rather than report one by one: a
    report is a request of its own, which would be measured instead of the alert (and with the
    test-hook polls held, each page's reports queue behind its poll)."""
    return real_alert(prefix, seq, ns).replace("</PKT>", "<TALLY>1</TALLY></PKT>")


def jsrecv_tally(h, sysm, mq, topic, prefix, pages=6):
    """The JSRecv calls of the marked alerts, as the pages counted them: the alert that ends the
    run makes each page report its count (after every alert queued for it before)."""
    end = f"{prefix}end"
    mq.publish(topic, f"<PKT><GBN>2005</GBN><TIT>{end}</TIT><TALLY>END</TALLY></PKT>")

    def counts():
        got = [int(e["text"].split(" ", 1)[0]) for e in sysm.page_log()
               if e.get("fn") == "tally" and end in e.get("text", "")]
        return got if len(got) >= pages else None
    return sum(h.wait_for(counts, 60, what="the pages' counts of the alerts"))


def cpu_program(h, sysm, seconds, rate, key="cpu_prog", env=None):
    sysm.clear_log()
    # No trace points: nothing here reads them, and each costs a formatted write and a flush.
    sysm.start_program(key, None, env, trace=False)
    try:
        h.wait_for(lambda: sysm.loads("main"), 60, what="main page load")
        mq = h.Mqtt(sysm.mqport)
        sysm.log_in(mq)
        for i in range(1, 6):
            sysm.page_send("main", f"<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>CpuChat{i}</DLGTIT>"
                                   "<URL>chat.aspx</URL></PKT>")
            h.wait_for(lambda: len(sysm.loads("chat")) >= i, 30, what=f"chat window {i}")
        # where its six windows are, for the peer's to be the same
        ids = [h.find_titles(f"^{re.escape(t)}$") for t in [h.otide_system.TITLE] + [f"CpuChat{i}" for i in range(1, 6)]]
        if all(len(w) == 1 for w in ids):
            h.R.setdefault("cpu_windows", [h.window_geometry(w[0]) for w in ids])
        time.sleep(5)
        perf_out = os.path.join(h.LOGS, f"perf-{key}.data")
        r = cpu_per_alert(h, sysm, sysm.program.pid,
                          lambda i, ns: mq.publish(h.TOPIC, tallied_alert("CP-", i, ns)), seconds, rate, perf_out)
        r["jsrecv"] = jsrecv_tally(h, sysm, mq, h.TOPIC, "CP-")
        mq.close()
        if os.path.exists(perf_out):
            for sort, name in (("comm,dso", "dso"), ("comm,sym", "sym")):
                rep = subprocess.run(["perf", "report", "-i", perf_out, "--no-children", "--sort", sort,
                                      "--stdio", "--percent-limit", "1", "-g", "none"],
                                     capture_output=True, text=True, timeout=300)
                with open(os.path.join(h.LOGS, f"perf-{key}-{name}.txt"), "w") as f:
                    f.write(rep.stdout)
    finally:
        sysm.stop_program()
    h.R[key] = r
    h.log(f"   program{' ' + str(env) if env else ''}, main page + 5 chat windows: {r}")


def cpu_chromium(h, sysm, seconds, rate, pages=True, key=None):
    """Six chromium --app windows receiving the same alerts over MQTT-over-WebSocket: the
    service's main page and five chat pages (pages=True; the forwarder puts in a stand-in for
    the program that hands each alert to the page's JSRecv as it arrives), or the simple alert page."""
    topic, reply = (h.TOPIC if pages else "/WL/peer/cpu"), "/WL/peer/cpu-reply"
    sub, path = h.reply_sub(sysm, "cpu", reply)
    if pages:
        q = urllib.parse.urlencode({"benchws": sysm.wsport, "benchtopic": topic, "benchreply": reply})
        urls = [f"{sysm.main_url}?{q}"] + [f"{sysm.base}/chat.aspx?{q}&w={i}" for i in range(2, 7)]
    else:
        url = h.alert_page_url(sysm, topic, reply)
        urls = [url] + [f"{url}&w={i}" for i in range(2, 7)]
    browser = h.Chromium(sysm, "chromium-cpu", urls[0])
    mq = h.Mqtt(sysm.mqport)
    # The program's windows' places and sizes (main page, then the chats as they opened), so that
    # the same windows show and the same parts of them are covered: chromium's own default puts
    # six windows of 1052x900 exactly on each other, which leaves its main page wholly covered
    # (not drawn) while the program's shows beside its chats (drawn).
    places = h.R.get("cpu_windows") if pages else None
    seen = []

    def place_newest(i):
        if not places:
            return

        def fresh():
            return [w for w in h.otide_system.xdotool_search(str(browser.pid), by="--pid") if w not in seen] or None
        new = h.wait_for(fresh, 30, what=f"chromium window {i + 1}")
        seen.extend(new)
        for w in new:
            h.set_window_geometry(w, places[i])
    try:
        ready = lambda k: sum(1 for l in h.read_lines(path) if l.endswith(" ready")) >= k
        h.wait_for(lambda: ready(1), 60, what="page connected")
        place_newest(0)
        for i, u in enumerate(urls[1:], 2):
            browser.open(u, lambda: ready(i), f"page {i} connected")
            place_newest(i - 1)
        time.sleep(5)
        r = cpu_per_alert(h, sysm, browser.pid,
                          lambda i, ns: mq.publish(topic, (tallied_alert if pages else real_alert)("CC-", i, ns)), seconds, rate)
        if pages:
            # the pages' own reports of each JSRecv (test hooks), as the program's pages make them
            r["jsrecv"] = jsrecv_tally(h, sysm, mq, topic, "CC-")
    finally:
        mq.close()
        browser.stop()
        sub.terminate()
    key = key or ("cpu_chromium" if pages else "cpu_chromium_simple")
    h.R[key] = r
    h.log(f"   chromium --app, 6 {'service' if pages else 'alert'} pages: {r}")


def run_cpu(h, sysm, quick):
    s = 10 if quick else 20
    # The renderers' CPU varies from one run to the next by about as much as the two sides
    # differ, so each side runs BENCH_CPU_ROUNDS times (default 2), in the order A B B A, which
    # also cancels a steady drift of the machine; the row takes the mean of each side's rounds.
    rounds = max(1, int(os.environ.get("BENCH_CPU_ROUNDS", "1" if quick else "2")))
    chromium = os.environ.get("BENCH_CPU_CHROMIUM") != "0"   # 0 none, "simple" the simple alert page as well
    # BENCH_CPU_ENV (NAME=VALUE,...): the program with that environment as a side of its own,
    # in the same turns
    env = dict(kv.split("=", 1) for kv in os.environ.get("BENCH_CPU_ENV", "").split(",") if kv)
    for r in range(rounds):
        key = lambda base: base if r == 0 else f"{base}_{r + 1}"
        sides = [lambda: cpu_program(h, sysm, s, 10, key("cpu_prog"))]
        if chromium:
            sides.append(lambda: cpu_chromium(h, sysm, s, 10, key=key("cpu_chromium")))
        if env:
            sides.append(lambda: cpu_program(h, sysm, s, 10, key("cpu_prog_env"), env))
        for side in (sides if r % 2 == 0 else sides[::-1]):
            side()
    if os.environ.get("BENCH_CPU_CHROMIUM") == "simple":
        cpu_chromium(h, sysm, s, 10, pages=False)


def cpu_rounds(R, base):
    """One side's rounds of the CPU phase, in the order they ran."""
    out, k = [], base
    while k in R:
        out.append(R[k])
        k = f"{base}_{len(out) + 1}"
    return out


# ---------------------------------------------------------------- packet operations, in turn

PACKET_OPS = ("GetValue", "SetValue", "GetScriptText", "ToAnsi")


def packets(h, runs=5, rounds=3000):
    """bench/packet_bench --interleaved, `runs` times: each run times the copy and every
    operation in turn in one loop and keeps each one's minimum over `rounds`."""
    out = []
    for _ in range(runs):
        r = subprocess.run([os.path.join(h.BIN, "packet_bench"), "--interleaved", str(rounds)],
                           capture_output=True, text=True, check=True, timeout=600)
        out.append(json.loads(r.stdout))
    h.R["packets_interleaved"] = out
    for size in (0, 1):
        h.log(f"   {('200 B', '20 KB')[size]}: " + "; ".join(
            f"{op} {min(r[f'{op}/{size}'] / r[f'CopyText/{size}'] for r in out):.1f}-"
            f"{max(r[f'{op}/{size}'] / r[f'CopyText/{size}'] for r in out):.1f}x" for op in PACKET_OPS))


# ---------------------------------------------------------------- rows of docs/performance.md

def _ms(v):
    return f"{v:.2f} ms"


def rows(h, R):
    med, pct = h.median, h.pct
    out = []
    p, b = R.get("pix_real"), R.get("pixbase_real")
    for key, name in (("real", "the service's alert (CLOSESEC 20, sound on, 10-step entrance)"),
                      ("short", "the short alert (CLOSESEC 1, ANIM_TIME 1, SOUND OFF)")):
        runs = [R[k] for k in (f"pix_{key}", f"pix2_{key}") if k in R]
        if not runs:
            continue
        lat = [v for r in runs for v in r["ms"]]
        base = [v for r in runs for v in r["base_ms"]]
        paint = [v for r in runs for v in r["trace_paint_ms"]]
        other = [v for k in (f"pixbase_{key}", f"pixbase2_{key}") if k in R for v in R[k]["ms"]]
        groups = [g for r in runs for g in r["groups_ms"]]
        text = (f"{name}: pixels median {_ms(med(lat))}, p99 {_ms(pct(lat, 99))} (n={len(lat)}); "
                f"logged first paint median {_ms(med(paint))}")
        if groups:
            text += "; ten at once all on screen within " + ", ".join(
                "n/a" if g is None else f"{g:.0f} ms" for g in groups)
        if other:
            text += f"; the other build (BENCH_OTIDE_BASELINE): median {_ms(med(other))}, p99 {_ms(pct(other, 99))}"
        d = R.get("pix_dunst", {}).get("ms")
        pg = R.get("pix_page", {}).get("ms")
        ratio = f"+{med(lat) - med(base):.2f} ms median"
        if d:
            ratio += f"; {med(lat) / med(d):.2f}x dunst"
        if pg:
            ratio += f"; {med(lat) / med(pg):.2f}x the browser page"
        ok = med(lat) <= med(base) + 2 and pct(lat, 99) <= 10 and (not d or med(lat) <= 0.25 * med(d)) and \
            (not pg or med(lat) <= 0.5 * med(pg)) and all(g is not None and g <= 100 for g in groups)
        out.append((f"1. alert publish -> notification pixels on the screen, {key}", text,
                    f"mosquitto_sub median {_ms(med(base))}, p99 {_ms(pct(base, 99))}", ratio,
                    "median <= mosquitto_sub + 2 ms; p99 <= 10 ms; <= 0.25x dunst, <= 0.5x the browser page "
                    "(median); ten at once all on screen <= 100 ms", h.verdict(ok)))
    cs, ccs = cpu_rounds(R, "cpu_prog"), cpu_rounds(R, "cpu_chromium")
    if cs and ccs:
        mean = lambda rs, k: sum(r[k] for r in rs) / len(rs)
        each = lambda rs, k, unit: ", ".join(f"{r[k]:.{1 if unit == ' ms' else 2}f}{unit}" for r in rs)
        c_ms, cc_ms = mean(cs, "ms_per_alert"), mean(ccs, "ms_per_alert")
        rounds = f"mean of {len(cs)} runs, A B B A with the peer" if len(cs) > 1 else "one run"
        out.append(("4b. CPU per alert, main page + 5 chat windows, 10 alerts/s",
                    f"{c_ms:.1f} ms per alert ({rounds}: {each(cs, 'ms_per_alert', ' ms')}; "
                    f"{'+'.join(str(c['alerts']) for c in cs)} alerts; tree {each(cs, 'busy_s', '')} CPU s in "
                    f"the alert phase, its own process {each(cs, 'own_s', '')} s; idle {each(cs, 'idle_s', '')} s "
                    f"in the same time)",
                    f"chromium --app, the same six service pages (main + 5 chat"
                    f"{', in windows of the same places and sizes' if R.get('cpu_windows') else ''}), the alerts over "
                    f"MQTT-over-WebSocket to each page's JSRecv as it arrives: {cc_ms:.1f} ms per alert "
                    f"({each(ccs, 'ms_per_alert', ' ms')}; tree {each(ccs, 'busy_s', '')} CPU s, idle "
                    f"{each(ccs, 'idle_s', '')} s; JSRecv calls {'+'.join(str(c.get('jsrecv', '?')) for c in ccs)}, "
                    f"the program's {'+'.join(str(c.get('jsrecv', '?')) for c in cs)})" + (
                        f"; the simple alert page: {R['cpu_chromium_simple']['ms_per_alert']:.1f} ms"
                        if R.get("cpu_chromium_simple") else ""),
                    f"{c_ms / cc_ms:.2f}x" + (" (" + ", ".join(f"{a['ms_per_alert'] / b['ms_per_alert']:.2f}x" for a, b in zip(cs, ccs))
                                              + " by round)" if len(cs) > 1 else ""), "<= 1.0x",
                    h.verdict(c_ms <= cc_ms)))
    pk = R.get("packets_interleaved")
    if pk:
        def rng(op, size):
            v = [r[f"{op}/{size}"] / r[f"CopyText/{size}"] for r in pk]
            return min(v), max(v)
        cells = "; ".join(f"{op} {rng(op, 1)[0]:.1f}-{rng(op, 1)[1]:.1f}x" for op in PACKET_OPS)
        copy = [r["CopyText/1"] for r in pk]
        worst = max(rng(op, 1)[1] for op in ("SetValue", "GetScriptText", "ToAnsi"))
        out.append(("7. packet operations at 20 KB, timed in turn with the copy",
                    "per call, minimum of 3000 rounds, 5 runs: " + "; ".join(
                        f"{op} {min(r[op + '/1'] for r in pk) / 1000:.2f} µs" for op in PACKET_OPS),
                    f"plain text copy {min(copy) / 1000:.2f}-{max(copy) / 1000:.2f} µs over the runs",
                    cells + " (lowest-highest run)", "SetValue, GetScriptText, ToAnsi <= 10x the copy at 20 KB, every run",
                    h.verdict(worst <= 10)))
    for key, name, end in (("pix_dunst", "9a. peer: mosquitto_sub piped to notify-send, dunst", "dunst's pixels"),
                           ("pix_page", "9b. peer: chromium --app page, MQTT over WebSocket (MQTT.js)", "the page's pixels")):
        d = R.get(key)
        if not d or not d["ms"]:
            continue
        lat = [v for k in ("pix_real", "pix2_real") if k in R for v in R[k]["ms"]]
        extra = f"; the page's own clock median {_ms(med(d['own_ms']))}" if d.get("own_ms") else ""
        out.append((name, f"the program's pixels (service's alert): median {_ms(med(lat))}, p99 {_ms(pct(lat, 99))}",
                    f"publish -> {end}: median {_ms(med(d['ms']))}, p99 {_ms(pct(d['ms'], 99))} "
                    f"(n={len(d['ms'])} of {d['count']}){extra}",
                    f"{med(lat) / med(d['ms']):.2f}x median, {pct(lat, 99) / pct(d['ms'], 99):.2f}x p99 (program / peer)",
                    "(no target)", "reported"))
    return out


# ---------------------------------------------------------------- private memory per extra window

def uss_mb(h, pid):
    h.tree_pss_mb(pid)
    return h.tree_pss_mb.last_uss


def memory_program(h, sysm, key, env=None):
    sysm.clear_log()
    # No trace points: nothing here reads them, and each costs a formatted write and a flush.
    sysm.start_program(key, None, env, trace=False)
    try:
        h.wait_for(lambda: sysm.loads("main"), 60, what="main page load")
        time.sleep(5)
        one = uss_mb(h, sysm.program.pid)
        own1 = h.rollup_kb(sysm.program.pid)["Private"] / 1024
        for i in range(1, 6):
            sysm.page_send("main", f"<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>Mem W{i}</DLGTIT>"
                                   "<URL>notice.aspx</URL></PKT>")
            h.wait_for(lambda: len(sysm.loads("notice")) >= i, 30, what=f"extra window {i}")
        url = sysm.loads("notice")[0]["text"]
        time.sleep(5)
        six = uss_mb(h, sysm.program.pid)
        own6 = h.rollup_kb(sysm.program.pid)["Private"] / 1024
        procs = len(h.tree(sysm.program.pid))
    finally:
        sysm.stop_program()
    h.R[key] = {"uss_1": one, "uss_6": six, "per_window": (six - one) / 5, "procs": procs, "env": env,
                "own_per_window": (own6 - own1) / 5}
    h.log(f"   {key}: private {one:.1f} -> {six:.1f} MB, {(six - one) / 5:.1f} MB per window, "
          f"{(own6 - own1) / 5:.1f} MB of it in the program's own process ({procs} processes)")
    return url


def memory_chromium(h, sysm, url):
    sysm.clear_log()
    browser = h.Chromium(sysm, "chromium-mem", sysm.main_url)
    try:
        h.wait_for(lambda: sysm.loads("main"), 60, what="chromium main page")
        time.sleep(5)
        one = uss_mb(h, browser.pid)
        for i in range(1, 6):
            browser.open(url, lambda: len(sysm.loads("notice")) >= i, f"chromium window {i}")
        time.sleep(5)
        six = uss_mb(h, browser.pid)
        procs = len(h.tree(browser.pid))
    finally:
        browser.stop()
    h.R["mem_chromium"] = {"uss_1": one, "uss_6": six, "per_window": (six - one) / 5, "procs": procs}
    h.log(f"   chromium --app: private {one:.1f} -> {six:.1f} MB, {(six - one) / 5:.1f} MB per window ({procs} processes)")


def run_memory(h, sysm):
    """The program as built, then with each BENCH_MEM_FLAGS entry (engine flags, ';'-separated),
    then chromium --app with the same pages."""
    url = memory_program(h, sysm, "mem_prog")
    for i, flags in enumerate(f for f in os.environ.get("BENCH_MEM_FLAGS", "").split(";") if f):
        memory_program(h, sysm, f"mem_prog_flags{i}", {"QTWEBENGINE_CHROMIUM_FLAGS": flags})
    memory_chromium(h, sysm, url)
