"""A node a sysop can leave running: a session log that cannot hold the door
up (a FIFO, a lock another program holds, a hard link), a capture file that
is not appended to through a hard link, a tcp line that answers only once
the door is ready, and one line on standard error naming the cause wherever
the door's own report cannot."""

import fcntl
import os
import socket
import subprocess

import pytest

from conftest import HANG_SECONDS, OpenHold
from door_harness import TIME_LEFT_SECS, Board, mail_conference
from test_faults import RUNTIME_ERROR


def description(local=True, drop=None, extra=None, conferences=None):
    return {"node": "1", "paths": "drive",
            "conferences": conferences or [mail_conference(1)],
            "drop": dict({"local_mode": 1 if local else 0, "time_left_secs": TIME_LEFT_SECS},
                         **(drop or {})), **(extra or {})}


def run_door(door, board, args=("1", "P", "y"), env=None, stdin=subprocess.DEVNULL):
    """Runs the door to its end without a console or a caller; its status."""
    full_env = dict(os.environ, **board.env, QUICKSIFT_CONSOLE="none", QUICKSIFT_COM1="none")
    full_env.update(env or {})
    with open(board.stderr_path, "wb") as stderr:
        return subprocess.run([door, *args], env=full_env, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=stderr,
                              timeout=HANG_SECONDS).returncode


# --- The session log ----------------------------------------------------------


def fifo_without_reader(log, other):
    os.mkfifo(log)


def fifo_with_reader(log, other):
    os.mkfifo(log)
    return os.open(log, os.O_RDONLY | os.O_NONBLOCK)


def hard_link(log, other):
    other.write_text("the sysop's other file\n")
    os.link(other, log)


def read_lock_held(log, other):
    log.write_text("")
    reader = open(log, "r")
    fcntl.lockf(reader, fcntl.LOCK_SH)  # a log reader's lock, held by this process
    return reader


@pytest.mark.parametrize("plant, note, written", [
    (fifo_without_reader, "session log not written: {log}: is not a regular file", False),
    (fifo_with_reader, "session log not written: {log}: is not a regular file", False),
    (hard_link, "session log not written: {log}: has 2 hard links, and the door does not "
                "write through a link", False),
    (read_lock_held, "session log: {log} is locked by another program; the line was "
                     "appended without the lock", True),
], ids=["fifo", "fifo with a reader", "hard link", "read lock"])
def test_a_session_log_that_would_hold_the_door_is_reported_and_passed(tmp_path, door, plant,
                                                                       note, written):
    board = Board(tmp_path, description())
    (board.system / "CONFIG.1").unlink()  # a start-up error: the quickest end with a line
    logs = tmp_path / "logs"
    logs.mkdir()
    log, other = logs / "quicksift.log", tmp_path / "other.txt"
    held = plant(log, other)
    try:
        assert run_door(door, board, env={"QUICKSIFT_LOG": str(logs)}) == 0, board.stderr()
        if plant is fifo_with_reader:
            assert os.read(held, 100) == b""  # nothing was written into the FIFO
    finally:
        if isinstance(held, int):
            os.close(held)
        elif held is not None:
            held.close()
    assert "quicksift: " + note.format(log=log) in board.stderr().splitlines()
    if plant is hard_link:
        assert other.read_text() == "the sysop's other file\n"
    if written:
        assert log.read_text().count("end=start-up-error") == 1


def test_a_capture_file_with_a_second_hard_link_is_refused(tmp_path, door):
    board = Board(tmp_path, description(drop={"capture_on": 1}))
    other = tmp_path / "other.txt"
    other.write_bytes(b"not the capture\r\n")
    os.link(other, board.system / "SXCAP1.CAP")
    status = run_door(door, board)
    assert status == 5, board.stderr()
    assert RUNTIME_ERROR.search(board.stderr())
    assert "SXCAP1.CAP: has 2 hard links, and the door does not write through a link" in \
        board.stderr()
    assert other.read_bytes() == b"not the capture\r\n"


# --- The tcp line ---------------------------------------------------------------


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def test_a_tcp_door_that_fails_before_it_is_ready_takes_no_caller(tmp_path, door, build_dir):
    board = Board(tmp_path, description(local=False))
    board.drop_path().unlink()
    port = free_port()
    # The door is held at its read of CONFIG.1, before it fails on the
    # missing drop file: a caller who comes then is not answered.
    held = OpenHold(build_dir, tmp_path, "/BBS/CONFIG.1")
    full_env = dict(os.environ, **board.env, **held.env(), QUICKSIFT_CONSOLE="none",
                    QUICKSIFT_COM1="tcp:127.0.0.1:%d" % port)
    with open(board.stderr_path, "wb") as stderr:
        process = subprocess.Popen([door, "1", "P", "y"], env=full_env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=stderr)
    try:
        held.wait_reached(alive=lambda: process.poll() is None)
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port)).close()
        held.release()
        status = process.wait(HANG_SECONDS)
    finally:
        held.close()
        if process.poll() is None:
            process.kill()
            process.wait()
    assert status == 0, board.stderr()
    assert "waiting for a caller" not in board.stderr()
    assert "File Not Found: " in board.stderr()
    assert "SXDOOR.1 -> %s: no such file" % board.drop_path() in board.stderr()
