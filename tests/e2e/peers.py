"""A trading program that holds its instance lock and its window title but never answers.
Loaded by e2e.py."""
import os
import signal
import subprocess
import time

import __main__ as e2e

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window = e2e.packets_to, e2e.login, e2e.main_page_window


@test
def test_peer_holding_lock_and_title_without_answering_costs_at_most_the_call_bound():
    s = System()
    peer = None
    try:
        s.start_program()
        main_page_window()
        wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
        # Instance 0.1 as a program that took its lock and title and then stopped answering.
        peer = subprocess.Popen([os.path.join(s.appdir, "q7t", "q7t-standin"), "1", "7", "0", "1", "--no-register"],
                                env=s.env, cwd=os.path.join(s.appdir, "q7t"))
        wait_for(lambda: [e for e in s.standin_log() if e.get("ev") == "start" and e.get("mutex") == "Created"],
                 15, what="peer holds the lock")
        os.kill(peer.pid, signal.SIGSTOP)
        login(s, se7t="0", nths="1")
        worst = total = 0.0
        n_calls = 0
        # Page commands right after the log-in: 41 runs a launcher pass, which looks the
        # instance up by its title (the peer holds it) each time.
        cmds = [41, 42, 43, 41, 0, 0, 41, 41, 41]
        k = 0
        while k < 2 * len(cmds):
            t0 = time.time()
            cmd = cmds[k % len(cmds)]
            k += 1
            if cmd:
                s.page_send("main", f"<PKT><GBN>9000</GBN><CMD>{cmd}</CMD><SEC>0</SEC><NTH>1</NTH></PKT>")
            s.page_send("main", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
            n_calls += 1
            wait_for(lambda: len(packets_to(s, "main", lambda t: "<CALL>1</CALL>" in t)) >= n_calls, 30,
                     step=0.05, what="page answered")
            took = time.time() - t0
            total += took
            worst = max(worst, took)
        print(f"   [figure] {k} page commands with a peer that never answers: worst answer "
              f"{worst:.2f} s, all {total:.2f} s", flush=True)
        # The launcher went on with the instance: reported as starting, a copy started.
        wait_for(lambda: packets_to(s, "main", lambda t: "<GBN>902</GBN>" in t and "<Q7T>ING</Q7T>" in t),
                 10, what="902 ING")
        assert s.program.poll() is None
    finally:
        if peer:
            try:
                os.kill(peer.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
            peer.terminate()
        s.stop()
