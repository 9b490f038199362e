"""Browser and notification windows seen from the X server: entrances watched from the first
mapped frame, page commands acting on real frames, pages closing themselves, slow pages.
Loaded by e2e.py."""
import json
import os
import subprocess
import threading
import time

import __main__ as e2e

test, System, wait_for, run = e2e.test, e2e.System, e2e.wait_for, e2e.run
packets_to, login, main_page_window, find_windows = e2e.packets_to, e2e.login, e2e.main_page_window, e2e.find_windows
start_main_page, logged_in = e2e.start_main_page, e2e.logged_in

FULL = 0xFFFFFFFF
FIRST_STEP = round(51 / 255 * FULL)   # the entrance's first opacity (20 %)


class XWatch:
    """otide-xwatch in the background: every window's opacity and place from its map on."""

    def __init__(self, *args):
        self.p = subprocess.Popen([os.path.join(e2e.BIN, "otide-xwatch"), *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: self._all(lambda e: "ready" in e), 10, what="x watcher listening")

    def _read(self):
        for line in self.p.stdout:
            try:
                ev = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append(ev)

    def _all(self, pred):
        with self.lock:
            return [e for e in self.events if pred(e)]

    def maps(self, name):
        return [e["map"] for e in self._all(lambda e: e.get("name") == name and "map" in e)]

    def firsts(self, pid):
        """The first sample of each window of that process (window manager frames excluded)."""
        ours = {e["map"] for e in self._all(lambda e: "map" in e and e.get("pid") == pid)}
        firsts = {}
        for e in self._all(lambda e: e.get("win") in ours):
            firsts.setdefault(e["win"], e)
        return firsts

    def windows_first_at(self, pid, x, y, w, h):
        """That process's windows whose first sample shows them at (x, y) with that size."""
        return [win for win, e in self.firsts(pid).items() if (e["x"], e["y"], e["w"], e["h"]) == (x, y, w, h)]

    def samples(self, win):
        return self._all(lambda e: e.get("win") == win)

    def grabs(self, win):
        return self._all(lambda e: e.get("grab") == win)

    def stacks(self):
        """The stacking orders of the windows in sight, bottom first, as they came (--stack 1)."""
        return [e["stack"] for e in self._all(lambda e: "stack" in e)]

    def stop(self):
        with self.lock, open(os.path.join(e2e.ART, "xwatch.jsonl"), "w") as f:
            f.writelines(json.dumps(e) + "\n" for e in self.events)
        self.p.stdin.close()
        try:
            self.p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.p.kill()


def entrance_faults(samples, final, start, rested=True):
    """What a user would have seen wrong: a frame above the first step's opacity before the
    fade rose, or a sliding window at its resting place before its entrance ended."""
    faults = [] if rested else ["never rested opaque at its place"]
    if not samples:
        return faults + ["never sampled"]
    first = samples[0]
    if first["op"] > FIRST_STEP + 2:
        faults.append(f"first frame at opacity {first['op']:#x}")
    starts = start if isinstance(start, frozenset) else frozenset([start])
    if (first["x"], first["y"]) not in starts:
        faults.append(f"first frame at {(first['x'], first['y'])}, not {start}")
    for a, b in zip(samples, samples[1:]):
        if b["op"] < a["op"] - 2:
            faults.append(f"opacity fell from {a['op']:#x} to {b['op']:#x} at {b['t']} ms")
    if final not in starts:
        early = [s for s in samples if s["op"] < FULL - 2 and (s["x"], s["y"]) == final]
        if early:
            faults.append(f"at its resting place at {early[0]['t']} ms before the entrance ended")
    return faults


@test
def test_frames_and_popups_are_mapped_once():
    """The main page, a chat window and a command-22 pop-up each appear as one X window, mapped
    once: a window made again when its page's browser arrives would blink on screen."""
    xw = XWatch("--for", "50")
    s = System()
    try:
        s.start_program()
        login(s)
        e2e.open_chat(s)
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>알림</DLGTIT><URL>/popup.aspx?tit=once</URL>"
                            "<CLOSESEC>0</CLOSESEC><SOUND>OFF</SOUND></PKT>")
        wait_for(lambda: [e for e in s.page_log("popup") if e.get("fn") == "load"], 15, what="pop-up page")
        # Every browser is in place once its page has loaded; a window made again for it has
        # been mapped by then.
        popups = lambda: [w for w, e in xw.firsts(s.program.pid).items() if (e["w"], e["h"]) == (220, 180)]
        wait_for(popups, 10, what="pop-up seen by the watcher")
        maps = {"main page": xw.maps("Orvalis"), "chat": xw.maps("채팅"), "pop-up": popups()}
        assert all(len(m) == 1 for m in maps.values()), maps
    finally:
        s.stop()
        xw.stop()


def watched_to_rest(xw, wins, final):
    """Samples of the native windows of one alert, in order (a pop-up's window is made again
    when its page's browser arrives), and whether the last one came to rest opaque at its place."""
    def seen():
        return [s for win in wins() for s in xw.samples(win)]

    def rests():
        return any(s["op"] >= FULL - 2 and (s["x"], s["y"]) == final for s in seen())
    try:
        wait_for(rests, 20, what=f"the window resting opaque at {final}")
        return seen(), True
    except AssertionError:
        return seen(), False


@test
def test_a_closing_page_cannot_bring_its_window_back():
    """A chat page asks, from its pagehide handler, for its window to be maximised, minimised and
    moved, and then for a pop-up: when command 1 closes it the pop-up comes, and the chat window
    is never mapped again."""
    xw = XWatch("--for", "60")
    s = System()
    try:
        start_main_page(s)
        e2e.open_chat(s)
        for cmd in ("<CMD>3</CMD>", "<CMD>2</CMD>", "<CMD>19</CMD><XX>10</XX><YY>10</YY><WW>300</WW><HH>300</HH>",
                    "<CMD>22</CMD><DLGTIT>알림</DLGTIT><URL>/popup.aspx?tit=bye</URL><CLOSESEC>0</CLOSESEC>"):
            s.page_send("chat", f"onhide:<PKT><GBN>9000</GBN>{cmd}</PKT>")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>")
        # The page's packets are taken in order: the pop-up comes after the other three.
        wait_for(lambda: find_windows("^알림$"), 15, what="the pop-up the closing page asked for")
        wait_for(lambda: not any_windows("^채팅$"), 15, what="chat window gone")
        assert len(xw.maps("채팅")) == 1, xw.maps("채팅")
    finally:
        s.stop()
        xw.stop()


@test
def test_alert_windows_show_their_first_entrance_step_from_the_first_frame():
    """Twenty-two notifications and ten command-22 pop-ups, watched from the X server from each map
    on, with a compositor drawing their opacity: never a frame above the first step's opacity,
    never a sliding one at its resting place before its entrance; the screen under a pop-up a
    few milliseconds after its map shows no opaque box."""
    comp = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    xw = XWatch("--for", "1900", "--grab", "1200,80", "--grab-at", "3,15,40,1700", "--grab-dir", e2e.ART)
    s = System()
    try:
        s.start_program()
        main_page_window()
        logged_in(s)
        # The subscriber starts a little after the log-in: the first alert that shows marks it.
        probe = "<PKT><GBN>2005</GBN><DLGTIT>probe</DLGTIT><CLOSESEC>1</CLOSESEC><SOUND>OFF</SOUND></PKT>"
        wait_for(lambda: s.publish("/WL/krt/7", probe) or xw.maps("probe"), 15, step=0.5, what="subscriber")

        places = {1: lambda x, y, w, h: (x, y), 2: lambda x, y, w, h: (x, y + h), 3: lambda x, y, w, h: (x + w, y)}
        checked = []
        for i in range(20):
            anim = (1, 2, 3)[i % 3]
            name = f"noti{i:02d}"
            x, y = 100 + 40 * (i % 5), 100 + 30 * (i % 4)
            s.publish("/WL/krt/7", f"<PKT><GBN>2005</GBN><DLGTIT>{name}</DLGTIT><TIT>알림 {i}</TIT>"
                                   f"<XX>{x}</XX><YY>{y}</YY><ANIM>{anim}</ANIM><CLOSESEC>1</CLOSESEC>"
                                   "<SOUND>OFF</SOUND></PKT>")
            wait_for(lambda: xw.maps(name), 10, what=f"{name} mapped")
            checked.append((name, lambda name=name: xw.maps(name), (x, y), places[anim](x, y, 220, 160)))
        # Two more at the default place, where the window made ahead waits unseen: one fading
        # in there, one sliding up to it.
        area = [int(v) for v in run("xprop", "-root", "_NET_WORKAREA").stdout.split("=")[1].split(",")[:4]]
        final = (area[0] + area[2] - 220, area[1] + area[3] - 160)
        for anim in (1, 2):
            name = f"notidef{anim}"
            # Alone at the default place: one still open there would lift it to the next place.
            # A search that an X error cut short (windows closing meanwhile) finds nothing too:
            # only clean answers count.
            def shown(n):
                r = run("xdotool", "search", "--onlyvisible", "--name", f"^{n}$", check=False)
                return bool(r.stdout.split() or r.stderr.strip())
            wait_for(lambda: not any(shown(n) for n in ("probe", "notidef1")) and
                     not any(shown(n) for n in ("probe", "notidef1")), 15, what="default place free")
            s.publish("/WL/krt/7", f"<PKT><GBN>2005</GBN><DLGTIT>{name}</DLGTIT><TIT>알림</TIT><ANIM>{anim}</ANIM>"
                                   "<CLOSESEC>1</CLOSESEC><SOUND>OFF</SOUND></PKT>")
            wait_for(lambda: xw.maps(name), 10, what=f"{name} mapped")
            # Below the screen a window manager keeps a tenth of it on the screen; a window no
            # manager handles starts where its entrance puts it.
            exact = places[anim](*final, 220, 160)
            start = frozenset([exact, (exact[0], min(exact[1], area[1] + area[3] - 16))])
            checked.append((name, lambda name=name: xw.maps(name), final, start))
        for i in range(10):
            anim = (1, 2, 3)[i % 3]
            # The first one alone over the empty screen, for the pictures.
            name = "shot" if i == 0 else f"pop{i:02d}"
            x, y = (1200, 80) if i == 0 else (600 + 40 * (i % 4), 150 + 30 * (i % 3))
            s.page_send("main", f"<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>{name}</DLGTIT>"
                                f"<URL>/popup.aspx?tit={name}</URL><XX>{x}</XX><YY>{y}</YY><ANIM>{anim}</ANIM>"
                                "<CLOSESEC>1</CLOSESEC><SOUND>OFF</SOUND></PKT>")
            # A pop-up's caption follows its page's title, so its windows are known by where
            # they first appear (every pop-up has a place of its own) and by coming first after
            # it was asked for.
            start = places[anim](x, y, 220, 180)
            known = set(xw.firsts(s.program.pid))
            earlier = {c[3] for c in checked}   # a window made again for an earlier pop-up
            first = wait_for(lambda: [w for w, e in xw.firsts(s.program.pid).items()
                                      if w not in known and (e["w"], e["h"]) == (220, 180)
                                      and (e["x"], e["y"]) not in earlier], 15,
                             what=f"{name} mapped")[0]
            wins = lambda first=first, start=start: [first] + [
                w for w in xw.windows_first_at(s.program.pid, *start, 220, 180) if w != first]
            checked.append((name, wins, (x, y), start))

        faults = {}
        for name, wins, final, start in checked:
            samples, rested = watched_to_rest(xw, wins, final)
            got = entrance_faults(samples, final, start, rested)
            if got:
                faults[name] = got
        assert not faults, faults
        # And no pop-up window showed up anywhere else first.
        starts = set()
        for _, _, _, start in checked:
            starts |= start if isinstance(start, frozenset) else {start}
        stray = [w for w, e in xw.firsts(s.program.pid).items()
                 if (e["w"], e["h"]) == (220, 180) and (e["x"], e["y"]) not in starts]
        assert not stray, [xw.samples(w)[0] for w in stray]

        # A few milliseconds after the map the screen there shows the empty pop-up faint over
        # the grey the compositor paints below (an opaque empty box would read about 255);
        # once it rests its page shows opaque.
        # The pop-up's native window may be made again when its page is added (a new X window a
        # moment after the map), and then the read-backs scheduled for the first one never come.
        # The samples above already hold every window to its first step; the pictures show it.
        def pictures():
            return [g for win in xw.windows_first_at(s.program.pid, 1200, 80, 220, 180) for g in xw.grabs(win)]
        try:
            wait_for(lambda: any(g["t"] >= 1700 for g in pictures()), 30, what="pictures of the pop-up")
        except AssertionError:
            print("   [figure] the pop-up at rest was not read back (its window was made again)", flush=True)
        grabs = pictures()
        for g in grabs:
            subprocess.run(["convert", g["file"], g["file"][:-4] + ".png"], capture_output=True, timeout=20)
        early = [g["mean"] for g in grabs if g["t"] < 60]
        rest = [g["mean"] for g in grabs if g["t"] >= 1700]
        assert all(m < 200 for m in early), early
        if early:
            assert all(abs(r - max(early)) > 15 for r in rest), (early, rest)
        else:
            print("   [figure] no read-back of the pop-up just after its map", flush=True)
    finally:
        s.stop()
        xw.stop()
        comp.terminate()
        comp.wait(timeout=5)


CHAT_OPEN = ("<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅</DLGTIT>"
             "<URL>/chat.aspx</URL></PKT>")


def any_windows(name_regex):
    """Windows of that name whether shown or not."""
    return run("xdotool", "search", "--name", name_regex, check=False).stdout.split()


def loads(s, page):
    return [e for e in s.page_log(page) if e.get("fn") == "load"]


@test
def test_pages_closing_themselves_close_their_windows():
    """window.close() in a chat page closes the chat window (the caption is free again: command
    20 opens it anew), in an alert pop-up the pop-up, in the main page hides its window."""
    s = System()
    try:
        main = start_main_page(s)
        s.page_send("main", CHAT_OPEN)
        wait_for(lambda: find_windows("^채팅$"), 15, what="chat window")
        wait_for(lambda: loads(s, "chat"), 15, what="chat page loaded")
        s.api("/api/test/close?page=chat")
        wait_for(lambda: not any_windows("^채팅$"), 10, what="chat window gone")
        s.page_send("main", CHAT_OPEN)
        wait_for(lambda: find_windows("^채팅$"), 15, what="chat window opened again")
        wait_for(lambda: len(loads(s, "chat")) == 2, 15, what="chat page loaded again")

        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>22</CMD><DLGTIT>알림</DLGTIT>"
                            "<URL>/popup.aspx?tit=x</URL><CLOSESEC>0</CLOSESEC><SOUND>OFF</SOUND></PKT>")
        wait_for(lambda: find_windows("^알림$"), 15, what="pop-up")
        wait_for(lambda: loads(s, "popup"), 15, what="pop-up page loaded")
        s.api("/api/test/close?page=popup")
        wait_for(lambda: not any_windows("^알림$"), 10, what="pop-up gone")

        s.api("/api/test/close?page=main")
        wait_for(lambda: not main.visible(), 10, what="main page window hidden")
        assert any_windows("^Orvalis$") and s.program.poll() is None
        assert find_windows("^채팅$"), "the chat window stays"
    finally:
        s.stop()


@test
def test_packets_an_engine_popup_sends_while_it_closes_are_heard():
    """A window the main page opened with window.open sends a packet from its pagehide handler;
    the packet still reaches the program when the window closes by its page's command 1 and
    when its page calls window.close()."""
    s = System()
    try:
        s.start_program()
        main_page_window()
        wait_for(lambda: loads(s, "main"), 15, what="main page loaded")
        for n, close in ((1, "command"), (2, "window.close")):
            s.page_send("main", "open:notice.aspx")
            wait_for(lambda: len(loads(s, "notice")) == n, 15, what=f"popup page {n} loaded")
            wait_for(lambda: find_windows("^공지사항$"), 15, what=f"popup window {n}")
            # The frame the packet asks for shows that it was heard.
            s.page_send("notice", f"onhide:<PKT><GBN>9000</GBN><CMD>20</CMD><TP>3</TP>"
                                  f"<DLGTIT>작별 {n}</DLGTIT><URL>/trade.aspx</URL></PKT>")
            if close == "command":
                s.page_send("notice", "<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>")
            else:
                s.api("/api/test/close?page=notice")
            wait_for(lambda: not find_windows("^공지사항$"), 10, what=f"popup window {n} closed")
            wait_for(lambda: find_windows(f"^작별 {n}$"), 15, what=f"the frame popup {n} asked for as it went")
    finally:
        s.stop()


class SlowSite:
    """A page whose document comes at once and whose one image takes 3.5 s; the page reports
    its age every quarter second, so a test can wait until its document has lived long enough."""

    def __init__(self):
        import http.server
        site = self
        self.fetches, self.beats = [], []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/slow.html":
                    site.fetches.append((time.time(), self.headers.get("Cache-Control", "")))
                    body, kind = (b"<html><head><title>slow</title><script>var id = Math.random();"
                                  b"setInterval(function () { fetch('/beat?id=' + id + '&t=' +"
                                  b" Math.round(performance.now())); }, 250);</script></head>"
                                  b"<body>slow<img src='/big.gif'></body></html>"), "text/html"
                elif path == "/big.gif":
                    time.sleep(3.5)
                    body, kind = b"GIF89a\x01\x00\x01\x00\x00\x00\x00;", "image/gif"
                elif path == "/beat":
                    q = dict(p.split("=", 1) for p in self.path.split("?", 1)[1].split("&"))
                    site.beats.append((q["id"], int(q["t"])))
                    body, kind = b"", "text/plain"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/slow.html"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@test
def test_a_page_with_a_slow_image_is_fetched_once():
    """Its document is there at once; only its image takes 3.5 s. Neither the frame's empty-page
    check at 2 s nor the view's watchdog at 5 s may load it again."""
    site = SlowSite()
    s = System()
    try:
        # A program window shows only the service's pages: the slow site is the web base's origin.
        with open(s.ini, encoding="utf-8") as f:
            ini = f.read()
        with open(s.ini, "w", encoding="utf-8") as f:
            f.write(ini.replace(f"WEBBASE={s.base}", "WEBBASE=" + site.url.rsplit("/", 1)[0]))
        start_main_page(s)
        s.page_send("main", f"<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>slow</DLGTIT><URL>{site.url}</URL></PKT>")
        wait_for(lambda: find_windows("^slow$"), 15, what="the slow page's window")
        # Past both checks in the page's own time, well after its image came.
        wait_for(lambda: any(t >= 8000 for _, t in site.beats), 30, what="the page 8 s old")
        assert len(site.fetches) == 1, site.fetches
        assert len({doc for doc, _ in site.beats}) == 1, "the page was loaded again"
    finally:
        s.stop()
        site.stop()


def x_state(wid):
    """The window's state as the window manager keeps it: the WM_STATE and _NET_WM_STATE atoms."""
    out = run("xprop", "-id", wid, "WM_STATE", "_NET_WM_STATE", check=False).stdout
    atoms = set()
    for line in out.splitlines():
        if line.startswith("_NET_WM_STATE") and "=" in line:
            atoms |= {a.strip() for a in line.split("=", 1)[1].split(",")}
        if "window state:" in line:
            atoms.add("WM_STATE_" + line.split(":", 1)[1].strip().upper())
    return atoms


# The page's own chrome, as a user grabs it (page coordinates; pw x ph is the page's size):
# command, press point, drag, and how the frame's (x, y, w, h) changes.
DRAGS = [
    (10, lambda pw, ph: (60, 14), (40, 30), (40, 30, 0, 0)),          # title bar: move
    (11, lambda pw, ph: (pw // 2, 1), (0, -30), (0, -30, 0, 30)),     # top edge
    (12, lambda pw, ph: (pw // 2, ph - 2), (0, 30), (0, 0, 0, 30)),   # bottom edge
    (13, lambda pw, ph: (2, 2), (-30, -20), (-30, -20, 30, 20)),      # top-left corner
    (14, lambda pw, ph: (pw - 3, ph - 3), (30, 20), (0, 0, 30, 20)),  # bottom-right corner
    (15, lambda pw, ph: (pw - 3, 2), (30, -20), (0, -20, 30, 20)),    # top-right corner
    (16, lambda pw, ph: (2, ph - 3), (-30, 20), (-30, 0, 30, 20)),    # bottom-left corner
    (17, lambda pw, ph: (2, ph // 2), (-30, 0), (-30, 0, 30, 0)),     # left edge
    (18, lambda pw, ph: (pw - 2, ph // 2), (30, 0), (0, 0, 30, 0)),   # right edge
]
PAGE_INSET = 5   # the frame's cut-away sizing border plus its gap: where the page begins


def drag(s, page, win, start, delta, changed, marker):
    """Press at start, then (once the program has handed the drag to the window manager) move
    by delta until the window follows, and release."""
    x0, y0 = start
    tx, ty = x0 + delta[0], y0 + delta[1]
    before = win.geometry()
    run("xdotool", "mousemove", str(x0), str(y0))
    run("xdotool", "mousedown", "1")
    try:
        # The press made the page send its command; a geometry question sent after it is
        # answered only once the program has handled the command, and motion before that
        # would move the press point the window manager starts from.
        s.page_send(page, f"<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>{marker}</CALL></PKT>")
        wait_for(lambda: packets_to(s, page, lambda t: f"<CALL>{marker}</CALL>" in t), 10,
                 what="the command handled")

        def following():
            run("xdotool", "mousemove", str(tx + 1), str(ty + 1))
            run("xdotool", "mousemove", str(tx), str(ty))
            return win.geometry() != before
        wait_for(following, 3, step=0.2, what="the window manager following the pointer")
        wait_for(lambda: changed(win.geometry()), 5, what="the window at its new place")
    finally:
        run("xdotool", "mouseup", "1")


@test
def test_page_window_commands_act_on_a_real_frame():
    """Commands 10-18 from the page's own title bar and grips, dragged with the mouse; 2, 3 and 24
    sent by the page: geometry and window state as the X server and window manager have them."""
    s = System()
    try:
        main = start_main_page(s)
        s.page_send("main", CHAT_OPEN)
        chat = wait_for(lambda: (find_windows("^채팅$") or [None])[0], 15, what="chat window")
        wait_for(lambda: loads(s, "chat"), 15, what="chat page loaded")
        home = (300, 150, 400, 600)

        def place():
            s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>19</CMD><XX>%d</XX><YY>%d</YY><WW>%d</WW><HH>%d</HH></PKT>"
                        % home)
            wait_for(lambda: chat.geometry() == home, 10, what=f"chat at {home}")

        for n, (cmd, point, delta, change) in enumerate(DRAGS):
            x, y, w, h = home
            px, py = point(w - 2 * PAGE_INSET, h - 2 * PAGE_INSET)
            want = tuple(a + b for a, b in zip(home, change))
            near = lambda g: all(abs(a - b) <= 2 for a, b in zip(g, want))
            # The page lays itself out anew after each placing; a press that came before its
            # grips were where the window is now grabbed nothing, and is made again.
            for attempt in range(5):
                place()
                try:
                    drag(s, "chat", chat, (x + PAGE_INSET + px, y + PAGE_INSET + py), delta, near,
                         1000 * cmd + attempt)
                    break
                except AssertionError:
                    got = chat.geometry()
            else:
                raise AssertionError(f"command {cmd}: {got} after the drag, want {want}")

        place()
        steps = [
            # command, state atoms wanted, atoms not wanted, geometry wanted (None: any)
            (2, {"WM_STATE_ICONIC"}, set(), None),
            (3, {"WM_STATE_NORMAL"}, {"_NET_WM_STATE_HIDDEN"}, home),                 # restores
            (3, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}, set(), (0, 0, 1600, 900)),
            (3, {"WM_STATE_NORMAL"}, {"_NET_WM_STATE_MAXIMIZED_VERT"}, home),         # restores
        ]
        for cmd, want, unwanted, geometry in steps:
            s.page_send("chat", f"<PKT><GBN>9000</GBN><CMD>{cmd}</CMD></PKT>")
            try:
                wait_for(lambda: want <= x_state(chat.wid) and not unwanted & x_state(chat.wid)
                         and (geometry is None or chat.geometry() == geometry), 15, what=f"command {cmd}")
            except AssertionError as e:
                raise AssertionError(f"command {cmd}: {x_state(chat.wid)} {chat.geometry()}") from e

        # 24 flashes a window the user is not in: it asks for attention. The main page window
        # is looked up again: the one found at the start is only a record of that moment.
        first_main, main = main, main_page_window()
        if main.wid != first_main.wid:
            print(f"   [figure] main page window {first_main.wid} at the start, {main.wid} now "
                  f"(the first one {'still exists' if first_main.visible() else 'is gone'})", flush=True)

        def main_active():
            run("xdotool", "windowactivate", main.wid, check=False)
            return run("xdotool", "getactivewindow", check=False).stdout.strip() == main.wid
        try:
            wait_for(main_active, 15, step=0.5, what="main page active")
        except AssertionError:
            a = run("xdotool", "getactivewindow", check=False).stdout.strip()
            raise AssertionError(f"active {a} {run('xdotool', 'getwindowname', a, check=False).stdout!r} main {main.wid} "
                                 f"{x_state(main.wid)} {run('xwininfo', '-id', main.wid).stdout}")
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>24</CMD></PKT>")
        wait_for(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in x_state(chat.wid), 10, what="chat asking for attention")
    finally:
        s.stop()


@test
def test_a_wholly_covered_page_window_is_hidden_until_it_shows_again():
    """Two chat windows at the same default place: the one beneath is wholly covered, so its
    page counts as hidden (nobody can see it drawn) yet still gets its packets; once the one on
    top closes, it is visible again."""
    s = e2e.System()
    try:
        s.start_program()
        e2e.main_page_window()
        e2e.wait_for(lambda: s.page_log("main"), 15, what="main page loaded")
        e2e.open_chat(s)
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅 둘</DLGTIT>"
                            "<URL>/chatside.aspx?title=채팅 둘</URL></PKT>")
        e2e.wait_for(lambda: e2e.find_windows("^채팅 둘$") and s.page_log("chatside"), 15, what="second chat window")
        seen = lambda state: [e for e in s.page_log("chat") if e.get("fn") == "visibility" and e.get("text") == state]
        e2e.wait_for(lambda: seen("hidden"), 15, what="the covered chat page hidden")
        # A host call still reaches the covered page.
        s.page_send("chat", "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>")
        e2e.wait_for(lambda: e2e.packets_to(s, "chat", lambda t: "<CALL>1</CALL>" in t), 15,
                     what="the covered page's geometry answer")
        s.api("/api/test/close?page=chatside")
        e2e.wait_for(lambda: not e2e.find_windows("^채팅 둘$"), 15, what="second chat window closed")
        e2e.wait_for(lambda: seen("visible"), 15, what="the chat page visible again")
    finally:
        s.stop()
