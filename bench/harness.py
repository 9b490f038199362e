#!/usr/bin/env python3
"""Whole-program figures of the client, each against a baseline measured in the same run.

Runs under Xvfb + openbox on a private session bus (bench/run sets that up). Starts a private
mosquitto broker and the reference service (with its test hooks: pages report every host call
to /api/test/log and can be made to send packets), then the program from a fresh folder with its
own HOME and OTIDE_TRACE set, then chromium --app on the same pages. Prints a table and writes
docs/performance.md with a plot of the latency distributions.

The phases are in phases/, one module each; common.py holds what they share, report.py the
table and the page. BENCH_ONLY picks one part (bridge, soak, noti, pixels, or doc: the page
again from a run's results.json); BENCH_QUICK=1 shortens every phase.
"""
import json
import os
import sys

import bridge_bench
import common
import pixels
from common import BIN, DOC, ERR, LOGS, Mqtt, PLOTDATA, QUICK, R, System, log, pct, phase, ui_baseline, wait_for
from phases import soak
from phases.soak import SOAK_REST, SOAK_SCALE, bench_soak, soak_doc, soak_plot, soak_rows
from phases.bridge import bench_bridge
from phases.burst import bench_burst
from phases.idle import bench_chromium, bench_program_idle_memory
from phases.jsrecv import bench_jsrecv
from phases.noti import bench_noti
from phases.packets import bench_packets
from phases.peers import bench_peer_notify_send, bench_peer_page
from phases.startup import bench_startup, startup_chromium
from report import machine, print_table, report


def bridge_only():
    """BENCH_ONLY=bridge: this phase alone; its section of the page is replaced in place."""
    sysm = System()
    try:
        bench_bridge(sysm)
    finally:
        sysm.close()
    print_table(bridge_bench.rows(common))
    bridge_bench.splice(DOC, bridge_bench.section(common))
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
    pixels.run(common, sysm, QUICK)
    pixels.run_cpu(common, sysm, QUICK)


@phase("packet operations in turn with the copy")
def probe_packets():
    pixels.packets(common)


def pixels_only():
    """BENCH_ONLY=pixels: publish -> pixels on the screen for the program and its peers, and CPU
    per alert with six pages open, packet operations in turn with the copy (BENCH_PARTS=pixels,cpu,packets picks); figures to stdout and
    <logs>/pixels.json."""
    load = os.getloadavg()
    sysm = System()
    try:
        parts = os.environ.get("BENCH_PARTS", "pixels,cpu,packets").split(",")
        if "pixels" in parts:
            pixels.run(common, sysm, QUICK)
        if "cpu" in parts:
            pixels.run_cpu(common, sysm, QUICK)
        if "memory" in parts:
            pixels.run_memory(common, sysm)
        if "startup" in parts:
            bench_startup(sysm, int(os.environ.get("BENCH_STARTS", "5")))
            sysm.stop_program()
            startup_chromium(sysm, 3)
            log(f"   start-up {R['startup']}, loaded {R['startup_loaded']}, shown {R['startup_shown']}; "
                f"chromium {R['startup_chromium_runs']}")
    finally:
        sysm.close()
    if "packets" in parts:
        pixels.packets(common)
    R["load_pixels"] = [load, os.getloadavg()]
    out = os.path.join(LOGS, "pixels.json")
    with open(out, "w") as f:
        json.dump(R, f)
    print_table(pixels.rows(common, R))
    log(f"results in {out}")


def soak_only():
    """BENCH_ONLY=soak: this phase alone, for working on it; the page is left as it is, the
    table and plot go to the run's log folder."""
    soak.SOAK_PLOT = os.path.join(LOGS, "soak.png")
    sysm = System()
    try:
        bench_soak(sysm, SOAK_SCALE, SOAK_REST)
    finally:
        sysm.close()
    print_table(soak_rows())
    soak_plot()
    print("\n".join(soak_doc(False)))
    log(f"\nplot {soak.SOAK_PLOT}; logs in {LOGS}")


def main():
    only = {"bridge": bridge_only, "soak": soak_only, "noti": noti_only, "pixels": pixels_only,
            "doc": lambda: doc_only(os.environ["BENCH_RESULTS"])}.get(os.environ.get("BENCH_ONLY"))
    if only:
        only()
        return
    load_start = machine()
    for exe in ("otide", "otide-service", "ui_probe"):
        if not os.access(os.path.join(BIN, exe), os.X_OK):
            sys.exit(f"missing {BIN}/{exe}")
    idle_s = 15 if QUICK else 60
    bench_packets()
    sysm = System()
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
        json.dump({"R": R, "ERR": ERR, "PLOTDATA": PLOTDATA, "load_start": load_start, "run_at": common.RUN_AT}, f)
    report(load_start)
    log(f"results in {results}")


def doc_only(path):
    """BENCH_ONLY=doc BENCH_RESULTS=<a run's results.json>: the page (and plots) written again
    from that run's figures, e.g. after the notes in bench/analysis.md changed."""
    with open(path) as f:
        saved = json.load(f)
    R.update(saved["R"])
    ERR.update(saved["ERR"])
    PLOTDATA.update(saved["PLOTDATA"])
    common.RUN_AT = saved["run_at"]
    report(saved["load_start"])


if __name__ == "__main__":
    main()
