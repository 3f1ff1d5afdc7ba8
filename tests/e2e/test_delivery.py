"""The caller's mail is delivered or kept: the sample SiftSend.Bat's real sz
sends to a remote caller, and only a send that the batch file reports as
done (status 0) moves the caller's last-read pointers. Every other end of
the send keeps them, tells the caller, and says so in the session log."""

import re
import socket
import subprocess

import pytest

from conftest import HANG_SECONDS
from door_harness import SysopConsole, boardgen
from test_packing import RemoteDoor, zmodem_board

NOT_SENT = b"Your mail was not sent. It will be offered again on your next visit."
THANK_YOU = b"Thank you for using"
PAUSE = b"Space to Resume"
# sz's first header (ZRQINIT): the sending batch file is running.
SZ_STARTED = b"**\x18B00"
LOG_END = re.compile(r" end=(\S+) ")

# case: (the pointer after the visit, the session log's end, what the caller
# reads after the transfer: the not-sent line, the thank-you line).
CASES = {
    "rz completes": (3, "normal", False, True),
    "caller cancels": (1, "send-failed-", True, True),
    "no receiver": (1, "send-failed-128", True, True),
    "batch status 1": (1, "send-failed-1", True, True),
    "COMSPEC missing": (1, "send-failed-not-run", True, True),
    "Alt-H in sz": (1, "sysop-key", False, False),
    "carrier lost in sz": (1, "carrier-lost", False, False),
}


def run_rz(door, into):
    into.mkdir()
    rz = subprocess.run(["rz", "-b", "-q"], stdin=door.fd, stdout=door.fd,
                        stderr=subprocess.PIPE, cwd=into, timeout=HANG_SECONDS)
    return rz.returncode


@pytest.mark.parametrize("case", list(CASES))
def test_only_a_send_the_batch_file_reports_done_moves_the_pointers(tmp_path, comspec,
                                                                    build_dir, case):
    pointer, end, not_sent, thank_you = CASES[case]
    board = zmodem_board(tmp_path, comspec, build_dir)
    if case == "batch status 1":
        (board.board / "BBS" / "SiftSend.Bat").write_text("#!/bin/sh\nexit 1\n")
    if case == "COMSPEC missing":
        board.env["COMSPEC"] = str(tmp_path / "no-such-interpreter")
    sysop = SysopConsole()
    door = RemoteDoor(board, tmp_path, "fd", sysop=sysop)
    caller = door.caller
    try:
        caller.wait_for(b"NONE")
        caller.send(b"1\r")
        caller.wait_for(b"Press any key to start downloading")
        caller.send(b" ")
        caller.wait_for(b"Ctrl-X To Cancel.\r\n")
        if case in ("rz completes", "caller cancels", "no receiver", "Alt-H in sz",
                    "carrier lost in sz"):
            caller.wait_for(SZ_STARTED)
        if case == "rz completes":
            assert run_rz(door, tmp_path / "received") == 0
        elif case == "caller cancels":
            caller.send(b"\x18" * 8)
        elif case == "Alt-H in sz":
            sysop.press(b"\x1bh")
            # The transfer itself goes through; the sysop's end still wins.
            assert run_rz(door, tmp_path / "received") == 0
        elif case == "carrier lost in sz":
            door.keep.shutdown(socket.SHUT_RDWR)
        if thank_you:
            caller.wait_for(PAUSE)
            caller.send(b" ")
        assert door.wait() == 0, board.stderr.read_text()
        after = bytes(caller.seen[caller.seen.find(b"Ctrl-X To Cancel."):])
    finally:
        door.close()
        sysop.close()

    assert board.last_read() == pointer
    log = (tmp_path / "quicksift.log").read_text()
    logged_end = LOG_END.search(log).group(1)
    if end.endswith("-"):
        assert re.fullmatch(re.escape(end) + r"[1-9][0-9]*", logged_end), log
    else:
        assert logged_end == end, log
    assert (NOT_SENT in after) == not_sent, after
    assert (THANK_YOU in after) == thank_you, after
    if case == "carrier lost in sz":
        assert boardgen.read_drop(board.board / "BBS" / "SXDOOR.1")["carrier_lost"] == 1
    assert board.packet_dir().exists() and list(board.packet_dir().iterdir()) == []
