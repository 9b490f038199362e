"""Alert reception across log-ins, driven as a user does: the real tray menu under a system
tray host, the service's own page logging in. Loaded by e2e.py."""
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
