"""The board's ending signals (SIGHUP, SIGTERM, SIGINT) on every kind of line,
for a remote and a local drop file, while a tcp door still waits for its
caller and while a caller visits. Every run ends, with its drop file written
back: a remote caller on the line is hung up (lost carrier, status 0); any
other run ends with 128 + the signal, as a shell shows a signal's end.
(The signals in the scan, a batch file, a chat and the final pause:
tests/e2e/test_faults.py.)"""

import os
import signal
import socket
import subprocess

import pytest

from conftest import HANG_SECONDS, free_port
from door_harness import (PROMPT, TIME_LEFT_SECS, Board, Screen, SysopConsole, mail_conference,
                          wait_until)
from test_session_log import LINE

# A time far back, put on the drop file before the run: a write-back moves it.
LONG_AGO = 946684800  # 2000-01-01


class Line:
    """The caller's side of one kind of line, and what the door's process
    needs for it: the QUICKSIFT_COM1 setting, descriptors to inherit and its
    standard input and output."""

    def __init__(self, kind):
        self.kind = kind
        self.pass_fds = []
        self.stdio = subprocess.DEVNULL
        self.caller = None  # a Screen on the caller's end, once there is one
        self.closing = []
        if kind == "stdio":
            master, slave = os.openpty()
            self.setting, self.stdio = "stdio", slave
            self.caller = Screen(master)
            self.closing += [slave, master]
        elif kind == "tty":
            master, slave = os.openpty()
            self.setting = "tty:" + os.ttyname(slave)
            self.caller = Screen(master)
            self.closing += [slave, master]
        elif kind == "fd":
            ours, theirs = socket.socketpair()
            self.setting = "fd:%d" % theirs.fileno()
            self.pass_fds = [theirs.fileno()]
            self.theirs, self.ours = theirs, ours
            self.caller = Screen(ours.fileno())
        else:
            self.port = free_port()
            self.setting = "tcp:127.0.0.1:%d" % self.port

    def started(self):
        if self.kind == "fd":
            self.theirs.close()

    def call(self):
        """A tcp caller connects; False when the door does not answer."""
        try:
            self.sock = socket.create_connection(("127.0.0.1", self.port))
        except ConnectionRefusedError:
            return False
        self.caller = Screen(self.sock.fileno())
        return True

    def close(self):
        if self.caller is not None:
            self.caller.stop_reading()
        for fd in self.closing:
            try:
                os.close(fd)
            except OSError:
                pass
        for name in ("sock", "ours"):
            if hasattr(self, name):
                getattr(self, name).close()


def start(door, board, line, console):
    env = dict(os.environ, **board.env, QUICKSIFT_COM1=line.setting,
               QUICKSIFT_CONSOLE=console.path, QUICKSIFT_LOG=str(board.tmp))
    with open(board.stderr_path, "wb") as stderr:
        process = subprocess.Popen([door, "1", "P", "y"], env=env, pass_fds=line.pass_fds,
                                   stdin=line.stdio, stdout=line.stdio, stderr=stderr)
    line.started()
    return process


SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT]
CASES = [(mode, kind, "visiting") for mode in ("remote", "local")
         for kind in ("stdio", "fd", "tcp", "tty")] + [("remote", "tcp", "waiting")]


@pytest.mark.parametrize("mode,kind,phase", CASES)
def test_a_signal_ends_every_run_with_the_drop_file_written_back(tmp_path, door, mode, kind,
                                                                 phase):
    # Each case gets one of the three signals in turn; all three in one
    # case: the test after this one.
    signo = SIGNALS[CASES.index((mode, kind, phase)) % len(SIGNALS)]
    run_signal_case(tmp_path, door, mode, kind, phase, signo)


@pytest.mark.parametrize("signo", SIGNALS)
def test_every_ending_signal_stops_a_tcp_door_waiting_for_its_caller(tmp_path, door, signo):
    run_signal_case(tmp_path, door, "remote", "tcp", "waiting", signo)


def run_signal_case(tmp_path, door, mode, kind, phase, signo):
    remote = mode == "remote"
    board = Board(tmp_path, {"node": "1", "paths": "drive",
                             "conferences": [mail_conference(1)],
                             "drop": {"local_mode": 0 if remote else 1,
                                      "time_left_secs": TIME_LEFT_SECS}})
    os.utime(board.drop_path(), (LONG_AGO, LONG_AGO))
    line = Line(kind)
    console = SysopConsole()
    process = start(door, board, line, console)
    try:
        if phase == "waiting":
            wait_until(lambda: "waiting for a caller on" in board.stderr()
                       or process.poll() is not None, "the door to listen")
        else:
            if kind == "tcp" and remote:
                wait_until(lambda: "waiting for a caller on" in board.stderr(),
                           "the door to listen")
                assert line.call(), board.stderr()
            (line.caller if remote else console).wait_for(PROMPT)
        if kind == "tcp" and not remote:
            # A local session answers no caller on its tcp line.
            assert not line.call()
        assert process.poll() is None, board.stderr()
        process.send_signal(signo)
        status = process.wait(HANG_SECONDS)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        console.close()
        line.close()

    drop = board.drop()
    assert board.drop_path().stat().st_mtime > LONG_AGO, "the drop file was not written back"
    assert TIME_LEFT_SECS - 120 < drop["time_left_secs"] <= TIME_LEFT_SECS
    logged = LINE.match((board.tmp / "quicksift.log").read_text().splitlines()[-1])
    assert logged, (board.tmp / "quicksift.log").read_text()
    hung_up = remote and phase == "visiting"
    if hung_up:
        # The board's hang-up: the caller is lost, as on a dropped carrier.
        assert status == 0, board.stderr()
        assert drop["carrier_lost"] == 1
        assert logged["end"] == "carrier-lost"
    else:
        assert status == 128 + signo, board.stderr()
        assert drop["carrier_lost"] == 0
        assert logged["end"] == "signal-%d" % signo
    assert "Runtime error" not in board.stderr()
    if kind == "tcp" and phase == "waiting" and remote:
        # Stopped, not refused as a bad setting.
        assert board.stderr().splitlines()[-1].startswith("quicksift: waiting for a caller on")
