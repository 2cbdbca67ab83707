#!/usr/bin/env python3
"""The screens as a screen reader reads them: over AT-SPI, from the accessibility bus of a desktop
session (run inside tests/ui-session). The screens' program shows the sign-in, main, friends, send
and history screens (and the friends screen with 200 friends) in windows of their own; every
control there must have a name and the right role, and a banner must be announced as it appears.

Usage: accessibility_test.py <screens_gallery>"""
import os
import subprocess
import sys
import time
import unittest

import pyatspi
from gi.repository import GLib

GALLERY = sys.argv.pop(1) if len(sys.argv) > 1 else "screens_gallery"
STATES = ["signin", "main", "friends", "send", "history", "friends-200"]
# The roles a person acts on: each must say what it is.
CONTROLS = {"push button", "radio button", "slider", "text", "list item", "check box", "list", "alert"}


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def count(node):
    """How many accessible objects there are under `node`, on screen or not."""
    return sum(1 + count(child) for child in node if child is not None)


def tree(node):
    """(role, name, states) of each node under `node` that is on screen, depth first."""
    found = []
    for child in node:
        if child is None or not showing(child):
            continue
        found.append((child.getRoleName(), child.name, child.getState()))
        found.extend(tree(child))
    return found


class Screens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        cls.gallery = subprocess.Popen([GALLERY, "--show", *STATES], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, env=env)
        assert cls.gallery.stdout.readline() == b"shown\n", "the screens did not show"
        cls.frames = {}
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and len(cls.frames) < len(STATES):
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == cls.gallery.pid:
                    cls.frames = {frame.name: frame for frame in app if frame is not None}
            time.sleep(0.1)
        assert len(cls.frames) == len(STATES), f"windows on the bus: {sorted(cls.frames)}"

    @classmethod
    def tearDownClass(cls):
        cls.gallery.stdin.close()
        cls.gallery.wait(10)

    def test_every_control_on_screen_has_a_name(self):
        for state in STATES:
            for role, name, _ in tree(self.frames[state]):
                if role in CONTROLS and role != "alert":
                    self.assertTrue(name.strip(), f"a {role} without a name on {state}")

    def test_each_screen_holds_its_controls_by_name_and_role(self):
        expected = {
            "signin": [("label", "Plimzet"), ("push button", "Continue with Google"),
                       ("push button", "Sign in with Apple"), ("label", "Try it out — click an emoji:"),
                       ("push button", "party popper"), ("push button", "red heart"), ("push button", "sparkles"),
                       ("push button", "fire"), ("push button", "rainbow"), ("push button", "Quit")],
            "main": [("label", "Friends"), ("label", "@alice"), ("push button", "Add friend"),
                     ("push button", "Turn on Do Not Disturb"), ("push button", "Menu"),
                     ("list item", "Bob Stone, @bob"), ("list item", "Noor Haddad, @noor"), ("push button", "Accept")],
            "friends": [("list item", "Bob Stone, @bob"), ("list item", "Ada Lovelace, @ada_l"),
                        ("list item", "Noor Haddad, @noor"), ("push button", "Accept"),
                        ("list item", "Carol Diaz, @carol · pending"), ("push button", "Cancel")],
            "send": [("push button", "Back, sending to @bob"), ("label", "sparkles"), ("push button", "Send"),
                     ("push button", "Preview"), ("text", "Search emoji…"), ("list", "Emoji"),
                     ("push button", "sparkles"), ("push button", "party popper"),
                     ("slider", "Intensity, medium"), ("slider", "Duration, medium"),
                     ("radio button", "Rain down"), ("radio button", "Burst")],
            "history": [("push button", "← Back to friends")],
        }
        for state, wanted in expected.items():
            seen = [(role, name) for role, name, _ in tree(self.frames[state])]
            for item in wanted:
                self.assertIn(item, seen, f"on {state}")
            # In reading order.
            order = [seen.index(item) for item in wanted if item in seen]
            self.assertEqual(order, sorted(order), f"reading order on {state}")

        history = [name for role, name, _ in tree(self.frames["history"]) if role == "list item"]
        self.assertTrue(history and all(name.count(", ") >= 2 for name in history), history)
        self.assertEqual(history[0].split(", ")[0], "party popper")

    def test_states_of_the_chosen_emoji_and_style(self):
        send = tree(self.frames["send"])
        states = {(role, name): state for role, name, state in send}
        self.assertTrue(states[("push button", "sparkles")].contains(pyatspi.STATE_SELECTED))
        self.assertFalse(states[("push button", "party popper")].contains(pyatspi.STATE_SELECTED))
        self.assertTrue(states[("radio button", "Rain down")].contains(pyatspi.STATE_CHECKED))
        self.assertFalse(states[("radio button", "Burst")].contains(pyatspi.STATE_CHECKED))

    def test_a_banner_is_announced_as_it_appears(self):
        announced = []
        wanted = "Plimzet is offline. What friends send meanwhile will arrive when it reconnects."

        def on_showing(event):
            if event.detail1 == 1 and event.source.getRoleName() == "alert":
                announced.append(event.source.name)
                if event.source.name == wanted:
                    pyatspi.Registry.stop()

        def show_banner():
            self.gallery.stdin.write(b"main mainView.offline=true\n")
            self.gallery.stdin.flush()
            return False

        pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
        # The program learns of a new listener from the registry's signal, and sends no event of
        # that kind before it has: the banner is asked for only once that signal had time to arrive.
        GLib.timeout_add(500, show_banner)
        GLib.timeout_add(15000, pyatspi.Registry.stop)
        pyatspi.Registry.start()
        pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")
        self.assertIn(wanted, announced)

    # What a screen reader fetches when it reads the screen: the list builds only the rows near
    # the view, so its tree stays small however long the list.
    def test_the_tree_of_a_long_friends_list(self):
        started = time.monotonic()
        size = count(self.frames["friends-200"])
        took_all = time.monotonic() - started
        started = time.monotonic()
        nodes = tree(self.frames["friends-200"])
        took = time.monotonic() - started
        rows = [name for role, name, _ in nodes if role == "list item"]
        print(f"\nfriends screen with 200 friends: {size} accessible objects read in {took_all * 1000:.0f} ms; "
              f"{len(nodes)} on screen ({len(rows)} rows) read in {took * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(size, 200, "rows far off screen are not built")
        self.assertEqual(rows[:2], ["Friend 0, @friend_0", "Friend 1, @friend_1"])
        self.assertLess(took, 5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
