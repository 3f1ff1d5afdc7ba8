"""What outside input cannot do: the board's packet name cannot lead a file
out of the packet directory, names with shell metacharacters reach the
batch files as plain words, never through a shell, and nothing a caller
types reaches a path, a command or a format string."""

import os

import pytest

from door_harness import (CHAT, F1, PAUSE, PRESS_ANY_KEY, PROMPT, Board, SocketCaller,
                          mail_conference, snapshot, wait_until)

# A batch file as a sysop might write it, trusting its arguments: it notes
# them, one a line, and packs by copying PACKET.msg to PACKET.KIND.
NAIVE_PACK = """#!/bin/sh
printf '%s\\n' "$@" > "$QS_RECORD/pack.txt"
cp -- "$1.msg" "$1.$2" 2>/dev/null
exit 0
"""
RECORD_SEND = """#!/bin/sh
printf '%s\\n' "$@" > "$QS_RECORD/send.txt"
"""


def batch_board(tmp_path, comspec, system="BBS", packet_dir=None):
    config = {"packet_dir": packet_dir} if packet_dir else {}
    board = Board(tmp_path, {"node": "1", "paths": "drive", "system": system, "config": config,
                             "drop": {"local_mode": 1},
                             "conferences": [mail_conference(1, directory=system + "/C01")]})
    (board.system / "SiftPack.Bat").write_text(NAIVE_PACK)
    (board.system / "SiftSend.Bat").write_text(RECORD_SEND)
    board.env.update({"COMSPEC": comspec, "QS_RECORD": str(board.record)})
    return board


def local_visit(console, run):
    console.wait_for(PROMPT)
    console.press(b"3\r")
    console.wait_for(PRESS_ANY_KEY)
    console.press(b" ")
    console.wait_for(PAUSE)
    console.press(b" ")
    return run.wait()


def recorded(board, name):
    path = board.record / name
    return path.read_text().splitlines() if path.exists() else None


# --- The packet's name --------------------------------------------------------

DECOYS = ["EVIL.msg", "EVIL.ASC", "BBS.msg", "BBS.ASC", "PACKETS.msg", "PACKETS.ASC", ".msg",
          ".ASC"]


@pytest.mark.parametrize("argument, base", [
    ("..\\EVIL", ".._EVIL"),
    ("../EVIL", ".._EVIL"),
    ("C:\\EVIL", "C__EVIL"),
    ("C:EVIL", "C_EVIL"),
    ("\\EVIL", "_EVIL"),
    ("EV IL", "EV_IL"),
    # Nothing but dots: the packet's name without its extension would name
    # the packet directory or the one above it.
    ("..", "__"),
    (".", "_"),
    ("", "_"),
])
def test_packet_name_stays_in_the_packet_directory(tmp_path, door, doors, console, comspec,
                                                  argument, base):
    board = batch_board(tmp_path, comspec)
    packets = board.system / "PACKETS"
    # Files outside with every name the packet could take there.
    for directory in [board.root, board.system, board.root.parent]:
        for name in DECOYS:
            (directory / name).write_bytes(b"kept: " + name.encode())
    before = snapshot(tmp_path)

    run = doors(door, board, ["1", argument], console=console)
    assert local_visit(console, run) == 0, board.stderr()

    # The batch files were told of a file in the packet directory only.
    pack = recorded(board, "pack.txt")
    assert pack == [str(packets / base), "ASC", "1"]
    assert recorded(board, "send.txt") == ["1", str(packets / (base + ".ASC"))]
    # Nothing outside it was made, changed or deleted; inside, the door
    # deleted what it made.
    after = snapshot(tmp_path)
    for files in (before, after):
        for name in list(files):
            if name.startswith("record") or name.endswith("screen.txt") or \
                    name.endswith("stderr.txt"):
                del files[name]
    assert after == before
    assert list(packets.iterdir()) == []


# --- Metacharacters in names reach the batch file as words --------------------

# No spaces: the board's own files name directories as single words.
SHELLY = "B;$(touch${IFS}P1)`touch${IFS}P2`'\"&|"


@pytest.mark.parametrize("packet_dir, words", [
    # Every character a shell would act on arrives as it is.
    ("PK$(touch${IFS}P3)", lambda host: ([host("PK$(touch${IFS}P3)/P"), "ASC", "1"],
                                    ["1", host("PK$(touch${IFS}P3)/P.ASC")])),
    # The argument line is cut into words at its spaces, and nothing else.
    ("PK $(touch P4)", lambda host: ([host("PK"), "$(touch", "P4)\\P", "ASC", "1"],
                                     ["1", host("PK"), "$(touch", "P4)\\P.ASC"])),
])
def test_names_with_shell_metacharacters_reach_the_batch_file_as_plain_words(
        tmp_path, door, doors, console, comspec, packet_dir, words):
    board = batch_board(tmp_path, comspec, system=SHELLY, packet_dir=SHELLY + "/" + packet_dir)
    assert os.path.isdir(board.root / SHELLY / packet_dir)
    cwd = tmp_path / "cwd"
    cwd.mkdir()

    run = doors(door, board, ["1", "P"], console=console, cwd=cwd)
    assert local_visit(console, run) == 0, board.stderr()

    def host(rel):
        return str(board.root / SHELLY / rel)

    pack, send = words(host)
    assert recorded(board, "pack.txt") == pack
    assert recorded(board, "send.txt") == send
    # No command in a name ran.
    made = [p for p in tmp_path.rglob("*") if p.name in ("P1", "P2", "P3", "P4")]
    assert made == []
    assert list(cwd.iterdir()) == []


# --- What the caller types ----------------------------------------------------

PAYLOADS = [b"\x00", b"%n%s%x%p%n", b"../../EVIL", b"..\\..\\EVIL", b"C:\\EVIL",
            b"$(touch EVIL)", b"`touch EVIL`;touch EVIL", b"'\"|&>EVIL", b"\xff\xfe\xfd\x80"]


def test_caller_input_never_reaches_a_path_a_command_or_a_format(tmp_path, door, doors, console):
    board = Board(tmp_path, {"node": "1", "paths": "drive", "drop": {"local_mode": 0},
                             "conferences": [mail_conference(1)]})
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    before = snapshot(board.root)
    caller = SocketCaller()
    run = doors(door, board, ["1", "P"], caller=caller, console=console, cwd=cwd)
    caller.wait_for(PROMPT)

    # In a chat: every line is echoed as typed, to the sysop too.
    console.press(F1)
    caller.wait_for(CHAT)
    for payload in PAYLOADS:
        caller.send(payload + b"\r")
    caller.send(b"last\r")
    caller.wait_for("last")
    # The sysop's screen is redrawn a little after the caller's echo.
    wait_until(lambda: console.shows("%n%s%x%p%n") and console.shows("`touch EVIL`;touch EVIL"),
               "the payloads on the sysop's screen")
    console.press(b"\x1b")
    caller.wait_for("Ending Chat.")

    # At the compression prompt: each answer is no number, so it is asked
    # again.
    prompts = caller.count("NONE")
    for payload in PAYLOADS:
        caller.send(payload + b"\r")
        prompts += 1
        wait_until(lambda: caller.count("NONE") >= prompts, "the prompt again")
    caller.send(b"3\r")
    caller.wait_for(PRESS_ANY_KEY)
    caller.send(b"%n")
    caller.wait_for(PAUSE)
    # Only Enter or a space end the pause.
    for payload in PAYLOADS:
        caller.send(payload.replace(b" ", b"").replace(b"\r", b""))
    caller.send(b" ")
    assert run.wait() == 0, board.stderr()

    assert "Runtime error" not in board.stderr()
    assert board.drop()["carrier_lost"] == 0
    assert board.calls() == [r"/C C:\BBS\SiftPack.Bat C:\BBS\PACKETS\P ASC 1",
                             r"/C C:\BBS\SiftSend.Bat 1 C:\BBS\PACKETS\P.ASC"]
    assert snapshot(board.root) == before
    assert [p for p in tmp_path.rglob("*EVIL*")] == []
    assert list(cwd.iterdir()) == []


# --- Links and modes of the files the door writes -----------------------------

RUNTIME_ERROR_5 = "Runtime error 5 at "


def planted_board(tmp_path, capture):
    return Board(tmp_path, {"node": "1", "paths": "drive",
                            "drop": {"local_mode": 1, "capture_on": 1 if capture else 0},
                            "conferences": [mail_conference(1)]})


# Someone who may write the packet or the drop directory puts a link where
# the door will write; the door refuses to write through it (DOS error 5) or
# never opens that name at all.
@pytest.mark.parametrize("name, capture, victim_exists, refused", [
    ("BBS/PACKETS/P.msg", False, True, True),
    ("BBS/PACKETS/P.msg", False, False, True),
    ("BBS/SXCAP1.CAP", True, True, True),
    ("BBS/SXCAP1.CAP", True, False, True),
    ("BBS/SXTMP1.$$$", False, True, False),
])
def test_no_file_the_door_writes_goes_through_a_planted_link(
        tmp_path, door, doors, console, name, capture, victim_exists, refused):
    board = planted_board(tmp_path, capture)
    victim = tmp_path / "victim.txt"
    if victim_exists:
        victim.write_bytes(b"the victim's own bytes\n")
    (board.root / name).symlink_to(victim)

    run = doors(door, board, ["1", "P", "y"], console=console)
    if refused:
        assert run.wait() == 5, board.stderr()
        assert RUNTIME_ERROR_5 in board.stderr()
    else:
        console.wait_for(PROMPT)
        console.press(b"\x1bs\x1bh")  # Alt-S, then Alt-H: the drop file is written back
        assert run.wait() == 0, board.stderr()
        assert board.drop()["flag_s"] == 1
    if victim_exists:
        assert victim.read_bytes() == b"the victim's own bytes\n"
    else:
        assert not victim.exists()
    assert (board.root / name).is_symlink()
    assert board.drop_path().is_file() and not board.drop_path().is_symlink()


def test_the_packet_and_the_capture_file_are_for_the_doors_user_alone(
        tmp_path, door, doors, console):
    board = planted_board(tmp_path, capture=True)
    packet = board.system / "PACKETS" / "P.msg"
    capture = board.system / "SXCAP1.CAP"
    # Whatever the board's umask, private mail is not for other users.
    run = doors(door, board, ["1", "P", "y"], console=console, env={"QS_HOLD": "1"},
                preexec=lambda: os.umask(0))
    console.wait_for(PROMPT)
    console.press(b"3\r")
    wait_until(board.batch_started, "the packing batch file")
    # A door killed outright leaves its packet behind, still private.
    run.process.kill()
    run.wait()
    for path in (packet, capture):
        assert path.stat().st_mode & 0o777 == 0o600, path
    assert b"Subject : Note" in packet.read_bytes()
