"""Pages that come back: a main page whose renderer is killed, a service that is down at start,
and the version call after every new main-page document. What the engine shows is read from
its remote debugging list on 127.0.0.1 (each page's title and address). Loaded by e2e.py."""
import json
import os
import signal
import time
import urllib.request

import __main__ as e2e
import lifecycle

test, System, wait_for = e2e.test, e2e.System, e2e.wait_for
packets_to, main_page_window = e2e.packets_to, e2e.main_page_window
descendants = e2e.otide_system.descendants

UNREACHABLE_TITLE = "연결할 수 없음"
DIED_TITLE = "페이지 오류"


def with_inspector(s):
    """The engine lists its pages on a loopback port of its own."""
    s.devport = e2e.free_port()
    s.env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{s.devport}"


def engine_pages(s):
    with urllib.request.urlopen(f"http://127.0.0.1:{s.devport}/json/list", timeout=5) as r:
        return [(p.get("title", ""), p.get("url", "")) for p in json.loads(r.read().decode("utf-8"))
                if p.get("type") == "page"]


def shows(s, title):
    return any(t == title for t, _ in engine_pages(s))


def renderers(pid):
    found = []
    for c in descendants(pid):
        try:
            with open(f"/proc/{c}/cmdline", "rb") as f:
                # The engine rewrites its processes' titles: one string, blanks between.
                args = f.read().replace(b"\0", b" ").split()
        except OSError:
            continue
        if args and os.path.basename(args[0]) == b"QtWebEngineProcess" and b"--type=renderer" in args:
            found.append(c)
    return found


def kill_renderers(s):
    """SIGKILL to every renderer of the program: at the start only the main page has one (and
    perhaps a spare the engine keeps ready)."""
    pids = wait_for(lambda: renderers(s.program.pid), 10, what="a renderer process")
    for p in pids:
        e2e.signal_quietly(p, signal.SIGKILL)
    return pids


def loads(s):
    return len(packets_to(s, "main", fn="load"))


def version_calls(s):
    return len(packets_to(s, "main", fn="JSVerCheck"))


def main_loaded(s, after, timeout, what):
    return wait_for(lambda: loads(s) > after, timeout, what=what)


@test
def test_killed_renderer_reloads_the_page_and_three_deaths_show_the_korean_page():
    s = System()
    with_inspector(s)
    try:
        s.start_program()
        main_page_window()
        main_loaded(s, 0, 20, "main page loaded")
        # Each death within the minute but the third brings the page back by itself.
        for death in (1, 2):
            n = loads(s)
            t0 = time.time()
            kill_renderers(s)
            main_loaded(s, n, 10, f"main page loaded again after death {death}")
            assert time.time() - t0 < 10
        n = loads(s)
        kill_renderers(s)
        wait_for(lambda: shows(s, DIED_TITLE), 10, what="the Korean page after the third death")
        e2e.screenshot("pages-renderer-died")
        assert loads(s) == n, "the page was loaded again after the third death"
        assert main_page_window().visible()
        assert s.program.poll() is None
    finally:
        s.stop()


@test
def test_service_down_at_start_shows_the_korean_page_then_the_main_page_by_itself():
    s = System()
    with_inspector(s)
    service = s.service
    service_args = list(service.args)
    service.send_signal(signal.SIGTERM)
    service.wait(timeout=10)
    try:
        s.start_program()
        main_page_window()
        pages = wait_for(lambda: [p for p in engine_pages(s) if p[0] == UNREACHABLE_TITLE], 20,
                         what="the Korean page for the unreachable service")
        assert not any("can't be reached" in t or "not available" in t for t, _ in engine_pages(s))
        e2e.screenshot("pages-unreachable")
        # The service comes back: the next retry (2 s doubling, at most a minute) loads the page.
        s.spawn("service", service_args)
        wait_for(lambda: s.api("/api/health") is not None, 15, what="service back")
        main_loaded(s, 0, 75, "main page loaded by itself")
        wait_for(lambda: not shows(s, UNREACHABLE_TITLE), 10, what="the Korean page gone")
        # Its first document gets the version call once the main frame's first moment has come.
        wait_for(lambda: version_calls(s) >= 1, 30, what="version call on the retried page")
        assert pages and s.program.poll() is None
    finally:
        s.stop()


@test
def test_version_call_reaches_every_new_main_page_document():
    with lifecycle.TrayHost() as tray:
        s = System()
        try:
            p, _ = lifecycle.start_shown(s, "otide-version-calls")
            wait_for(lambda: version_calls(s) == 1, 40, what="the first version call")

            def after(step, action, timeout=30):
                n, v = loads(s), version_calls(s)
                action()
                main_loaded(s, n, timeout, f"main page loaded after {step}")
                wait_for(lambda: version_calls(s) > v, timeout, what=f"version call after {step}")

            after("tray refresh", lambda: lifecycle.choose(tray, p.pid, lifecycle.REFRESH))
            after("command 51", lambda: s.page_send("main", "<PKT><GBN>9000</GBN><CMD>51</CMD></PKT>"))
            after("a renderer's death", lambda: kill_renderers(s))
            assert p.poll() is None
        finally:
            s.stop()
