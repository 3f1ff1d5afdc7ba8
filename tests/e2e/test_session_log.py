"""The session log end to end: one line per run in quicksift.log in the
directory QUICKSIFT_LOG names, whatever way the run ends, with what was
packed and how long it took. (Thirty-two nodes appending to one log at
once: tests/e2e/test_many_nodes.py.)"""

import datetime
import re
import signal

import pytest

from door_harness import (PAUSE, PROMPT, TIME_LEFT_SECS, Board, Door, SocketCaller,
                          SysopConsole, mail_conference)

LINE = re.compile(r'^(?P<stamp>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) node=(?P<node>\S+) '
                  r'caller="(?P<caller>(?:[^"\\]|\\.)*)" conferences=(?P<conferences>\d+) '
                  r'messages=(?P<messages>\d+) bytes=(?P<bytes>\d+) '
                  r'method=(?P<method>ZIP|LHA|ASC|-) end=(?P<end>\S+) seconds=(?P<seconds>\d+)$')


def board_for(tmp_path, local=False, **drop):
    board = Board(tmp_path, {
        "node": "1", "paths": "drive", "conferences": [mail_conference(1)],
        "drop": dict({"local_mode": 1 if local else 0, "time_left_secs": TIME_LEFT_SECS},
                     **drop)})
    board.logs = tmp_path / "logs"
    board.logs.mkdir()
    # The recording interpreter keeps a copy of the packet (record/packet.msg).
    board.env.update(QUICKSIFT_LOG=str(board.logs), QS_ROOT=str(board.root))
    return board


def visit_with_zip(board, run, caller, console):
    caller.download_with_zip()


def carrier_lost_at_the_prompt(board, run, caller, console):
    caller.wait_for(PROMPT)
    caller.hang_up()


def sysop_alt_x_at_the_prompt(board, run, caller, console):
    caller.wait_for(PROMPT)
    console.press(b"\x1bx")


def sigterm_at_the_prompt(board, run, caller, console):
    console.wait_for(PROMPT)
    run.process.send_signal(signal.SIGTERM)


def qwk_caller_answers_the_pause(board, run, caller, console):
    caller.wait_for(PAUSE)
    caller.send(b" ")


def no_config(board):
    (board.system / "CONFIG.1").unlink()


def no_conference_directory(board):
    with open(board.system / "ConfCfg.1", "a") as confcfg:
        confcfg.write("CONFERENCE 1 Conf01 C:\\BBS\\NOWHERE\r\n")


@pytest.mark.parametrize("local, drop, spoil, visit, status, expected", [
    (False, {}, None, visit_with_zip, 0,
     dict(node="1", caller="Jane Doe", conferences="1", messages="2", method="ZIP",
          end="normal")),
    (False, {}, None, carrier_lost_at_the_prompt, 0,
     dict(conferences="1", messages="2", method="-", end="carrier-lost")),
    (False, {}, None, sysop_alt_x_at_the_prompt, 0, dict(method="-", end="sysop-key")),
    # A caller of no conference, so no mail; the time is up at the first
    # poll, the final pause.
    (False, {"user_name": 'Jo "Q" \\Back', "time_left_secs": 0}, None, None, 0,
     dict(caller='Jo \\"Q\\" \\\\Back', conferences="0", messages="0", bytes="0",
          end="time-used-up")),
    (False, {"message_format": 0}, None, qwk_caller_answers_the_pause, 1,
     dict(conferences="0", end="qwk-refused")),
    (True, {}, None, sigterm_at_the_prompt, 128 + signal.SIGTERM,
     dict(conferences="1", messages="2", end="signal-15")),
    (False, {}, no_config, None, 0,
     dict(node="1", caller="", conferences="0", messages="0", bytes="0", method="-",
          end="start-up-error")),
    (False, {}, no_conference_directory, None, 3,
     dict(caller="Jane Doe", conferences="0", end="runtime-error-3")),
], ids=["normal", "carrier lost", "sysop key", "time used up", "qwk", "signal", "start-up error",
        "runtime error"])
def test_every_run_leaves_one_line(tmp_path, door, local, drop, spoil, visit, status, expected):
    board = board_for(tmp_path, local=local, **drop)
    if spoil:
        spoil(board)
    console = SysopConsole()
    caller = None if local else SocketCaller()
    before = datetime.datetime.now().replace(microsecond=0)
    run = Door(door, board, ["1", "P", "y"], caller=caller, console=console)
    try:
        if visit:
            visit(board, run, caller, console)
        assert run.wait() == status, board.stderr()
    finally:
        run.close()
        console.close()
    after = datetime.datetime.now()

    lines = (board.logs / "quicksift.log").read_text(encoding="utf-8").splitlines()
    assert len(lines) == 1, lines
    fields = LINE.match(lines[0])
    assert fields, lines[0]
    for name, value in expected.items():
        assert fields[name] == value, (name, lines[0])
    stamp = datetime.datetime.strptime(fields["stamp"], "%Y-%m-%d %H:%M:%S")
    assert before <= stamp <= after
    assert int(fields["seconds"]) <= (after - before).total_seconds() + 1
    packet = board.record / "packet.msg"
    if fields["method"] != "-":
        assert int(fields["bytes"]) == packet.stat().st_size > 0
    if expected["end"] in ("carrier-lost", "signal-15"):
        assert int(fields["bytes"]) > 0  # the packet was written before the end


def test_a_log_that_cannot_be_written_is_reported_and_changes_nothing_else(tmp_path, door):
    board = board_for(tmp_path, local=True)
    (board.logs / "quicksift.log").mkdir()
    console = SysopConsole()
    run = Door(door, board, ["1", "P", "y"], console=console)
    try:
        console.wait_for(PROMPT)
        console.press(b"\x1bh")  # Alt-H
        assert run.wait() == 0
    finally:
        run.close()
        console.close()
    assert board.stderr().splitlines() == [
        "quicksift: session log not written: %s/quicksift.log: is a directory" % board.logs]
