"""A burst of alerts to two pages: none lost, the UI thread not stalled."""
import time

from common import Mqtt, PLOTDATA, Probe, R, SEQ_RE, TOPIC, log, phase, wait_for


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
