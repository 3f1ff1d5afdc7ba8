"""What a sysop sets up wrong, end to end: a machine setting that cannot
work stops the run before the board is touched, with one line on standard
error naming the variable and status 2; a board that the door cannot use
is reported as the door has always reported it, and the sysop's log also
gets one line from the machine saying what is wrong on the host."""

import subprocess

import pytest

from door_harness import (SOURCE_DIR, TIME_LEFT_SECS, Board, Door, SocketCaller,
                          mail_conference, snapshot, wait_until)

SQUARE = "\u25a0"  # 0FEh of the PC character set, as the log shows it


def remote_board(tmp_path, **drop):
    """A board whose caller is remote and captured: a door that got going
    would create the capture file, write the packet and move pointers."""
    return Board(tmp_path, {
        "node": "1", "paths": "drive", "conferences": [mail_conference(1)],
        "drop": dict({"local_mode": 0, "capture_on": 1, "time_left_secs": TIME_LEFT_SECS},
                     **drop)})


@pytest.mark.parametrize("settings, expected", [
    ({"QUICKSIFT_COM1": "tty:/nonexistent/ttyS9"},
     "QUICKSIFT_COM1=tty:/nonexistent/ttyS9: tty line: cannot open /nonexistent/ttyS9: "),
    ({"QUICKSIFT_COM1": "tty:/dev/null"},
     "QUICKSIFT_COM1=tty:/dev/null: tty line: /dev/null is not a terminal"),
    ({"QUICKSIFT_COM1": "fd:57"}, "QUICKSIFT_COM1=fd:57: descriptor 57 is not open"),
    ({"QUICKSIFT_COM1": "fd:57,telnet"}, "QUICKSIFT_COM1=fd:57,telnet: descriptor 57 is not open"),
    ({"QUICKSIFT_CONSOLE": "/nonexistent/tty"}, "QUICKSIFT_CONSOLE=/nonexistent/tty: "),
    ({"QUICKSIFT_CONSOLE": "/dev/null"}, "QUICKSIFT_CONSOLE=/dev/null: not a terminal"),
    ({"QUICKSIFT_CONSOLE": "tty"}, "QUICKSIFT_CONSOLE=tty: standard input and output are not"),
    ({"QUICKSIFT_CONSOL": "none"}, "QUICKSIFT_CONSOL: unknown setting (accepted: "),
    ({"QUICKSIFT_COM9": "stdio"}, "QUICKSIFT_COM9: unknown setting (accepted: "),
], ids=["tty missing", "tty no terminal", "fd closed", "fd closed, options", "console missing",
        "console no terminal", "console tty without one", "typo", "port past COM8"])
def test_a_bad_setting_stops_before_the_board_is_touched(tmp_path, door, settings, expected):
    board = remote_board(tmp_path)
    before = snapshot(board.root)
    # Only the setting under test differs from a run that works: a caller
    # waits on COM1 unless the setting is COM1's own.
    caller = None if "QUICKSIFT_COM1" in settings else SocketCaller()
    run = Door(door, board, ["1", "P", "y"], caller=caller, env=settings)
    status = run.wait()
    lines = board.stderr().splitlines()
    assert status == 2, lines
    assert len(lines) == 1 and lines[0].startswith("quicksift: " + expected), lines
    if "unknown setting" in expected:
        for name in ("QUICKSIFT_COM1..QUICKSIFT_COM8", "QUICKSIFT_CONSOLE", "QUICKSIFT_LOG",
                     "QUICKSIFT_DOWNLOADS", "QUICKSIFT_DRIVE_A..QUICKSIFT_DRIVE_Z"):
            assert name in lines[0]
    assert snapshot(board.root) == before
    if caller is not None:
        wait_until(lambda: caller.ended, "the door's end of the line to close")
        assert bytes(caller.raw) == b"", "the caller was sent something"


def test_the_sample_run_without_a_terminal_says_so_and_fails():
    # Before anything is installed or built: it would otherwise wait at the
    # door's prompt for keys that never come.
    result = subprocess.run([str(SOURCE_DIR / "scripts" / "run-sample.sh")],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith("run-sample: needs a terminal"), result.stderr


# --- Diagnostics on the sysop's log ------------------------------------------


def local_board(tmp_path, **description):
    return Board(tmp_path, dict({
        "node": "1", "paths": "drive", "conferences": [mail_conference(1)],
        "drop": {"local_mode": 1, "time_left_secs": TIME_LEFT_SECS}}, **description))


@pytest.mark.parametrize("missing", ["config", "drop", "drive"])
def test_a_board_file_not_found_is_named_with_its_host_path(tmp_path, door, missing):
    board = local_board(tmp_path)
    root = board.root
    if missing == "config":
        (board.system / "CONFIG.1").unlink()
        expected = [SQUARE + " File Not Found: C:\\BBS\\\\CONFIG.1",
                    "quicksift: C:\\BBS\\CONFIG.1 -> %s/BBS/CONFIG.1: no such file "
                    "(drive C is %s)" % (root, root)]
    elif missing == "drop":
        board.drop_path().unlink()
        expected = [SQUARE + " File Not Found: C:\\BBS\\SXDOOR.1",
                    "quicksift: C:\\BBS\\SXDOOR.1 -> %s/BBS/SXDOOR.1: no such file "
                    "(drive C is %s)" % (root, root)]
    else:
        board.env["SYSTEM"] = "D:\\BBS"
        expected = [SQUARE + " File Not Found: D:\\BBS\\\\CONFIG.1",
                    "quicksift: D:\\BBS\\CONFIG.1: drive D has no mapping "
                    "(QUICKSIFT_DRIVE_D is not set)"]
    assert Door(door, board, ["1", "P", "y"]).wait() == 0
    assert board.stderr().splitlines() == expected


def test_a_runtime_error_on_a_board_file_names_its_host_path(tmp_path, door):
    board = local_board(tmp_path, conferences=[{"number": 2, "name": "Broken", "confcfg": False}],
                        confcfg_extra=["CONFERENCE 2 Broken C:\\BBS\\NOWHERE"])
    assert Door(door, board, ["1", "P", "y"]).wait() == 3
    lines = board.stderr().splitlines()
    assert len(lines) == 2 and lines[0].startswith("Runtime error 3 at "), lines
    root = board.root
    assert lines[1] == ("quicksift: C:\\BBS\\NOWHERE\\Users.Cnf -> %s/BBS/NOWHERE/Users.Cnf: "
                        "no directory %s/BBS/NOWHERE (drive C is %s)" % (root, root, root))


@pytest.mark.parametrize("comspec", ["unset", "missing", "not executable"])
def test_a_command_interpreter_that_cannot_run_is_reported_and_the_visit_goes_on(
        tmp_path, door, comspec):
    board = remote_board(tmp_path, capture_on=0)
    if comspec == "unset":
        del board.env["COMSPEC"]
        note = "COMSPEC is not set"
    elif comspec == "missing":
        board.env["COMSPEC"] = "/nonexistent/quicksift-cmd"
        note = "COMSPEC=/nonexistent/quicksift-cmd: no directory /nonexistent"
    else:
        plain = tmp_path / "cmd.txt"
        plain.write_text("echo\n")
        board.env["COMSPEC"] = str(plain)
        note = "COMSPEC=%s: is not executable" % plain
    caller = SocketCaller()
    run = Door(door, board, ["1", "P", "y"], caller=caller)
    caller.download_with_zip()
    assert run.wait() == 0
    # Once for the packing and once for the sending batch file, on the log
    # only: the caller's screen texts stay as they are.
    assert board.stderr().splitlines() == ["quicksift: cannot run the batch files: " + note] * 2
    assert b"COMSPEC" not in caller.raw and b"Zmodem Ready to Send" in caller.raw


def test_a_local_drop_file_with_a_callers_line_is_reported(tmp_path, door):
    board = local_board(tmp_path)
    caller = SocketCaller()
    line = "QUICKSIFT_COM1=fd:%d" % caller.theirs.fileno()
    run = Door(door, board, ["1", "P", "y"], caller=caller)
    expected = ("quicksift: SXDOOR.1 says the caller is local, but %s is a caller's line: "
                "nothing is sent there" % line)
    try:
        wait_until(lambda: expected in board.stderr(), "the note on the log")
    finally:
        run.process.terminate()
        run.wait()
    assert board.stderr().splitlines()[0] == expected
