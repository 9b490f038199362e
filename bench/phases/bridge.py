"""The page bridge (bridge_bench.py) in a program of its own."""
import os
import time

import bridge_bench
import common
from common import QUICK, R, phase, wait_for


@phase("page bridge")
def bench_bridge(sysm):
    sysm.clear_log()
    sysm.start_program("bridge")
    try:
        wait_for(lambda: sysm.loads("main"), 60, what="main page load")
        bridge_bench.run(common, sysm, 1 if QUICK else 3)
    finally:
        sysm.stop_program()
        R["bridge_load"], R["bridge_at"] = os.getloadavg()[0], time.strftime("%Y-%m-%d %H:%M")
