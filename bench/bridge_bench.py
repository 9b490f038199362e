"""Page bridge figures: Pelvor.jsPacket calls measured inside the main page and at the host.

The page runs each measured batch itself when the service's test hooks hand it a "bench:"
packet (service/pages/pelvor.js) and reports its own figures (performance.now() inside the
page, Date.now() at the start) to the service's log. The host side is the trace point where the
view takes a page's packet (OTIDE_TRACE page_packet, CLOCK_REALTIME ns, the same wall clock).
Baselines in the same run: the same loop calling an empty function (the page's own floor), and
the same bytes posted by the page with fetch() to a small HTTP sink here (when the sink has them).
"""
import json
import os
import re
import signal
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BENCH_RE = re.compile(r"<BENCH>([A-Za-z0-9]+)(?:-(\d+))?</BENCH>")


class Sink:
    """Receives the baseline posts; remembers when each body was complete."""

    def __init__(self):
        self.got = {}
        sink = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace")
                ns = time.time_ns()
                m = BENCH_RE.search(body)
                if m:
                    sink.got[m.group(1)] = (ns, body.count("<PKT>"), len(body))
                self.send_response(204)
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/sink"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


def run(h, sysm, rounds=3):
    """The phase; h is the harness module (helpers, R, ERR)."""
    sink = Sink()
    out = {"loop": [], "big": {}, "stall": None, "stall_base": None}
    seq = [0]

    def new_id(prefix):
        seq[0] += 1
        return f"{prefix}{seq[0]}"

    def page_result(bid, fn="bench"):
        def find():
            for e in sysm.page_log():
                if e.get("fn") == fn and e.get("page") == "main":
                    if fn == "bench-ready" and e.get("text") == bid:
                        return e
                    if fn == "bench":
                        try:
                            j = json.loads(e.get("text", ""))
                        except ValueError:
                            continue
                        if j.get("id") == bid:
                            return j
            return None
        return h.wait_for(find, 60, what=f"page figures of {bid}")

    def host_events(bid):
        ev = []
        for ns, _, detail in sysm.trace_events("page_packet"):
            m = BENCH_RE.search(detail)
            if m and m.group(1) == bid:
                ev.append((ns, int(m.group(2)) if m.group(2) is not None else -1))
        return ev

    def send(plan):
        sysm.page_send("main", "bench:" + json.dumps(plan))

    try:
        # 1000 calls of 200 bytes in one loop
        for _ in range(rounds):
            bid = new_id("L")
            send({"kind": "loop", "id": bid, "count": 1000, "size": 200})
            page = page_result(bid)
            ev = h.wait_for(lambda: (lambda e: e if len(e) >= 1000 else None)(host_events(bid)), 60,
                            what="1000 calls at the host")
            order = [i for _, i in ev]
            sid = new_id("S")
            send({"kind": "sink", "id": sid, "count": 1000, "size": 200, "url": sink.url})
            spage = page_result(sid)
            h.wait_for(lambda: sid in sink.got, 30, what="baseline post")
            out["loop"].append({
                "in_page_ms": page["inPageMs"], "noop_ms": page["noopMs"],
                "host_ms": max(ns for ns, _ in ev) / 1e6 - page["t0"],
                "lost": 1000 - len(set(order)), "in_order": order == list(range(1000)),
                "sink_ms": sink.got[sid][0] / 1e6 - spage["t0"]})
        # one call of 20 KB and one of 2 MB
        for label, size in (("20 KB", 20000), ("2 MB", 2000000)):
            runs = []
            for _ in range(rounds):
                bid = new_id("B")
                send({"kind": "loop", "id": bid, "count": 1, "size": size})
                page = page_result(bid)
                ev = h.wait_for(lambda: host_events(bid), 60, what=f"{label} call at the host")
                sid = new_id("S")
                send({"kind": "sink", "id": sid, "count": 1, "size": size, "url": sink.url})
                spage = page_result(sid)
                h.wait_for(lambda: sid in sink.got, 30, what="baseline post")
                runs.append({"in_page_ms": page["inPageMs"], "host_ms": ev[0][0] / 1e6 - page["t0"],
                             "sink_ms": sink.got[sid][0] / 1e6 - spage["t0"]})
            out["big"][label] = runs
        # one call while the host's UI thread is held for 2 s (the whole main process stopped),
        # and the same page loop with the host running as the baseline
        for held in (False, True):
            bid = new_id("T")
            send({"kind": "stall", "id": bid, "callAtMs": 700, "runMs": 3000})
            page_result(bid, "bench-ready")
            if held:
                os.kill(sysm.program.pid, signal.SIGSTOP)
                try:
                    time.sleep(2.0)
                finally:
                    os.kill(sysm.program.pid, signal.SIGCONT)
            page = page_result(bid)
            ev = h.wait_for(lambda: host_events(bid), 30, what="the call at the host")
            out["stall" if held else "stall_base"] = {
                "call_ms": page["callMs"], "max_gap_ms": page["maxGapMs"],
                "max_gap_near_call_ms": page["maxGapNearCallMs"], "host_ms": ev[0][0] / 1e6 - page["t0"]}
    finally:
        sink.close()
    h.R["bridge"] = out


def _med(h, rows, key):
    return h.median([r[key] for r in rows])


def rows(h):
    b = h.R.get("bridge")
    if not b or not b["loop"]:
        return [("8. page bridge (jsPacket)", h.ERR.get("page bridge", "not run"), "", "", "", "n/a")]
    L = b["loop"]
    inp, host, noop, sink = (_med(h, L, k) for k in ("in_page_ms", "host_ms", "noop_ms", "sink_ms"))
    lost = sum(r["lost"] for r in L)
    order = all(r["in_order"] for r in L)
    out = [("8a. 1000 jsPacket calls of 200 B in a loop",
            f"inside the page {h.fmt(inp, ' ms', 2)}; host has all 1000 after {h.fmt(host, ' ms')} "
            f"(median of {len(L)}; lost {lost}, {'in order' if order else 'OUT OF ORDER'})",
            f"empty function {h.fmt(noop, ' ms', 3)}; the same 200 KB by fetch() to an HTTP sink "
            f"{h.fmt(sink, ' ms')}",
            f"{h.fmt(host / sink, 'x', 1)} of the fetch() post",
            "<= 20 ms in the page; <= 300 ms to the host; none lost, in order",
            h.verdict(inp <= 20 and host <= 300 and lost == 0 and order))]
    for label, runs in b["big"].items():
        hm, sm, im = _med(h, runs, "host_ms"), _med(h, runs, "sink_ms"), _med(h, runs, "in_page_ms")
        out.append((f"8b. one call of {label}",
                    f"host has it after {h.fmt(hm, ' ms')} (median of {len(runs)}); inside the page "
                    f"{h.fmt(im, ' ms', 2)}",
                    f"fetch() post of the same bytes: {h.fmt(sm, ' ms')}",
                    f"{h.fmt(hm / sm, 'x', 1)}", "reported", "reported"))
    s, sb = b.get("stall"), b.get("stall_base")
    if s and sb:
        # The page's own stall: the call itself, and how much longer the timer stood still
        # around it than it does with the host running (the timer's own jitter on this machine).
        extra = max(0.0, s["max_gap_near_call_ms"] - sb["max_gap_near_call_ms"])
        out.append(("8c. one call while the host is held 2 s",
                    f"the call took {h.fmt(s['call_ms'], ' ms', 3)}; longest gap of the page's 1 ms timer "
                    f"within 500 ms of the call {h.fmt(s['max_gap_near_call_ms'], ' ms', 1)} (whole run "
                    f"{h.fmt(s['max_gap_ms'], ' ms', 1)}); host had it {h.fmt(s['host_ms'], ' ms')} after the call",
                    f"same page, host running: call {h.fmt(sb['call_ms'], ' ms', 3)}, longest gap "
                    f"{h.fmt(sb['max_gap_near_call_ms'], ' ms', 1)}",
                    f"stall {h.fmt(s['call_ms'] + extra, ' ms', 1)} (call + gap beyond the baseline's)",
                    "page-side stall <= 5 ms",
                    h.verdict(s["call_ms"] + extra <= 5)))
    return out


def section(h):
    """The page's own section of docs/performance.md."""
    load = h.R.get("bridge_load", os.getloadavg()[0])
    at = h.R.get("bridge_at", time.strftime('%Y-%m-%d %H:%M'))
    L = ["## Page bridge", "",
         "`Pelvor.jsPacket` from the main page of the program (Release build, reference service with",
         f"its test hooks), run of {at}, load average {load:.1f}. A whole",
         "`bench/run` also puts these rows in the table above; `BENCH_ONLY=bridge bench/run` runs this",
         "phase alone and rewrites only this section (`bench/bridge_bench.py`).", ""]
    for r in rows(h):
        L.append(f"- **{r[0]}**: {r[1]}. Baseline: {r[2] or '-'}. Ratio: {r[3] or '-'}. "
                 f"Target: {r[4] or '-'} — {r[5]}.")
    L += ["",
          "How: the page runs each batch itself when the test hooks hand it a `bench:` packet. 8a: 1000",
          "packets of 200 bytes built first, then one loop of `jsPacket` calls timed with",
          "`performance.now()`; the host end is the trace point where the page's window takes the",
          "1000th packet (OTIDE_TRACE page_packet) less the page's `Date.now()` before the loop. Baselines:",
          "the same loop calling an empty function, and the page posting the same 1000 packets in one",
          "`fetch()` to an HTTP sink of the harness (until the sink has the whole body). 8b: the same for",
          "one packet of 20 KB and of 2 MB. 8c: the page runs a 1 ms `setInterval` for 3 s and makes one",
          "call 700 ms in; the harness stops the whole main process (SIGSTOP, its UI thread included)",
          "for 2 s around that moment. The figures are the call's own duration and the longest gap",
          "between timer ticks within 500 ms after the call; the baseline is the same run with the host",
          "running, and the page's stall is the call plus what the gap exceeds the baseline's. A 1 ms",
          "timer in a page ticks every 4 ms at best and jitters with the machine's load, so the gap",
          "alone says little. The old transport (a synchronous request per call) took about 7.2 s for 8a in the",
          "page and froze the page for the rest of the host's busy time in 8c.", ""]
    return L


def splice(doc_path, lines):
    """Replaces (or adds) the page bridge section in an existing docs/performance.md."""
    text = open(doc_path, encoding="utf-8").read() if os.path.exists(doc_path) else "# Performance\n"
    new = "\n".join(lines)
    m = re.search(r"^## Page bridge\n.*?(?=^## |\Z)", text, flags=re.S | re.M)
    if m:
        text = text[:m.start()] + new + "\n" + text[m.end():]
    else:
        at = text.find("## How each figure is taken")
        text = (text[:at] + new + "\n" + text[at:]) if at >= 0 else (text.rstrip() + "\n\n" + new + "\n")
    with open(doc_path, "w", encoding="utf-8") as f:
        f.write(text)
