"""Start-up: exec -> the main page loaded in its shown window, against chromium --app."""
import time

from common import Chromium, R, log, median, phase, wait_for


@phase("start-up: exec -> main page loaded")
def bench_startup(sysm, runs):
    """exec -> the main page loaded in its shown window: the later of the page's load report
    and the trace point after the window's show (the page may load before the window shows)."""
    times, loads, shown = [], [], []
    for i in range(runs):
        sysm.clear_log()
        t0 = sysm.start_program(f"start{i}")
        entry = wait_for(lambda: sysm.loads("main"), 60, what="main page load")[0]
        ev = wait_for(lambda: sysm.trace_events("main-window"), 30, what="main page window shown")[0]
        loads.append(entry["t"] / 1000.0 - t0)
        shown.append(ev[0] / 1e9 - t0)
        times.append(max(loads[-1], shown[-1]))
        log(f"   run {i + 1}: {times[-1]:.3f} s (loaded {loads[-1]:.3f} s, window shown {shown[-1]:.3f} s)")
        if i < runs - 1:
            sysm.stop_program()
    R["startup"], R["startup_loaded"], R["startup_shown"] = times, loads, shown


def startup_chromium(sysm, runs):
    """chromium --app exec -> the main page's load report, each start with a fresh profile."""
    times = []
    for i in range(runs):
        sysm.clear_log()
        t0 = time.time()
        browser = Chromium(sysm, f"chromium-start{i}", sysm.main_url)
        try:
            entry = wait_for(lambda: sysm.loads("main"), 60, what="chromium main page")[0]
            times.append(entry["t"] / 1000.0 - t0)
            log(f"   chromium run {i + 1}: {times[-1]:.3f} s")
        finally:
            browser.stop()
    R["startup_chromium_runs"] = times
    R["startup_chromium"] = median(times)
