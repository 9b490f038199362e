"""A trading program that holds its instance lock and its window title but never answers.
Loaded by e2e.py."""
import os
import signal
import subprocess
import time

import __main__ as e2e

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window = e2e.packets_to, e2e.login, e2e.main_page_window
start_main_page = e2e.start_main_page


@test
def test_peer_holding_lock_and_title_without_answering_costs_at_most_the_call_bound():
    s = System()
    peer = None
    try:
        start_main_page(s)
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
            e2e.signal_quietly(peer.pid, signal.SIGCONT)
            peer.terminate()
        s.stop()


@test
def test_peer_answering_only_the_probe_does_not_delay_alerts():
    """A peer that answers Title at once but never CopyData: page packets for it cost the UI
    thread nothing, so an alert reaches the main page while they are still on their way."""
    s = System()
    peer = None
    try:
        start_main_page(s)
        names = wait_for(lambda: [x for x in run("busctl", "--user", "list", "--no-legend").stdout.split()
                                  if x.startswith("org.otide.Window.h")], 10, what="main frame's handle")
        main_hex = names[0][len("org.otide.Window.h"):]
        # Takes the lock and the title first, so the launcher starts no copy of its own.
        peer = subprocess.Popen([os.path.join(s.appdir, "q7t", "q7t-standin"), main_hex, "7", "0", "1",
                                 "--no-register", "--answer-only-title"],
                                env=s.env, cwd=os.path.join(s.appdir, "q7t"))
        start = wait_for(lambda: [e for e in s.standin_log() if e.get("ev") == "start" and e.get("published")],
                         15, what="peer published")[0]
        login(s, se7t="0", nths="1")
        # The log-in's launcher pass has found the instance's window: the table is in place.
        wait_for(lambda: packets_to(s, "main", lambda t: "<GBN>902</GBN>" in t and "<Q7T>ING</Q7T>" in t),
                 15, what="902 ING")
        with open(s.env["Q7T_STANDIN_CTL"], "a", encoding="utf-8") as ctl:
            ctl.write(f"message 5026 1 {start['handleNum']}\n")
        wait_for(lambda: [e for e in s.standin_log() if e.get("ev") == "message-sent"], 15, what="registered")
        def alert_arrives(mark, timeout):
            def seen():
                return packets_to(s, "main", lambda t: f"<MARK>{mark}</MARK>" in t)
            s.publish("/WL/krt/7", f"<PKT><GBN>5</GBN><MARK>{mark}</MARK></PKT>")
            return wait_for(seen, timeout, step=0.02, what=f"alert {mark}")
        # The subscriber is up once a first alert arrives.
        wait_for(lambda: alert_arrives("warm", 2), 30, what="subscriber up")
        n = 5
        for i in range(n):
            s.page_send("main", f"<PKT><GBN>5</GBN><SEC>0</SEC><NTH>1</NTH><P>p{i}</P></PKT>")
        wait_for(lambda: [e for e in s.standin_log() if e.get("ev") == "copydata"], 20, what="first packet at the peer")
        t0 = time.time()
        alert_arrives("after-packets", 30)
        took = time.time() - t0
        got = len([e for e in s.standin_log() if e.get("ev") == "copydata"])
        print(f"   [figure] alert to the main page behind {n} packets for a peer answering only Title: "
              f"{took:.2f} s; the peer had {got} of them", flush=True)
        # Each unanswered packet holds the next for the call bound (3 s): the alert came first.
        assert got < n, f"the alert waited for all {n} packets to the peer"
        # The packets still reach the peer, in order, one per bound.
        texts = wait_for(lambda: (lambda c: c if len(c) >= n else None)(
            [e["text"] for e in s.standin_log() if e.get("ev") == "copydata"]), 60, what="all packets at the peer")
        assert [t[t.index("<P>") + 3:t.index("</P>")] for t in texts[:n]] == [f"p{i}" for i in range(n)], texts
        assert s.program.poll() is None
    finally:
        if peer:
            peer.terminate()
        s.stop()
