"""The peers a user would pick instead: mosquitto_sub piped to notify-send with dunst, and a
chromium --app page on MQTT over WebSocket."""
import shutil
import time

from common import (Chromium, MapWatch, Mqtt, R, alert_page_url, log, median, notify_send_peer, pct, phase,
                    read_lines, reply_sub, stop_tree, wait_for)


@phase("peer: mosquitto_sub | notify-send with dunst")
def bench_peer_notify_send(sysm, count, gap_s):
    for exe in ("dunst", "notify-send", "xev"):
        if not shutil.which(exe):
            raise RuntimeError(f"{exe} is not installed")
    topic = "/WL/peer/notify"
    dunst, pipe = notify_send_peer(sysm, topic)
    watch = MapWatch()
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
    topic, reply = "/WL/peer/page", "/WL/peer/page-reply"
    sub, path = reply_sub(sysm, "page", reply)
    browser = Chromium(sysm, "chromium-peer", alert_page_url(sysm, topic, reply))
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
        browser.stop()
        sub.terminate()
    R["peer_page"] = {"ms": lat, "count": count}
    log(f"   page: median {median(lat):.2f} ms p99 {pct(lat, 99):.2f} ms ({len(lat)}/{count})")
