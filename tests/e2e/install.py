"""The program as an ordinary user meets it: the engine's sandbox on, the installed package.
Loaded by e2e.py."""
import glob
import os
import shutil
import signal
import subprocess

import __main__ as e2e

test, System, wait_for, main_page_window = e2e.test, e2e.System, e2e.wait_for, e2e.main_page_window
run, find_windows, packets_to, login = e2e.run, e2e.find_windows, e2e.packets_to, e2e.login
start_main_page, logged_in = e2e.start_main_page, e2e.logged_in
descendants = e2e.otide_system.descendants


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
        start_main_page(s)
        found = wait_for(lambda: renderers(s.program.pid), 10, what="a renderer process")
        for p in found:
            cmdline, status = proc_text(p, "cmdline"), proc_text(p, "status")
            assert "--no-sandbox" not in cmdline, cmdline
            # seccomp-bpf filter (mode 2) is what the sandbox installs in each renderer.
            assert "Seccomp:\t2" in status, status
    finally:
        s.stop()


def built_package():
    if os.environ.get("OTIDE_DEB"):
        return os.environ["OTIDE_DEB"]
    debs = sorted(glob.glob(os.path.join(e2e.BUILD, "otide_*.deb")))
    return debs[-1] if debs else None


def tree(path):
    """Every path below `path` with its size, as a set."""
    out = set()
    for dirpath, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(dirpath, name)
            out.add((os.path.relpath(full, path), os.lstat(full).st_size))
    return out


def set_read_only(path, read_only):
    for dirpath, dirs, files in os.walk(path):
        for name in [dirpath] + [os.path.join(dirpath, f) for f in files]:
            if os.path.islink(name):
                continue
            mode = os.stat(name).st_mode
            os.chmod(name, mode & ~0o222 if read_only else mode | 0o200)


def visible_windows_of(pid):
    """Its mapped windows, less the notification window kept mapped out of sight (at opacity 0)
    for the next alert."""
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
    return [e2e.Window(w) for w in out
            if not run("xprop", "-id", w, "_NET_WM_WINDOW_OPACITY", check=False).stdout.strip().endswith("= 0")]


def end_by_sigterm(proc, when):
    """Ends the program the way a session ends it; a shutdown that hangs fails, with the stacks
    of every thread in package-shutdown-hang.txt."""
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        stacks = "gdb is not installed" if not shutil.which("gdb") else subprocess.run(
            ["gdb", "-p", str(proc.pid), "-batch", "-ex", "thread apply all bt 25"],
            capture_output=True, text=True, timeout=120).stdout
        with open(os.path.join(e2e.ART, "package-shutdown-hang.txt"), "w") as f:
            f.write(f"== {when}\n{stacks}\n")
        proc.kill()
        proc.wait(timeout=10)
        raise AssertionError(f"the program {when} did not end within 30 s of SIGTERM; "
                             "stacks in package-shutdown-hang.txt")
    assert code == 0, f"the program {when} ended with {code} after SIGTERM"


@test
def test_package_runs_from_a_read_only_folder_with_data_in_the_users_folders():
    """The built package, unpacked and made read-only, run by an ordinary user with the sandbox
    on: defaults without a settings file, then the main path, with the engine's cache and
    cookies in the user's XDG folders and nothing written beside the program."""
    deb = built_package()
    if os.geteuid() == 0 or not deb:
        assert os.environ.get("OTIDE_EXPECT_PACKAGE") != "1", f"no package to test (deb: {deb})"
        print("   skipped: needs an ordinary user and a built package (scripts/make-package)")
        return
    s = System()
    opt = os.path.join(s.tmp, "root", "opt", "otide")
    try:
        run("dpkg-deb", "-x", deb, os.path.join(s.tmp, "root"), timeout=60)
        shipped_ini = os.path.join(opt, "vexta.ini")
        # As shipped the settings file is a link to /etc/otide/vexta.ini, not there unless installed.
        assert os.readlink(shipped_ini) == "/etc/otide/vexta.ini"
        s.appdir = opt
        set_read_only(opt, True)
        before = tree(opt)

        # No settings file and none can be made: defaults, no error box.
        first = s.start_program()
        # Its main page goes to the default address, which another run's service may answer
        # (and retitle): the window is known by its program and size.
        main = wait_for(lambda: next((w for w in visible_windows_of(first.pid) if w.geometry()[2:] == (420, 580)),
                                     None), 20, what="main page 420 x 580")
        assert [w.wid for w in visible_windows_of(first.pid)] == [main.wid], "another window (an error box?)"
        end_by_sigterm(first, "on defaults")
        s.program = None

        # The administrator's settings for this service and broker.
        set_read_only(opt, False)
        os.remove(shipped_ini)
        shutil.copy(s.ini, shipped_ini)
        set_read_only(opt, True)
        before = tree(opt)
        s.start_program()
        window = main_page_window()
        # The menu entry's StartupWMClass names the class the windows really have.
        with open(os.path.join(s.tmp, "root", "usr", "share", "applications", "otide.desktop")) as f:
            wm_class = [l.split("=", 1)[1] for l in f.read().splitlines() if l.startswith("StartupWMClass=")]
        xprop = run("xprop", "-id", window.wid, "WM_CLASS").stdout
        assert wm_class and xprop.rstrip().endswith(f'"{wm_class[0]}"'), (wm_class, xprop)
        loads = wait_for(lambda: [e for e in s.page_log("main") if e.get("fn") == "load"], 15, what="main page")
        for p in wait_for(lambda: renderers(s.program.pid), 10, what="a renderer process"):
            assert "Seccomp:\t2" in proc_text(p, "status"), "renderer without the sandbox"
        cookie = loads[0].get("cookie", "")
        assert "otide_visit=" in cookie, loads[0]
        logged_in(s)
        # Retained, so it reaches the subscriber whenever it subscribes (2 s after log-in).
        run("mosquitto_pub", "-h", "127.0.0.1", "-p", str(s.mqport), "-t", "/WL/krt/7", "-r",
            "-m", "<PKT><GBN>2005</GBN><TIT>삼성전자</TIT><CON>목표가 도달</CON></PKT>")
        wait_for(lambda: find_windows("^Pelvor$"), 15, what="notification window")
        # Command 30 with STARTUP=1 writes an autostart entry running the messenger beside the program.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>30</CMD><STARTUP>1</STARTUP></PKT>")
        entry = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", "TALVEX.desktop")
        wait_for(lambda: os.path.exists(entry), 10, what="autostart entry")
        with open(entry, encoding="utf-8") as f:
            execs = [line for line in f.read().splitlines() if line.startswith("Exec=")]
        assert len(execs) == 1 and f"{os.path.realpath(opt)}/Talvex.exe" in execs[0], execs
        # Ended the way a session ends it: the orderly shutdown writes the engine's cookies.
        end_by_sigterm(s.program, "after the main path")

        # Restarted, the page finds its cookie again.
        s.program = None
        seen = len(loads)
        s.start_program()
        main_page_window()
        again = wait_for(lambda: [e for e in s.page_log("main") if e.get("fn") == "load"][seen:], 15,
                         what="main page after the restart")
        assert again[0].get("cookie") == cookie, (cookie, again[0].get("cookie"))

        data = os.path.join(s.env["XDG_DATA_HOME"], "oTide", "Orvalis")
        cache = os.path.join(s.env["XDG_CACHE_HOME"], "oTide", "Orvalis")
        stored = [os.path.join(d, f) for d, _, fs in os.walk(data) for f in fs]
        assert any(os.path.basename(p) == "Cookies" for p in stored), stored
        assert any(files for _, _, files in os.walk(cache)), f"nothing in {cache}"
        assert tree(opt) == before, tree(opt) ^ before
        assert not os.path.exists(os.path.join(opt, "cache"))
    finally:
        set_read_only(opt, False) if os.path.isdir(opt) else None
        s.stop()
