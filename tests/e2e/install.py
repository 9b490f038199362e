"""The program as an ordinary user meets it: the engine's sandbox on. Loaded by e2e.py."""
import os

import __main__ as e2e

test, System, wait_for, main_page_window = e2e.test, e2e.System, e2e.wait_for, e2e.main_page_window


def descendants(pid):
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out += children.get(p, [])
        todo += children.get(p, [])
    return out


def proc_text(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def renderers(pid):
    return [p for p in descendants(pid) if "--type=renderer" in proc_text(p, "cmdline")]


@test
def test_engine_pages_run_in_the_sandbox_for_an_ordinary_user():
    # run-tests' ordinary-user pass says it expects the sandbox: then nothing may turn it off.
    if os.environ.get("OTIDE_EXPECT_SANDBOX") != "1" and (
            os.geteuid() == 0 or os.environ.get("QTWEBENGINE_DISABLE_SANDBOX")):
        print("   skipped: root, or the sandbox turned off on purpose")
        return
    s = System()
    try:
        s.start_program()
        main_page_window()
        wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
        found = wait_for(lambda: renderers(s.program.pid), 10, what="a renderer process")
        for p in found:
            cmdline, status = proc_text(p, "cmdline"), proc_text(p, "status")
            assert "--no-sandbox" not in cmdline, cmdline
            # seccomp-bpf filter (mode 2) is what the sandbox installs in each renderer.
            assert "Seccomp:\t2" in status, status
    finally:
        s.stop()
