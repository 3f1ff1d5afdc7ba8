"""Shared helpers for the end-to-end tests: where the build is, and a program
run in a real pty whose output is fed into a pyte screen."""

import errno
import os
import pathlib
import re
import signal
import socket
import time

import pexpect
import pyte
import pytest


# How long a wait for an event may take before the run counts as hung. Every
# wait in these tests ends at its event; this bound is only ever reached when
# the program under test is stuck, so it is generous enough for a loaded
# two-core machine running the sanitizer build.
HANG_SECONDS = 60


def free_port():
    """A loopback port nobody listens on now, for a door's tcp line."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def _build_dir():
    env = os.environ.get("QS_BUILD_DIR")
    if env:
        return pathlib.Path(env)
    return pathlib.Path(__file__).resolve().parents[2] / "build" / "release"


@pytest.fixture(scope="session")
def build_dir():
    path = _build_dir()
    assert path.is_dir(), f"no build directory at {path} (set QS_BUILD_DIR)"
    return path


@pytest.fixture(scope="session")
def tool(build_dir):
    """tool("name") is the path of the program tools/name.cpp builds."""

    def find(name):
        path = build_dir / "bin" / name
        assert path.is_file(), f"{path} is not built"
        return str(path)

    return find


class BlinkScreen(pyte.Screen):
    """A pyte screen that also keeps SGR 5 (blink), which pyte drops."""

    def __init__(self, columns, lines):
        self._blink_on = False
        self.blinking = set()
        super().__init__(columns, lines)

    def select_graphic_rendition(self, *attrs):
        values = list(attrs) or [0]
        i = 0
        while i < len(values):
            value = values[i]
            if value == 0:
                self._blink_on = False
            elif value == 5:
                self._blink_on = True
            elif value == 25:
                self._blink_on = False
            elif value in (38, 48) and i + 1 < len(values):
                i += 2 if values[i + 1] == 5 else 4
            i += 1
        super().select_graphic_rendition(*attrs)

    def draw(self, data):
        for char in data:
            position = (self.cursor.y, self.cursor.x)
            super().draw(char)
            if self._blink_on:
                self.blinking.add(position)
            else:
                self.blinking.discard(position)

    def erase_in_display(self, how=0, *args, **kwargs):
        if how == 2:
            self.blinking.clear()
        super().erase_in_display(how, *args, **kwargs)


class PtyScreen:
    """A program in a pty of the given size, its output kept raw and drawn on
    a pyte screen."""

    def __init__(self, argv, rows=25, columns=80, env=None, cwd=None, stderr_path=None):
        full_env = dict(os.environ)
        full_env.setdefault("TERM", "xterm")
        full_env.update(env or {})
        if stderr_path is not None:
            # The program's standard error goes to a file of its own, apart
            # from what the pty shows.
            argv = ["/bin/sh", "-c", 'exec "$0" "$@" 2>"$QS_STDERR_PATH"', *argv]
            full_env["QS_STDERR_PATH"] = str(stderr_path)
        self.screen = BlinkScreen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        self.child = pexpect.spawn(argv[0], list(argv[1:]), dimensions=(rows, columns),
                                   env=full_env, cwd=cwd)

    def pump(self, timeout=0.05):
        """Reads what is there (waiting up to timeout); False at end of file."""
        try:
            data = self.child.read_nonblocking(65536, timeout=timeout)
        except pexpect.TIMEOUT:
            return True
        except pexpect.EOF:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def wait_for(self, what, timeout=HANG_SECONDS):
        """Pumps until the screen shows the text what (or what(self) is
        true)."""
        check = what if callable(what) else (lambda s: any(what in line for line in s.screen.display))
        deadline = time.monotonic() + timeout
        while not check(self):
            if time.monotonic() > deadline or not self.pump():
                if check(self):
                    break
                raise AssertionError(f"waiting for {what!r}; the screen shows:\n" + self.dump())
        return self

    def wait_exit(self, timeout=HANG_SECONDS):
        """Pumps to end of file; returns (exit status, signal number)."""
        deadline = time.monotonic() + timeout
        while self.pump(0.1):
            if time.monotonic() > deadline:
                self.child.kill(signal.SIGKILL)
                raise AssertionError("program did not end; the screen shows:\n" + self.dump())
        self.child.close()
        return self.child.exitstatus, self.child.signalstatus

    def send(self, data):
        self.child.send(data)

    def text(self, row):
        return self.screen.display[row]

    def cell(self, row, column):
        return self.screen.buffer[row][column]

    def blinking(self, row, column):
        return (row, column) in self.screen.blinking

    def dump(self):
        return "\n".join(f"{i:2}|{line}" for i, line in enumerate(self.screen.display))

    def close(self):
        if self.child.isalive():
            self.child.kill(signal.SIGKILL)
        self.child.close(force=True)


@pytest.fixture(scope="session")
def door(build_dir):
    """The path of the built door program."""
    path = build_dir / "bin" / "quicksift"
    assert path.is_file(), f"{path} is not built"
    return str(path)


@pytest.fixture(scope="session")
def comspec(build_dir):
    """The path of the built batch interpreter, for COMSPEC."""
    path = build_dir / "bin" / "quicksift-cmd"
    assert path.is_file(), f"{path} is not built"
    return str(path)


@pytest.fixture
def console():
    """A sysop's terminal (door_harness.SysopConsole), closed after the test."""
    from door_harness import SysopConsole  # door_harness imports this module
    console = SysopConsole()
    yield console
    console.close()


@pytest.fixture
def doors():
    """doors(...) starts a door_harness.Door; all are ended after the test."""
    from door_harness import Door  # door_harness imports this module
    started = []

    def start(*args, **kwargs):
        run = Door(*args, **kwargs)
        started.append(run)
        return run

    yield start
    for run in started:
        run.close()


@pytest.fixture
def pty_screen():
    """pty_screen(argv, ...) starts a PtyScreen; all are ended after the
    test."""
    started = []

    def start(argv, **kwargs):
        screen = PtyScreen(argv, **kwargs)
        started.append(screen)
        return screen

    yield start
    for screen in started:
        screen.close()


def child_pids(pid):
    """The pids whose parent is pid."""
    children = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            children.append(int(entry.name))
    return children


STTY_LINE = re.compile(rb"STTY:([0-9a-f:]+)")


class OpenHold:
    """Holds the door at the first open of a file whose host path ends in
    path_end (letter case ignored), until release(): the preloaded library
    tests/e2e/support/hold_open.c waits there on a FIFO. env() is what the
    door's environment needs; wait_reached() returns once the door is held."""

    def __init__(self, build_dir, tmp_path, path_end):
        self.library = build_dir / "bin" / "libqs_hold_open.so"
        assert self.library.is_file(), f"{self.library} is not built"
        self.fifo = tmp_path / "hold.fifo"
        os.mkfifo(self.fifo)
        self.path_end = path_end
        self.writer = None

    def env(self):
        # The sanitizer runtime wants to be the first library loaded; the hold
        # library only forwards open calls, so its place before it is safe.
        asan = os.environ.get("ASAN_OPTIONS", "")
        return {"LD_PRELOAD": str(self.library), "QS_HOLD_OPEN": self.path_end,
                "QS_HOLD_FIFO": str(self.fifo),
                "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}

    def wait_reached(self, timeout=HANG_SECONDS, alive=lambda: True):
        """Waits until the door has opened the FIFO: it is held."""
        deadline = time.monotonic() + timeout
        while self.writer is None:
            try:
                self.writer = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno != errno.ENXIO:
                    raise
                assert alive(), "the door ended before it reached the held open"
                assert time.monotonic() < deadline, "the door never reached the held open"
                time.sleep(0.01)

    def release(self):
        os.write(self.writer, b"g")
        os.close(self.writer)
        self.writer = None

    def close(self):
        if self.writer is not None:
            os.close(self.writer)
            self.writer = None
