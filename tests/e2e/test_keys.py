"""The sysop's keyboard end to end: tmux types keys by name into a real
terminal, the console's key decoder turns them into PC keys, and a program
on the machine reads them through INT 16h (tools/quicksift-keytest)."""

import os
import pathlib
import shutil
import subprocess
import time
import uuid

import pytest

from conftest import HANG_SECONDS

SOURCE_DIR = pathlib.Path(
    os.environ.get("QS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("QS_BUILD_DIR", SOURCE_DIR / "build" / "release"))
KEYTEST = BUILD_DIR / "bin" / "quicksift-keytest"

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


class KeySession:
    """A tmux server of its own running quicksift-keytest in an 80x25 pane."""

    def __init__(self, tmp_path, term=None):
        self.socket = f"qs-keys-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.output = tmp_path / "keys.txt"
        self.status = tmp_path / "status.txt"
        config = tmp_path / "tmux.conf"
        config.write_text(f"set -g default-terminal {term}\n" if term else "")
        command = (f"env QUICKSIFT_CONSOLE=tty QUICKSIFT_COM1=none {KEYTEST} {self.output} q"
                   f" 2>{tmp_path / 'stderr.txt'}; echo $? > {self.status}")
        self.tmux("-f", str(config), "new-session", "-d", "-x", "80", "-y", "25", command)
        self.wait_for(lambda lines: lines[:1] == ["ready"], "the program to start")

    def tmux(self, *args):
        subprocess.run(["tmux", "-L", self.socket, *args], check=True, capture_output=True)

    def send(self, *keys):
        """Types each key once the program has read the one before, so that
        no two keys reach the terminal as one sequence (a lone Escape, for
        one, is read once its wait for the rest has passed)."""
        for key in keys:
            self.type_and_wait(1, "send-keys", key)

    def type_and_wait(self, count, *send_keys_args):
        """Types, then waits until the program has read count more keys."""
        before = len(self.lines())
        self.type(*send_keys_args)
        self.wait_for(lambda lines: len(lines) >= before + count,
                      f"the program to read {send_keys_args[-1]!r}")

    def type(self, *send_keys_args):
        if self.status.exists():
            pytest.fail(f"the program ended early: {self.lines()[-40:]}, status "
                        f"{self.status.read_text().strip()}")
        self.tmux(send_keys_args[0], "-t", "0", *send_keys_args[1:])

    def lines(self):
        try:
            return self.output.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, done, what, timeout=HANG_SECONDS):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if done(self.lines()):
                return
            if self.status.exists() and self.status.read_text().strip():
                break  # the program ended
            time.sleep(0.05)
        pytest.fail(f"timed out waiting for {what}; the last lines: {self.lines()[-40:]}")

    def keys_until_end(self):
        def ended(lines):
            return len(lines) > 1 and int(lines[-1], 16) & 0xFF == ord("q")

        self.wait_for(ended, "the end key")
        deadline = time.monotonic() + HANG_SECONDS
        while not (self.status.exists() and self.status.read_text().strip()):
            assert time.monotonic() < deadline, "the program did not end after its end key"
            time.sleep(0.05)
        assert self.status.read_text().strip() == "0"
        return self.lines()[1:]

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


@pytest.fixture
def session_factory(tmp_path):
    sessions = []

    def start(term=None):
        assert KEYTEST.exists(), f"build {KEYTEST} first"
        directory = tmp_path / f"session{len(sessions)}"
        directory.mkdir()
        sessions.append(KeySession(directory, term))
        return sessions[-1]

    yield start
    for s in sessions:
        s.close()


@pytest.mark.parametrize("term", [None, "screen", "xterm"])
def test_sysop_keys_arrive_as_pc_scan_codes(session_factory, term):
    s = session_factory(term)
    s.send("F1", "S-F1", "C-F1", "M-a", "PPage", "NPage", "Up", "Down", "Home", "End", "DC",
           "S-F10", "C-F10", "M-x", "M-h")
    # A lone ESC: read as ESC once its wait has passed, before the next key.
    s.send("Escape", "q")
    assert s.keys_until_end() == [
        "3B00", "5400", "5E00", "1E00", "4900", "5100", "4800", "5000", "4700", "4F00", "5300",
        "5D00", "6700", "2D00", "2300", "011B", "1071"]


def test_typed_text_and_the_edit_keys(session_factory):
    s = session_factory()
    s.type_and_wait(6, "send-keys", "-l", "Hi, 1!")
    s.send("BSpace", "Tab", "Enter", "C-a", "Escape", "a", "q")
    assert s.keys_until_end() == [
        "2348", "1769", "332C", "3920", "0231", "0221", "0E08", "0F09", "1C0D", "1E01", "011B",
        "1E61", "1071"]
