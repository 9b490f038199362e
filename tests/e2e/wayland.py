"""The program in a Wayland session: weston's headless back end with Xwayland, the compositor's
own screenshots. Loaded by e2e.py."""
import glob
import os
import re
import shutil
import subprocess
import tempfile

import __main__ as e2e

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
find_windows, packets_to, login = e2e.find_windows, e2e.packets_to, e2e.login
logged_in = e2e.logged_in


class Weston:
    """weston --backend=headless-backend.so --xwayland, 1600 x 900, with screenshots."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="otide-weston-")
        os.chmod(self.dir, 0o700)
        self.socket = f"otide-wl-{os.getpid()}"
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.dir)
        self.log = os.path.join(e2e.ART, "weston.log")
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--xwayland",
                 f"--socket={self.socket}", "--width=1600", "--height=900", "--idle-time=0"],
                env=self.env, stdout=log, stderr=subprocess.STDOUT, cwd=self.dir)

        def listening():
            with open(self.log, errors="replace") as f:
                m = re.search(r"xserver listening on display (:\d+)", f.read())
            assert self.proc.poll() is None, "weston ended"
            return m and m.group(1)
        self.display = wait_for(listening, 30, what="weston's Xwayland display")

    def screenshot(self, name):
        """The compositor's own picture of its output, as a path."""
        for old in glob.glob(os.path.join(self.dir, "wayland-screenshot-*.png")):
            os.remove(old)
        subprocess.run(["weston-screenshooter"], env=dict(self.env, WAYLAND_DISPLAY=self.socket),
                       cwd=self.dir, capture_output=True, timeout=30, check=True)
        shot = glob.glob(os.path.join(self.dir, "wayland-screenshot-*.png"))[0]
        dest = os.path.join(e2e.ART, f"{name}.png")
        shutil.copy(shot, dest)
        return dest

    def stop(self):
        e2e.otide_system.end_process(self.proc, 10)
        shutil.rmtree(self.dir, ignore_errors=True)


def differing(a, b, x, y, w, h):
    """Share of the pixels of the rectangle that differ between two screenshots."""
    res = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%",
                          a + f"[{w}x{h}+{x}+{y}]", b + f"[{w}x{h}+{x}+{y}]", "null:"],
                         capture_output=True, text=True, timeout=30)
    return float(res.stderr.split()[0]) / (w * h)


@test
def test_wayland_session_runs_on_xwayland_with_windows_where_x11_puts_them():
    if not (shutil.which("weston") and shutil.which("Xwayland") and shutil.which("weston-screenshooter")):
        print("   skipped: weston with Xwayland is not installed")
        return
    wl = Weston()
    s = System()
    x11_display = os.environ["DISPLAY"]
    try:
        # The desktop fades in at start: compare with the settled picture (below the panel and
        # its clock).
        prev = wl.screenshot("wayland-00-desktop-a")

        def settled():
            nonlocal prev
            cur = wl.screenshot("wayland-00-desktop-b" if prev.endswith("-a.png") else "wayland-00-desktop-a")
            same = differing(prev, cur, 0, 30, 1600, 870) < 0.005
            prev = cur
            return same and cur
        empty = wait_for(settled, 30, what="desktop settled")
        s.env.update(WAYLAND_DISPLAY=wl.socket, XDG_RUNTIME_DIR=wl.dir, XDG_SESSION_TYPE="wayland",
                     DISPLAY=wl.display)
        s.env.pop("QT_QPA_PLATFORM", None)
        err_path = os.path.join(s.tmp, "otide.err")
        with open(err_path, "wb") as err:
            s.program = subprocess.Popen([os.path.join(s.appdir, "otide")], env=s.env, cwd=s.appdir,
                                         stdout=subprocess.DEVNULL, stderr=err)
        s.procs.append(s.program)
        os.environ["DISPLAY"] = wl.display   # xdotool and xprop look at Xwayland
        # Known by program and title: another run's program may have a window on a display
        # of the same number elsewhere.
        def ours(title):
            out = run("xdotool", "search", "--onlyvisible", "--pid", str(s.program.pid), check=False).stdout.split()
            return [e2e.Window(w) for w in out if e2e.Window(w).name() == title]
        wait_for(lambda: ours("Orvalis"), 30, what="main page window on Xwayland")
        wait_for(lambda: s.page_log("main"), 20, what="main page loaded")
        # Where X11 puts it: the bottom-right corner of the 1600 x 900 work area, 420 x 580.
        main_rect = (1180 + 8, 320 + 8, 420 - 16, 580 - 16)
        page = wait_for(lambda: (lambda p: p if differing(empty, p, *main_rect) > 0.9 else None)(
            wl.screenshot("wayland-01-main-page")), 20, what="main page in the bottom-right corner")
        assert differing(empty, page, 100, 100, 800, 500) < 0.02, "something else on the screen"
        logged_in(s)
        # A command-22 pop-up away from the main page, where X11 puts it: its place as asked.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>wl-pop</DLGTIT><URL>/popup.aspx?tit=wl</URL>"
                            "<XX>200</XX><YY>200</YY><CLOSESEC>0</CLOSESEC><SOUND>OFF</SOUND></PKT>")
        pop_rect = (200, 200, 220, 180)
        wait_for(lambda: differing(empty, wl.screenshot("wayland-02-popup"), *pop_rect) > 0.95, 20,
                 what="pop-up at (200, 200)")
        pops = [e2e.Window(w) for w in run("xdotool", "search", "--onlyvisible", "--pid", str(s.program.pid),
                                           check=False).stdout.split()]
        assert [w.geometry() for w in pops if w.geometry()[2:] == (220, 180)] == [pop_rect]
        s.api("/api/test/close?page=popup")
        # The main page hides itself, so the corner shows nothing but the desktop and a notification.
        s.api("/api/test/close?page=main")
        wait_for(lambda: differing(empty, wl.screenshot("wayland-03-hidden"), 0, 30, 1600, 870) < 0.005, 20,
                 what="nothing but the desktop on the screen")
        # Where X11 puts a notification: the bottom-right corner of the work area, 220 x 160. Each
        # entrance starts there (fade), one height below (rise) or one width to the right (slide),
        # i.e. off the screen for the last two: only a window whose moves the compositor follows
        # gets into the corner.
        corner = (1380, 740)
        for anim in (1, 2, 3):
            title = f"wl-noti-{anim}"
            s.publish("/WL/krt/7", f"<PKT><GBN>2005</GBN><DLGTIT>{title}</DLGTIT><TIT>삼성전자</TIT>"
                                   f"<CON>목표가 도달</CON><ANIM>{anim}</ANIM><CLOSESEC>2</CLOSESEC>"
                                   "<SOUND>OFF</SOUND></PKT>")
            noti = wait_for(lambda: ours(title), 15, what=f"notification {anim}")[0]
            assert "user specified location: 1380, 740" in run("xprop", "-id", noti.wid, "WM_NORMAL_HINTS").stdout \
                or anim != 1

            wait_for(lambda: noti.geometry() == (*corner, 220, 160), 15, what=f"notification {anim} at rest")

            def in_corner():
                shot = wl.screenshot(f"wayland-04-notification-{anim}")
                return differing(empty, shot, corner[0], corner[1], 220, 160) > 0.95 and shot
            shot = wait_for(in_corner, 15, what=f"notification {anim} in the bottom-right corner")
            assert differing(empty, shot, 0, 30, corner[0], 870) < 0.005, "something left of it"
            assert differing(empty, shot, corner[0], 30, 220, corner[1] - 30) < 0.005, "something above it"
            wait_for(lambda: not ours(title), 15, what=f"notification {anim} closed")
        with open(err_path, errors="replace") as f:
            err = f.read()
        said = [line for line in err.splitlines() if "XWayland" in line]
        assert len(said) == 1 and "xcb" in said[0], err
    finally:
        os.environ["DISPLAY"] = x11_display
        s.stop()
        wl.stop()
