"""A program in a pane of a tmux server of its own, for the end-to-end tests
that need a real terminal in between: keys typed by name, the pane read as
the terminal shows it, the pane resized."""

import os
import subprocess
import time
import uuid

from conftest import HANG_SECONDS


def wait_until(check, what, timeout=HANG_SECONDS, show=lambda: ""):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("waiting for %s\n%s" % (what, show()))
        time.sleep(0.02)


class TmuxPane:
    """One 'width x height' pane running a shell command, in a UTF-8
    locale unless env says otherwise."""

    def __init__(self, command, width=80, height=25, env=None):
        self.name = "qs-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.env = dict(os.environ, LANG="C.UTF-8")
        self.env.pop("LC_ALL", None)
        self.env.pop("TMUX", None)
        self.env.update(env or {})
        self.run("new-session", "-d", "-s", "main", "-x", str(width), "-y", str(height),
                 "-e", "LANG=" + self.env["LANG"], command)
        # The pane keeps its size when the (absent) client's would differ.
        self.run("set-option", "-t", "main", "window-size", "manual")

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.name, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, text=True, check=True).stdout

    def lines(self):
        return self.run("capture-pane", "-p", "-t", "main").split("\n")

    def screen(self):
        return "\n".join("%2d|%s" % (i, line) for i, line in enumerate(self.lines()))

    def shows(self, text):
        return any(text in line for line in self.lines())

    def wait_for(self, text_or_check, timeout=HANG_SECONDS):
        check = text_or_check if callable(text_or_check) else (lambda: self.shows(text_or_check))
        return wait_until(check, repr(text_or_check), timeout, self.screen)

    def keys(self, *keys):
        """Keys by tmux name (Enter, BSpace, Escape, F1) or as text."""
        self.run("send-keys", "-t", "main", *keys)

    def text(self, text):
        """Text typed literally, as the terminal encodes it."""
        self.run("send-keys", "-t", "main", "-l", text)

    def pane_pid(self):
        """The pid of the pane's shell."""
        return int(self.run("display-message", "-p", "-t", "main", "#{pane_pid}").strip())

    def resize(self, width, height):
        self.run("resize-window", "-t", "main", "-x", str(width), "-y", str(height))

    def kill(self):
        subprocess.run(["tmux", "-L", self.name, "kill-server"], env=self.env,
                       capture_output=True)
