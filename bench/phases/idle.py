"""Idle cost and memory of the program with its main page (and five more windows), and the
same of chromium --app on the same pages, its baseline."""
import time

from common import Chromium, Mqtt, R, idle_cost, log, phase, tree_pss_mb, wait_for


@phase("idle 60 s and memory (program)")
def bench_program_idle_memory(sysm, seconds):
    mq = Mqtt(sysm.mqport)
    sysm.log_in(mq)
    mq.close()
    time.sleep(3)
    R["idle_prog"] = idle_cost(sysm.program.pid, seconds)
    log(f"   idle: {R['idle_prog']}")
    R["pss_prog_1"], R["procs_prog_1"] = tree_pss_mb(sysm.program.pid)
    R["uss_prog_1"] = tree_pss_mb.last_uss
    log(f"   PSS, main page: {R['pss_prog_1']:.1f} MB in {R['procs_prog_1']} processes")
    for i in range(1, 6):
        sysm.page_send("main", f"<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>Bench W{i}</DLGTIT>"
                               "<URL>notice.aspx</URL></PKT>")
        wait_for(lambda: len(sysm.loads("notice")) >= i, 30, what=f"extra window {i}")
    R["extra_url"] = sysm.loads("notice")[0]["text"]
    time.sleep(5)
    R["pss_prog_6"], R["procs_prog_6"] = tree_pss_mb(sysm.program.pid)
    R["uss_prog_6"] = tree_pss_mb.last_uss
    log(f"   PSS, main page + 5 windows: {R['pss_prog_6']:.1f} MB in {R['procs_prog_6']} processes")


@phase("chromium --app baseline: idle and memory")
def bench_chromium(sysm, seconds):
    sysm.clear_log()
    t0 = time.time()
    browser = Chromium(sysm, "chromium", sysm.main_url)
    try:
        entry = wait_for(lambda: sysm.loads("main"), 60, what="chromium main page")[0]
        R["startup_chromium"] = entry["t"] / 1000.0 - t0
        time.sleep(3)
        R["idle_chromium"] = idle_cost(browser.pid, seconds)
        log(f"   idle: {R['idle_chromium']}")
        R["pss_chr_1"], R["procs_chr_1"] = tree_pss_mb(browser.pid)
        R["uss_chr_1"] = tree_pss_mb.last_uss
        log(f"   PSS, main page: {R['pss_chr_1']:.1f} MB in {R['procs_chr_1']} processes")
        url = R.get("extra_url") or f"{sysm.base}notice.aspx"
        for i in range(1, 6):
            browser.open(url, lambda: len(sysm.loads("notice")) >= i, f"chromium window {i}")
        time.sleep(5)
        R["pss_chr_6"], R["procs_chr_6"] = tree_pss_mb(browser.pid)
        R["uss_chr_6"] = tree_pss_mb.last_uss
        log(f"   PSS, main page + 5 windows: {R['pss_chr_6']:.1f} MB in {R['procs_chr_6']} processes")
    finally:
        browser.stop()
