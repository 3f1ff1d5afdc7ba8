"""A node a sysop can leave running: a session log that cannot hold the door
up (a FIFO, a lock another program holds, a hard link), a capture file that
is not appended to through a hard link, a tcp line that answers only once
the door is ready, and one line on standard error naming the cause wherever
the door's own report cannot."""

import fcntl
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile

import pytest

from conftest import HANG_SECONDS, OpenHold, free_port
from door_harness import SOURCE_DIR, TIME_LEFT_SECS, Board, SocketCaller, mail_conference, wait_until
from test_faults import RUNTIME_ERROR
from test_session_log import LINE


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


# --- Notes that name the cause ------------------------------------------------


def test_a_log_directory_the_door_may_not_write_is_named(tmp_path, door):
    setpriv = shutil.which("setpriv")
    if setpriv is None or os.geteuid() != 0:
        pytest.skip("needs root to run the door as another user (setpriv); root writes anywhere")
    base = pathlib.Path(tempfile.mkdtemp(prefix="qsn"))
    try:
        base.chmod(0o755)
        logs = base / "logs"
        logs.mkdir(mode=0o755)  # root's: nobody may not create a file in it
        board = Board(tmp_path, description())
        (board.system / "CONFIG.1").unlink()  # a start-up error ends the run at once
        env = dict(os.environ, **board.env, QUICKSIFT_CONSOLE="none", QUICKSIFT_COM1="none",
                   QUICKSIFT_LOG=str(logs))
        result = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                 door, "1", "P", "y"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                timeout=HANG_SECONDS)
        assert result.returncode == 0, result.stderr
        assert ("quicksift: session log not written: %s/quicksift.log: cannot be created: the "
                "directory %s may not be written" % (logs, logs)) in result.stderr.splitlines()
        assert list(logs.iterdir()) == []
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_a_port_whose_line_was_left_to_the_default_is_named(tmp_path, door):
    # The node's configuration says COM2; the sysop set up COM1 only.
    board = Board(tmp_path, description(local=False, extra={"config": {"com_port_number": 2}}))
    status = run_door(door, board, env={"QUICKSIFT_COM1": "none"})
    assert status == 0, board.stderr()  # stdio is /dev/null here: the caller is gone at once
    assert ("quicksift: CONFIG.1 names COM2; COM2's line is stdio, the default: QUICKSIFT_COM2 "
            "is not set (QUICKSIFT_COM1 is)") in board.stderr().splitlines()

    # Set up as the node names it: nothing to say.
    status = run_door(door, board, env={"QUICKSIFT_COM1": "none", "QUICKSIFT_COM2": "stdio"})
    assert status == 0 and "the default" not in board.stderr(), board.stderr()


def test_conferences_numbered_past_255_are_named(tmp_path, door):
    board = Board(tmp_path, description(
        extra={"nfo_extra": ["Conf 256 Trading", "Conf 300 Games", "Conf 255 Last"]}))
    note = ("quicksift: C:\\BBS\\ACCESS\\A.Nfo lists 2 conferences numbered outside 0 to 255 (the "
            "first is 256): the door keeps a conference's number modulo 256, so these are not "
            "scanned as themselves")
    env = dict(os.environ, **board.env, QUICKSIFT_CONSOLE="none", QUICKSIFT_COM1="none")
    with open(board.stderr_path, "wb") as stderr:
        process = subprocess.Popen([door, "1", "P", "y"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        # The local door goes on to its prompt, where no key comes: it is
        # ended once it has said so.
        wait_until(lambda: note in board.stderr() or process.poll() is not None,
                   "the note on the conferences")
        process.send_signal(signal.SIGTERM)
        assert process.wait(HANG_SECONDS) == 128 + signal.SIGTERM
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert board.stderr().splitlines().count(note) == 1, board.stderr()


def test_the_session_logs_bytes_is_the_packets_size_when_the_scan_is_cut_short(
        tmp_path, door, doors, build_dir):
    conference = mail_conference(1, messages=400, lines=3)

    # Short names: COMSPEC, a file in the board's folder, must stay within
    # DOS's 79 characters however deep pytest's folder is.
    def board(name):
        (tmp_path / name).mkdir()
        made = Board(tmp_path / name, description(local=False, conferences=[conference]))
        made.env.update(QUICKSIFT_LOG=str(tmp_path / name), QS_ROOT=str(made.root))
        return made

    def logged_bytes(made):
        line = LINE.match((made.tmp / "quicksift.log").read_text().splitlines()[-1])
        assert line, made.stderr()
        return line["end"], int(line["bytes"])

    # A whole visit: the packet as the packing batch file gets it.
    whole = board("w")
    caller = SocketCaller()
    run = doors(door, whole, ["1", "P", "y"], caller=caller)
    caller.download_with_zip()
    assert run.wait() == 0, whole.stderr()
    packet = (whole.record / "packet.msg").read_bytes()
    assert logged_bytes(whole) == ("normal", len(packet))

    # The same board, its caller lost in the middle of the scan.
    cut = board("c")
    held = OpenHold(build_dir, cut.tmp, "/C01/Msgbase/00000200.Msg")
    caller = SocketCaller()
    run = doors(door, cut, ["1", "P", "y"], caller=caller, env=held.env())
    held.wait_reached(alive=run.alive)
    caller.hang_up()
    held.release()
    held.close()
    assert run.wait() == 0, cut.stderr()
    end, size = logged_bytes(cut)
    assert end == "carrier-lost"
    # What the packet held when the visit ended: whole entries, the first
    # 200 or so of the 400.
    assert 0 < size < len(packet)
    assert packet[:size].endswith(b"\r\n\r\n\r\n") and packet[size:].startswith(b"=" * 79)
    assert packet[:size].count(b"Subject : Note") >= 200


# --- The command line ---------------------------------------------------------


@pytest.mark.parametrize("option", ["--help", "--version"])
def test_help_and_version_give_the_linux_synopsis(door, option):
    result = subprocess.run([door, option], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=HANG_SECONDS,
                            env=dict(os.environ, QUICKSIFT_COM1="none"))
    assert result.returncode == 0 and result.stderr == ""
    lines = result.stdout.splitlines()
    if option == "--version":
        version = re.search(r"project\(quicksift VERSION (\S+)",
                            (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
        assert lines[0] == "quicksift " + version and lines[1] == ""
        lines = lines[2:]
    assert lines[0] == "Usage: quicksift NODE [PACKET [y]]"
    for name in ("SYSTEM", "COMSPEC", "QUICKSIFT_DRIVE_A..Z", "QUICKSIFT_COM1..8",
                 "QUICKSIFT_CONSOLE", "QUICKSIFT_LOG"):
        assert any(line.startswith("  " + name + " ") for line in lines), name
    assert "man quicksift" in result.stdout
