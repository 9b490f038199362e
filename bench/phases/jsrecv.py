"""Alert -> the page's JSRecv with the page queue idle."""
import random
import time

from common import Mqtt, PLOTDATA, Probe, R, TIT_RE, TOPIC, alert, log, median, pct, phase, wait_for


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
