"""What a sysop sets up wrong, end to end: a machine setting that cannot
work stops the run before the board is touched, with one line on standard
error naming the variable and status 2."""

import subprocess

import pytest

from door_harness import (SOURCE_DIR, TIME_LEFT_SECS, Board, Door, SocketCaller,
                          mail_conference, snapshot, wait_until)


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
