"""The sysop's screen for a headless door: the door runs with
QUICKSIFT_CONSOLE=unix:PATH while a remote caller is in a session on a TCP
line, and a sysop attaches with tools/quicksift-monitor running in tmux."""

import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import uuid

import pexpect
import pytest

from conftest import HANG_SECONDS, child_pids, free_port
from tmux_pane import TmuxPane, wait_until

SOURCE_DIR = pathlib.Path(
    os.environ.get("QS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "tools"))
from boardgen import build_board  # noqa: E402

JANE = "Jane Doe"
BANNER = "QuickSift 1.0  -  ASCII offline mail door"
PROMPT = "1) ZIP, 2) LHA, 3) NONE >: "
CALLER_PROMPT = "NONE \x1b[32m>: "  # the prompt as the caller gets it, in colour
CHAT_OPENING = "This is Sysop, How can I help you?"
LEFT = re.compile(r"Left: (\d+)")

BOARD = {
    "node": "1",
    "paths": "drive",
    "drop": {"user_name": JANE, "user_detail": "Springfield", "time_left_secs": 3600,
             "local_mode": 0, "status_line_on": 1},
    "conferences": [
        {"number": 1, "name": "Main", "dir": "BBS/MAIN",
         "users": [{"name": JANE, "last_read": 0}],
         "messages": [{"to": JANE, "from": "Sysop", "subject": "Hi", "text": ["Hello Jane."]}]},
    ],
}


class Caller:
    """The remote caller: a TCP connection to the door's line, read all
    the time by a thread so the door never waits on it."""

    def __init__(self, port):
        self.sock = wait_until(lambda: self._connect(port), "the door's line")
        self.received = bytearray()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port))
        except OSError:
            return None

    def _read(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data

    def got(self):
        with self.lock:
            return bytes(self.received)

    def wait_for(self, text, after=0):
        return wait_until(lambda: text.encode("cp437") in self.got()[after:], repr(text),
                          show=lambda: repr(self.got()[after:]))

    # At the compression prompt: a key typed and taken back, and the door's
    # echo of both (its erase, backspace, space, backspace, goes out with each
    # backspace expanded again).
    MARK = b"x\b"
    MARK_ECHO = b"x\b \b \b \b"

    def settle(self):
        """Types the mark at the prompt and waits for its echo: everything
        the door sent before it has arrived, as a line keeps its order.
        Returns the length of what has arrived, the echo included."""
        start = len(self.got())
        self.send(self.MARK)
        wait_until(lambda: self.MARK_ECHO in self.got()[start:], "the echo of the mark",
                   show=lambda: repr(self.got()[start:]))
        return len(self.got())

    def nothing_since(self, position, why):
        """Asserts that, up to the echo of a fresh mark, the door sent the
        caller nothing after position; returns the new position."""
        now = self.settle()
        assert self.got()[position:now] == self.MARK_ECHO, \
            "%s: %r" % (why, self.got()[position:now])
        return now

    def send(self, data):
        self.sock.sendall(data)

    def hang_up(self):
        # shutdown, not just close: the reading thread holds the socket open.
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


class Door:
    """The door on a board in tmp_path: its line a TCP listener (or none),
    its console the socket at sock_path, standard output and error apart."""

    def __init__(self, door, tmp_path, sock_path, description=BOARD, line=True, name="door"):
        root = tmp_path / name
        self.env = dict(os.environ)
        self.env.update(build_board(description, str(root)))
        self.port = None
        line_setting = "none"
        if line:
            self.port = free_port()
            line_setting = "tcp:127.0.0.1:%d" % self.port
        self.env.update({"QUICKSIFT_COM1": line_setting,
                         "QUICKSIFT_CONSOLE": "unix:%s" % sock_path,
                         "COMSPEC": "/bin/true"})
        self.stdout_path = tmp_path / (name + ".stdout")
        self.stderr_path = tmp_path / (name + ".stderr")
        self.process = subprocess.Popen(
            [door, "1", "P"], env=self.env, stdin=subprocess.DEVNULL,
            stdout=open(self.stdout_path, "wb"), stderr=open(self.stderr_path, "wb"))

    def wait(self, timeout=HANG_SECONDS):
        return self.process.wait(timeout)

    def stderr(self):
        return self.stderr_path.read_text()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def started():
    """Doors and tmux servers started by a test, ended after it."""
    things = []
    yield things
    for thing in things:
        if isinstance(thing, TmuxPane):
            thing.kill()
        else:
            thing.stop()


def sock_path_in(tmp_path):
    # A socket path must fit in 108 bytes; pytest's tmp_path may not.
    short = pathlib.Path("/tmp") / ("qsmon-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8]))
    short.mkdir(mode=0o700)
    return short / "console.sock"


@pytest.fixture
def sock_path(tmp_path):
    path = sock_path_in(tmp_path)
    yield path
    if path.exists():
        path.unlink()
    path.parent.rmdir()


def monitor_in_tmux(started, tool, sock_path, record, width=80, height=25):
    """quicksift-monitor in a fresh tmux pane, the pane's terminal modes
    noted before and after it and its exit status kept in record/."""
    record.mkdir(exist_ok=True)
    command = ("stty -g > %(r)s/before; %(m)s %(s)s; echo $? > %(r)s/status; "
               "stty -g > %(r)s/after.part; mv %(r)s/after.part %(r)s/after; exec sleep 600"
               % {"r": record, "m": tool("quicksift-monitor"), "s": sock_path})
    tmux = TmuxPane(command, width, height)
    tmux.sock_path = sock_path
    started.append(tmux)
    return tmux


def left_of(tmux):
    match = LEFT.search(tmux.lines()[0])
    return int(match.group(1)) if match else None


def assert_left_cleanly(record, tmux, status, message):
    wait_until(lambda: (record / "after").exists(), "the monitor to end", show=tmux.screen)
    assert (record / "status").read_text().strip() == str(status)
    before = (record / "before").read_text()
    assert before and (record / "after").read_text() == before, "the terminal was not restored"
    # Back on the shell's screen: the banner from the start, the message
    # from the end (lines a long path wrapped joined again).
    joined = lambda: tmux.run("capture-pane", "-p", "-J", "-t", "main")  # noqa: E731
    wait_until(lambda: message in joined(), repr(message), show=joined)
    assert "quicksift-monitor: attached to %s; Ctrl-] detaches" % tmux.sock_path in joined()


def test_a_sysop_attaches_to_a_remote_session_chats_and_leaves(tmp_path, door, tool, started,
                                                             sock_path):
    door_run = Door(door, tmp_path, sock_path)
    started.append(door_run)
    caller = Caller(door_run.port)
    caller.wait_for(CALLER_PROMPT)
    wait_until(sock_path.exists, "the console socket")
    assert sock_path.is_socket() and (sock_path.stat().st_mode & 0o777) == 0o600
    quiet = caller.settle()

    # The sysop attaches: the whole local screen, status line included.
    first = monitor_in_tmux(started, tool, sock_path, tmp_path / "first")
    first.wait_for(lambda: first.lines()[0].startswith(JANE) and left_of(first) is not None)
    rows = first.lines()
    assert rows[1].startswith("Springfield")
    assert any(line.startswith(BANNER) for line in rows)
    assert any(line.startswith(PROMPT.rstrip()) for line in rows)
    minutes = left_of(first)
    assert minutes in (59, 60)

    # A second sysop is refused and the first keeps the console.
    second = pexpect.spawn(tool("quicksift-monitor"), [str(sock_path)], timeout=HANG_SECONDS)
    second.expect("refused: console in use")
    second.expect(pexpect.EOF)
    second.close()
    assert second.exitstatus == 1

    # The sysop's keys: PgUp gives the caller five minutes.
    first.keys("PageUp")
    # (The clock runs on: a minute may pass meanwhile.)
    first.wait_for(lambda: left_of(first) in (minutes + 4, minutes + 5))
    quiet = caller.nothing_since(quiet, "attaching or the status line reached the caller")

    # F1: a chat both sides see.
    first.keys("F1")
    first.wait_for(CHAT_OPENING)
    caller.wait_for(CHAT_OPENING, after=quiet)
    first.text("hello caller")
    caller.wait_for("hello caller", after=quiet)
    first.wait_for("hello caller")
    caller.send(b"hi sysop")
    first.wait_for("hi sysop")
    first.keys("F1")
    first.wait_for("Ending Chat.")
    caller.wait_for("Ending Chat.", after=quiet)
    quiet = caller.settle()

    # Ctrl-] detaches; the door goes on headless, the caller sees nothing.
    minutes = left_of(first)
    first.keys("C-]")
    assert_left_cleanly(tmp_path / "first", first, 0,
                        "quicksift-monitor: detached from %s" % sock_path)

    # Attaching again shows the screen as it is now.
    again = monitor_in_tmux(started, tool, sock_path, tmp_path / "again")
    again.wait_for("Ending Chat.")
    assert left_of(again) in (minutes, minutes - 1)
    assert again.shows("hi sysop") and again.shows(CHAT_OPENING)
    caller.nothing_since(quiet, "detaching or attaching again reached the caller")

    # The caller's session goes on; when the caller hangs up the door ends,
    # the monitor with it, and the socket file is gone.
    caller.hang_up()
    assert door_run.wait() == 0
    assert_left_cleanly(tmp_path / "again", again, 0,
                        "quicksift-monitor: %s: the door closed the console" % sock_path)
    assert not os.path.lexists(sock_path)
    assert door_run.stdout_path.read_bytes() == b""


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_signal_ends_the_monitor_and_the_door_goes_on(tmp_path, door, tool, started, sock_path,
                                                        signal_number):
    door_run = Door(door, tmp_path, sock_path)
    started.append(door_run)
    caller = Caller(door_run.port)
    caller.wait_for(CALLER_PROMPT)
    quiet = caller.settle()
    record = tmp_path / "record"
    tmux = monitor_in_tmux(started, tool, sock_path, record)
    tmux.wait_for(PROMPT.rstrip())
    [monitor_pid] = child_pids(tmux.pane_pid())
    os.kill(monitor_pid, signal_number)
    assert_left_cleanly(record, tmux, 128 + signal_number,
                        "quicksift-monitor: ended by signal %d" % signal_number)
    # Headless again, the caller undisturbed; the console takes the next
    # sysop.
    assert door_run.process.poll() is None
    caller.nothing_since(quiet, "the monitor's end reached the caller")
    next_one = monitor_in_tmux(started, tool, sock_path, tmp_path / "next")
    next_one.wait_for(PROMPT.rstrip())


def test_the_screen_fits_the_sysop_terminal(tmp_path, door, tool, started, sock_path):
    door_run = Door(door, tmp_path, sock_path)
    started.append(door_run)
    caller = Caller(door_run.port)
    caller.wait_for(CALLER_PROMPT)

    # Too small: one line saying so, nothing of the screen.
    small = monitor_in_tmux(started, tool, sock_path, tmp_path / "small", width=60, height=20)
    small.wait_for("terminal too small: need 80x25, have 60x20")
    assert not small.shows(JANE) and not small.shows(BANNER)
    # The terminal grows (SIGWINCH): the screen comes.
    small.resize(80, 25)
    small.wait_for(lambda: small.lines()[0].startswith(JANE))
    assert not small.shows("terminal too small")
    small.keys("C-]")
    wait_until(lambda: (tmp_path / "small" / "after").exists(), "the monitor to end")

    # Larger: the screen at the top-left, the rest blank.
    large = monitor_in_tmux(started, tool, sock_path, tmp_path / "large", width=100, height=30)
    large.wait_for(lambda: large.lines()[0].startswith(JANE))
    rows = large.lines()
    assert rows[1].startswith("Springfield")
    assert any(line.startswith(BANNER) for line in rows[:25])
    assert all(len(line) <= 80 for line in rows)
    assert all(line == "" for line in rows[25:])


def test_the_socket_file_stale_live_or_in_the_way(tmp_path, door, tool, started, sock_path):
    local_board = dict(BOARD, drop=dict(BOARD["drop"], local_mode=1))
    # A socket file left by a run that is gone is replaced.
    leftover = socket.socket(socket.AF_UNIX)
    leftover.bind(str(sock_path))
    leftover.close()
    first = Door(door, tmp_path, sock_path, local_board, line=False, name="first")
    started.append(first)

    # The monitor must not race the door: the stale file refuses connections
    # until the door has put its own socket in its place. A probe that
    # connects and leaves at once is a monitor that detached.
    def door_listens():
        probe = socket.socket(socket.AF_UNIX)
        try:
            probe.connect(str(sock_path))
            return True
        except OSError:
            return False
        finally:
            probe.close()

    wait_until(door_listens, "the door to replace the stale socket")
    record = tmp_path / "record"
    tmux = monitor_in_tmux(started, tool, sock_path, record)
    tmux.wait_for(PROMPT.rstrip())
    inode = sock_path.stat().st_ino

    # A live one is refused: a bad setting, before anything runs.
    second = Door(door, tmp_path, sock_path, local_board, line=False, name="second")
    assert second.wait() == 2
    assert second.stderr() == (
        "quicksift: QUICKSIFT_CONSOLE=unix:%s: another running program listens there "
        "(its console is in use)\n" % sock_path)
    assert second.stdout_path.read_bytes() == b""
    assert sock_path.stat().st_ino == inode and first.process.poll() is None
    # The first door's sysop still types into it: Alt-X ends the door.
    tmux.keys("M-x")
    assert first.wait() == 0
    assert_left_cleanly(record, tmux, 0,
                        "quicksift-monitor: %s: the door closed the console" % sock_path)
    assert not os.path.lexists(sock_path)

    # A file that is no socket is left alone.
    sock_path.write_text("keep")
    third = Door(door, tmp_path, sock_path, local_board, line=False, name="third")
    assert third.wait() == 2
    assert third.stderr() == (
        "quicksift: QUICKSIFT_CONSOLE=unix:%s: exists and is not a socket\n" % sock_path)
    assert sock_path.read_text() == "keep"
    sock_path.unlink()


@pytest.mark.parametrize("how", ["signal", "runtime error"])
def test_the_socket_file_goes_on_every_way_out(tmp_path, door, tool, started, sock_path, how):
    description = dict(BOARD, drop=dict(BOARD["drop"], local_mode=1))
    if how == "runtime error":
        # A listed conference with no ConfCfg line: run-time error 3.
        description["conferences"] = [{"number": 2, "name": "Broken", "confcfg": False}]
        description["confcfg_extra"] = ["CONFERENCE 2 Broken C:\\BBS\\NOWHERE"]
    door_run = Door(door, tmp_path, sock_path, description, line=False)
    started.append(door_run)
    if how == "signal":
        # Once a sysop sees the prompt, the door is past its start-up.
        wait_until(sock_path.exists, "the console socket")
        tmux = monitor_in_tmux(started, tool, sock_path, tmp_path / "record")
        tmux.wait_for(PROMPT.rstrip())
        door_run.process.send_signal(signal.SIGTERM)
        assert door_run.wait() == 128 + signal.SIGTERM
    else:
        assert door_run.wait() == 3
        assert "Runtime error 3 at" in door_run.stderr()
    assert not os.path.lexists(sock_path)
