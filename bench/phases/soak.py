"""Soak: a compressed day of alerts, chat windows, pop-ups, reloads and broker restarts, with
the process tree sampled throughout; its row, section and plot of the page."""
import json
import os
import re
import threading
import time

import common
from common import (ERR, LOGS, QUICK, ROOT, TOPIC, Mqtt, R, alert, find_titles, log, phase, port_open, rollup_kb,
                    stop_tree, tree, verdict, wait_for, x_windows)


SOAK_PLOT = os.path.join(ROOT, "docs", "performance-soak.png")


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
    common.PROXY.hold_polls()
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
    sysm.start_broker()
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
    common.PROXY.release_polls()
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
    common.PROXY.release_polls()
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
    common.PROXY.release_polls()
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
    common.PROXY.release_polls()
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


# BENCH_SOAK_SCALE: the soak's share of a day (1 = the whole day; BENCH_QUICK 0.03); BENCH_SOAK_REST: its rests in s
SOAK_SCALE = float(os.environ.get("BENCH_SOAK_SCALE", "0.03" if QUICK else "1"))


SOAK_REST = float(os.environ.get("BENCH_SOAK_REST", "40" if QUICK else "60"))
