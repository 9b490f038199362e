"""Alert -> notification window shown and first painted, against mosquitto_sub."""
import time

from common import Mqtt, PLOTDATA, Probe, R, SEQ_RE, TIT_RE, TOPIC, alert, log, median, pct, phase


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
