"""The demo script as a user runs it: everything up, a log-in that starts a trading program,
then Ctrl-C. Loaded by e2e.py."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import urllib.parse
import urllib.request

import __main__ as e2e

test, wait_for = e2e.test, e2e.wait_for
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def marked(run_id, sessions=()):
    """Processes whose environment carries the demo's mark for this run, or that run in one of
    `sessions` (the engine's processes start with a clean environment)."""
    mark = f"OTIDE_DEMO_RUN={run_id}".encode()
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] == "Z":
                continue
            if int(fields[3]) not in sessions:
                with open(f"/proc/{d}/environ", "rb") as f:
                    if mark not in f.read().split(b"\0"):
                        continue
            with open(f"/proc/{d}/comm") as c:
                found.append((int(d), c.read().strip(), int(fields[3])))
        except (OSError, IndexError):
            pass
    return found


@test
def test_demo_starts_every_part_and_ctrl_c_leaves_nothing_running():
    tmp = tempfile.mkdtemp(prefix="otide-demo-")
    run_id = f"e2e-{os.getpid()}-{os.path.basename(tmp)}"
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    # Not the usual port: a program started elsewhere with the default settings would take
    # this demo's test-hook packets.
    env.update(HOME=home, DEMO_SKIP_BUILD="1", DEMO_DIR=os.path.join(tmp, "demo"), DEMO_RUN_ID=run_id,
               DEMO_SERVICE_ARGS="--test-hooks", DEMO_WEBPORT="0", XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CONFIG_HOME=os.path.join(home, ".config"))
    out_path = os.path.join(tmp, "demo.out")
    out = open(out_path, "w")
    # A shell started in the background of another script inherits SIGINT ignored, and bash
    # cannot trap a signal ignored at its start: give the demo the terminal's default.
    demo = subprocess.Popen([os.path.join(ROOT, "scripts", "run-demo")], env=env, stdout=out,
                            stderr=subprocess.STDOUT,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        def said(pattern):
            with open(out_path, errors="replace") as f:
                return re.search(pattern, f.read())
        wait_for(lambda: said(r"demo: ready|did not") or demo.poll() is not None, 180, what="demo ready")
        assert demo.poll() is None, open(out_path).read()
        assert said(r"logs: " + re.escape(os.path.join(tmp, "demo", "logs"))), open(out_path).read()
        port = said(r"service up on http://127.0.0.1:(\d+)/").group(1)

        def main_page_loaded():
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/test/log", timeout=5) as r:
                return any(e.get("page") == "main" for e in json.loads(r.read())["entries"])
        # The window shows before its page has loaded; a busy machine can take a while.
        wait_for(main_page_loaded, 60, what="the demo's main page loaded")
        packet = "<PKT><GBN>1</GBN><MBRNO>7</MBRNO><SE7T>0,6</SE7T><NTHS>1,2</NTHS></PKT>"
        urllib.request.urlopen(urllib.request.Request(
            f"http://127.0.0.1:{port}/api/test/send?page=" + urllib.parse.quote("main"),
            data=packet.encode(), method="POST"), timeout=5).read()
        sessions = lambda: {sid for _, _, sid in marked(run_id)}
        names = lambda: {c for _, c, _ in marked(run_id, sessions())}
        wait_for(lambda: "q7t-standin" in names(), 60, what="trading program started")
        running = names()
        started = sessions()
        for part in ("Xvfb", "openbox", "trayer", "mosquitto", "otide-service", "otide", "dbus-daemon"):
            assert part in running, (part, running)
        assert any(c.startswith("QtWebEngine") for c in running), running
        demo.send_signal(signal.SIGINT)
        assert demo.wait(timeout=90) != 0
        left = marked(run_id, started)
        assert not left, f"left running after Ctrl-C: {left}"
        assert said(r"demo: stopped"), open(out_path).read()
        for log in ("mosquitto", "service", "otide", "xvfb"):
            assert os.path.exists(os.path.join(tmp, "demo", "logs", log + ".log")), log
    finally:
        if demo.poll() is None:
            demo.kill()
            demo.wait()
        for pid, _, _ in marked(run_id, locals().get("started", ())):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        out.close()
        shutil.copy(out_path, e2e.ART)
        shutil.copytree(os.path.join(tmp, "demo", "logs"), os.path.join(e2e.ART, "demo-logs"), dirs_exist_ok=True)
        shutil.rmtree(tmp, ignore_errors=True)
