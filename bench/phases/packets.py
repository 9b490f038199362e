"""Packet operations: the Google Benchmark figures of bench/packet_bench."""
import json
import os
import subprocess

from common import BIN, QUICK, R, phase


@phase("packet operations (Google Benchmark)")
def bench_packets():
    exe = os.path.join(BIN, "packet_bench")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=" + ("0.05" if QUICK else "0.5")],
                         capture_output=True, text=True, check=True, timeout=600)
    R["packet"] = json.loads(out.stdout)["benchmarks"]
