"""Alert reception across log-ins, driven as a user does: the real tray menu under a system
tray host, the service's own page logging in. Loaded by e2e.py."""
import os
import subprocess
import time

import __main__ as e2e
import lifecycle

test, System, wait_for = e2e.test, e2e.System, e2e.wait_for
packets_to, login, main_page_window, find_windows = e2e.packets_to, e2e.login, e2e.main_page_window, e2e.find_windows


@test
def test_second_login_as_another_member_subscribes_that_member():
    with lifecycle.TrayHost() as tray:
        s = System()
        try:
            p, log = lifecycle.start_logged(s, "otide-second-login")
            main_page_window()
            login(s, member=7)
            wait_for(lambda: packets_to(s, "main", lambda t: "<CMD>30</CMD>" in t), 10, what="logged in")

            def published_until_page_has(topic, marker, timeout=30):
                def probe():
                    if packets_to(s, "main", lambda t: marker in t):
                        return True
                    s.publish(topic, f"<PKT><GBN>0</GBN><N>{marker}</N></PKT>")
                    return False
                wait_for(probe, timeout, step=0.5, what=f"{marker} on {topic}")

            published_until_page_has("/WL/krt/7", "first-member")
            loads = len(packets_to(s, "main", fn="load"))
            lifecycle.choose(tray, p.pid, lifecycle.REFRESH)
            wait_for(lambda: len(packets_to(s, "main", fn="load")) > loads, 20, what="main page reloaded")
            login(s, member=9)
            published_until_page_has("/WL/krt/9", "second-member")
            # The old member's alert goes first; the new member's follows over the same connection.
            s.publish("/WL/krt/7", "<PKT><GBN>2005</GBN><TIT>old-member</TIT><CON>x</CON></PKT>")
            s.publish("/WL/krt/9", "<PKT><GBN>2005</GBN><TIT>new-member</TIT><CON>y</CON></PKT>")
            wait_for(lambda: find_windows("^Pelvor$"), 10, what="notification of the new member")
            wait_for(lambda: packets_to(s, "main", lambda t: "new-member" in t), 10, what="alert on the page")
            assert not packets_to(s, "main", lambda t: "old-member" in t), "the old member's alert arrived"
            assert len(find_windows("^Pelvor$")) == 1, "more than one notification"
            e2e.screenshot("07-second-login-alert")
            assert p.poll() is None
        finally:
            s.stop()


def tree_rss_kb(pid):
    """Resident memory of the process and all its descendants (the engine's processes)."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(d))
        except (OSError, ValueError, IndexError):
            pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/status") as f:
                total += next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
        except OSError:
            pass
    return total


@test
def test_flood_of_big_alerts_is_refused_and_memory_stays_bounded():
    s = System()
    try:
        p, log = lifecycle.start_logged(s, "otide-big-alerts")
        main_page_window()
        login(s, member=7)
        # A chat page too: every alert would be copied to each page.
        s.page_send("main", "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>2</TP><DLGTIT>채팅</DLGTIT>"
                            "<URL>/chat.aspx</URL></PKT>")
        wait_for(lambda: s.page_log("chat"), 15, what="chat page loaded")
        wait_for(lambda: packets_to(s, "main", lambda t: "<CMD>30</CMD>" in t), 10, what="logged in")

        def published_until_page_has(marker, timeout=30):
            def probe():
                if packets_to(s, "main", lambda t: marker in t):
                    return True
                s.publish("/WL/krt/7", f"<PKT><GBN>0</GBN><N>{marker}</N></PKT>")
                return False
            wait_for(probe, timeout, step=0.5, what=f"{marker} on the page")

        published_until_page_has("ready")
        start_kb = tree_rss_kb(p.pid)
        # 50 alerts of 1 MB each, one mosquitto_pub, one message per line.
        body = "<PKT><GBN>2005</GBN><TIT>big</TIT><CON>" + "가" * (1024 * 1024 // 3) + "</CON></PKT>"
        path = os.path.join(s.tmp, "big.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write((body + "\n") * 50)
        with open(path, "rb") as f:
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(s.mqport), "-t", "/WL/krt/7", "-l"],
                           stdin=f, capture_output=True, timeout=120, check=True)

        def refused():
            with open(log, encoding="utf-8", errors="replace") as f:
                return f.read().count("subscriber: refused a message of")
        wait_for(lambda: refused() >= 50, 60, what="50 refusals")
        # Everything before it has been handled once a later small alert has reached the page.
        published_until_page_has("after-flood")
        end_kb = tree_rss_kb(p.pid)
        print(f"   [figure] process tree: {start_kb // 1024} MB before, {end_kb // 1024} MB after "
              f"50 alerts of 1 MB", flush=True)
        assert end_kb - start_kb < 200 * 1024, (start_kb, end_kb)
        assert not packets_to(s, "main", lambda t: "<TIT>big</TIT>" in t)
        assert not find_windows("^Pelvor$"), "a big alert opened a notification"
        assert p.poll() is None
    finally:
        s.stop()


@test
def test_common_topic_box_left_open_holds_no_alert():
    s = System()
    try:
        p, log = lifecycle.start_logged(s, "otide-common-box")
        main_page_window()
        login(s, member=7)
        wait_for(lambda: packets_to(s, "main", lambda t: "<CMD>30</CMD>" in t), 10, what="logged in")
        known = set(lifecycle.windows_of(p.pid))

        def box():
            return next((w for w in lifecycle.windows_of(p.pid)
                         if w not in known and "DIALOG" in lifecycle.window_type(w)), None)

        # The subscriber may not be subscribed yet: publish until the box is there.
        def box_shown():
            if box():
                return True
            s.publish("/WL", "<PKT><MSG>서비스 점검 안내</MSG></PKT>")
            return False
        wait_for(box_shown, 30, step=0.5, what="common-topic box")
        b = box()
        e2e.screenshot("08-common-topic-box")
        # While it stays open, alerts go on reaching the page, in order.
        for i in range(20):
            s.publish("/WL/krt/7", f"<PKT><GBN>0</GBN><N>during-{i}</N></PKT>")
        wait_for(lambda: len(packets_to(s, "main", lambda t: "during-" in t)) == 20, 20, what="20 alerts")
        got = [t for t in packets_to(s, "main", lambda t: "during-" in t)]
        assert all(f"during-{i}<" in got[i] for i in range(20)), got
        assert b in lifecycle.windows_of(p.pid), "the box closed by itself"
        e2e.run("xdotool", "windowactivate", b, check=False)
        lifecycle.answer(b, "Return")
        wait_for(lambda: b not in lifecycle.windows_of(p.pid), 10, what="box closed with OK")
        assert p.poll() is None
    finally:
        s.stop()


def _icon_saturation(wid):
    """Mean colour saturation of the tray icon as drawn (0 grey .. 1 full colour)."""
    shot = subprocess.run(["import", "-window", wid, "png:-"], capture_output=True, timeout=20).stdout
    out = subprocess.run(["convert", "png:-", "-colorspace", "HSL", "-channel", "G", "-separate",
                          "-format", "%[fx:mean]", "info:"], input=shot, capture_output=True, timeout=20).stdout
    return float(out or b"nan")


_ATSPI_DUMP = r"""
import sys, pyatspi
pid, texts = int(sys.argv[1]), []
def walk(node, depth=0):
    if node is None or depth > 12:
        return
    try:
        texts.extend(t for t in (node.name, node.description) if t)
        for child in node:
            walk(child, depth + 1)
    except Exception:
        pass
for app in pyatspi.Registry.getDesktop(0):
    try:
        if app and app.get_process_id() == pid:
            walk(app)
    except Exception:
        pass
print("\n".join(t.replace("\n", " ") for t in texts))
"""


def _accessible_texts(pid):
    """Names and descriptions of everything the program shows, read over AT-SPI (a tray icon's
    description is its tooltip, a balloon's labels are its text). The system's Python has the
    AT-SPI bindings (python3-pyatspi)."""
    out = subprocess.run(["/usr/bin/python3", "-c", _ATSPI_DUMP, str(pid)], capture_output=True, text=True,
                         timeout=30)
    return out.stdout.splitlines()


_hovers = [0]


def _hover_texts(icon, pid, want=None):
    """What the program shows while the pointer rests on the tray icon (its tooltip is one of
    Qt's windows, read over AT-SPI): returns as soon as want appears, else after 2 s."""
    # The pointer moves off and back on, between two spots, so each call shows a fresh tooltip.
    _hovers[0] += 1
    e2e.run("xdotool", "mousemove", "0", "500")
    time.sleep(0.3)
    spot = "6" if _hovers[0] % 2 else "14"
    e2e.run("xdotool", "mousemove", "--window", icon, spot, spot)
    end = time.time() + 2
    texts = []
    while time.time() < end:
        texts = _accessible_texts(pid)
        if want and any(want in t for t in texts):
            break
        time.sleep(0.2)
    return " | ".join(texts)


@test
def test_tray_shows_a_lost_broker_and_says_alerts_may_be_missed_after_a_long_outage():
    down_tip = "알림 서버에 연결되지 않음 — 다시 연결하는 중"
    with lifecycle.TrayHost() as tray:
        # A spread of 2 s keeps the reconnect after the outage within seconds.
        s = System("MQJITTER=2000\n")
        s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        try:
            p, log = lifecycle.start_logged(s, "otide-broker-link")
            main_page_window()
            login(s, member=7)

            def alert_reaches_page(marker):
                def probe():
                    if packets_to(s, "main", lambda t: marker in t):
                        return True
                    s.publish("/WL/krt/7", f"<PKT><GBN>0</GBN><N>{marker}</N></PKT>")
                    return False
                wait_for(probe, 40, step=0.5, what=f"{marker} on the main page")

            alert_reaches_page("before-outage")
            icon = lifecycle.tray_icon(tray, p.pid)
            colour = _icon_saturation(icon)
            assert colour > 0.2, colour
            assert down_tip not in _hover_texts(icon, p.pid)

            broker = s.procs[0]
            broker.terminate()
            broker.wait(10)
            t_down = time.time()
            wait_for(lambda: _icon_saturation(icon) < colour / 3, 5, what="greyed tray icon")
            wait_for(lambda: down_tip in _hover_texts(icon, p.pid, down_tip), 5 - (time.time() - t_down) + 1,
                     what="tooltip saying the broker is not connected")
            assert time.time() - t_down <= 6, time.time() - t_down
            e2e.screenshot("08-tray-broker-down")
            # An outage of more than 10 s, then the broker back on its port.
            while time.time() - t_down < 11:
                time.sleep(0.2)
            s.spawn("broker", ["mosquitto", "-c", os.path.join(s.tmp, "mosquitto.conf")])
            wait_for(lambda: _icon_saturation(icon) > colour / 2, 30, what="icon in colour again")
            wait_for(lambda: down_tip not in _hover_texts(icon, p.pid), 10, what="tooltip without the line")
            wait_for(lambda: any("받지 못했을 수 있습니다" in t for t in _accessible_texts(p.pid)), 10,
                     what="balloon saying alerts may have been missed")
            e2e.screenshot("09-tray-broker-back")
            alert_reaches_page("after-outage")
            assert p.poll() is None
        finally:
            s.stop()
