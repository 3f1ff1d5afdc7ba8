"""Watchers and a keyboard on the door's console socket, spoken to by a peer
written from the protocol (console_watch.py): what the door says it is
doing at each step of a visit, the screen a watcher that comes late gets,
keys from a keyboard, and the one keyboard shared with quicksift-monitor."""

import os
import pathlib
import shutil
import uuid

import pytest

from console_watch import ESC, F1, PGUP, Watcher, type_keys, wait_until
from door_harness import (CHAT, JANE, PAUSE, PRESS_ANY_KEY, PROMPT, Board, SocketCaller,
                          mail_conference)
from tmux_pane import TmuxPane


@pytest.fixture
def sock_dir():
    # A socket path must fit in 108 bytes; pytest's tmp_path may not.
    path = pathlib.Path("/tmp") / ("qswatch-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8]))
    path.mkdir(mode=0o700)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def remote_board(tmp_path):
    return Board(tmp_path, {
        "node": "4", "paths": "drive",
        "drop": {"user_name": JANE, "local_mode": 0, "time_left_secs": 3600,
                 "status_line_on": 1},
        "conferences": [mail_conference(1, name="Main"), mail_conference(2, name="Local")]})


def test_the_door_reports_each_step_of_a_visit_and_a_late_watcher_sees_the_whole_screen(
        door, doors, tmp_path, sock_dir):
    board = remote_board(tmp_path)
    caller = SocketCaller()
    sock = sock_dir / "node4.sock"
    run = doors(door, board, ["4", "NODE4", "y"], caller=caller,
                env={"QUICKSIFT_CONSOLE": "unix:%s" % sock, "QS_HOLD": "1", "QS_HOLD_SEND": "1"})
    watcher = Watcher(sock)
    caller.wait_for(PROMPT)
    watcher.wait_state("compression")
    assert watcher.field("node") == "4"
    assert watcher.field("caller") == JANE
    assert watcher.field("messages") == "4"
    assert int(watcher.field("bytes")) > 0
    assert watcher.field("conference") == ""
    left = int(watcher.field("time_left"))
    assert 3500 < left <= 3600

    # PgUp from a keyboard: five minutes more, on the status line too.
    assert type_keys(sock, [PGUP]) == "QSMON OK"
    watcher.wait_for(lambda: int(watcher.field("time_left")) >= left + 290, "the time moved")
    watcher.wait_for(lambda: watcher.shows("Left: 6"), "the status line's minutes")
    # F1 from a keyboard: a chat over the prompt, and back to it after Esc.
    assert type_keys(sock, [F1]) == "QSMON OK"
    watcher.wait_state("chat")
    caller.wait_for(CHAT)
    assert type_keys(sock, [ESC]) == "QSMON OK"
    watcher.wait_state("compression")

    # Packing and downloading: each batch file held until the watcher has
    # seen what the door said before it ran.
    caller.send(b"1\r")
    wait_until(board.batch_started, "the packing batch file")
    watcher.wait_state("packing")
    (board.record / "started").unlink()
    board.release_batch()
    caller.wait_for(PRESS_ANY_KEY)
    watcher.wait_state("download-key")
    (board.record / "go").unlink()
    caller.send(b"k")
    wait_until(board.batch_started, "the sending batch file")
    watcher.wait_state("downloading")
    board.release_batch()
    caller.wait_for(PAUSE)
    watcher.wait_state("pause")

    # A watcher that comes now gets the screen whole, the same as the first.
    late = Watcher(sock)
    late.wait_for(lambda: late.shows("Space to Resume"), "the late watcher's screen")
    assert late.headers[0].startswith("STATUS ")
    assert late.headers[1].startswith("SCREEN 25 0 25 ")
    assert late.text_rows() == watcher.text_rows()
    assert late.status == watcher.status

    # The caller goes: the watchers are told by the connection's end, and
    # the last screen they had is the one the door dumps.
    caller.hang_up()
    assert run.wait() == 0
    wait_until(lambda: watcher.ended and late.ended, "the watchers' end")
    dump = board.screen_dump().split("\n")
    assert watcher.text_rows() == dump[:25]
    assert not sock.exists()


def test_watchers_never_keep_the_monitor_out_and_the_keyboard_is_the_monitors(
        door, doors, tool, tmp_path, sock_dir):
    board = remote_board(tmp_path)
    caller = SocketCaller()
    sock = sock_dir / "node4.sock"
    run = doors(door, board, ["4", "NODE4"], caller=caller,
                env={"QUICKSIFT_CONSOLE": "unix:%s" % sock})
    watchers = [Watcher(sock) for _ in range(3)]
    caller.wait_for(PROMPT)
    for watcher in watchers:
        watcher.wait_state("compression")
    monitor = TmuxPane("%s %s; exec sleep 600" % (tool("quicksift-monitor"), sock), 80, 25)
    try:
        monitor.wait_for(PROMPT)
        assert type_keys(sock, [PGUP]) == "QSMON REFUSED console in use"
        monitor.keys("PPage")
        for watcher in watchers:
            watcher.wait_for(lambda w=watcher: int(w.field("time_left")) > 3800,
                             "the monitor's PgUp")
        monitor.keys("C-]")
        monitor.wait_for("detached")
        wait_until(lambda: type_keys(sock, [0x5100]) == "QSMON OK", "the keyboard freed")
        watchers[0].wait_for(lambda: int(watchers[0].field("time_left")) < 3800, "PgDn")
    finally:
        monitor.kill()
    caller.hang_up()
    assert run.wait() == 0
