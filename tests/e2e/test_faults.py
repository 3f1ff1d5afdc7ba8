"""Faults end to end: the caller's carrier lost and the board's hang-up
signals at each phase of a visit, a full disk under the packet, the capture
file and the drop file, and host files that are missing, unreadable or cut
short. Each ends the way the door promises: the drop file written back whole
when the caller is lost, the sysop's terminal given back, nothing cut."""

import contextlib
import errno
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile

import pytest

from conftest import OpenHold
from door_harness import (CHAT, F1, PAUSE, PRESS_ANY_KEY, PROMPT, TIME_LEFT_SECS, Board,
                          SocketCaller, boardgen, mail_conference, wait_until)

# Bytes of the drop file the door may change on a lost carrier: the time
# left, ChatEntered, CarrierLost and PagedSysop.
LOST_CARRIER_FIELDS = {368, 369, 370, 371, 737, 740, 760}
TIME_LEFT_FIELD = {368, 369, 370, 371}
RUNTIME_ERROR = re.compile(r"Runtime error (\d+) at [0-9A-F]{4}:[0-9A-F]{4}\.")


def description(conferences=None, drop=None, config=None, local=False, extra=None):
    return {"node": "1", "paths": "drive",
            "conferences": conferences if conferences is not None else [mail_conference(1)],
            "drop": dict({"local_mode": 1 if local else 0, "time_left_secs": TIME_LEFT_SECS},
                         **(drop or {})),
            "config": config or {}, **(extra or {})}


# A scan of some seconds: 255 conferences (all the numbers the door tells
# apart) share one message base of 1,000 messages.
LONG_SCAN = {"nfo_extra": ["Conf %d Again%d" % (n, n) for n in range(2, 256)],
             "confcfg_extra": ["CONFERENCE %d x C:\\BBS\\C01" % n for n in range(2, 256)]}


def long_scan():
    return description([mail_conference(1, messages=1000, lines=5)], extra=LONG_SCAN)


def pointers(board):
    """The caller's last-read pointer in conference 1."""
    return [u["last_read"] for u in boardgen.read_user_records(board.root / "BBS/C01/Users.Cnf")]


def users_sizes(board):
    return {path: path.stat().st_size for path in board.root.rglob("Users.Cnf")}


def assert_drop_written_back(board, before, status, chat=False):
    """The lost caller's drop file: whole, CarrierLost set, the time left
    counted down, nothing else changed, no temporary file beside it."""
    assert status == 0, board.stderr()
    after = board.drop_path().read_bytes()
    assert len(after) == len(before) == boardgen.DROP_SIZE
    drop = board.drop()
    assert drop["carrier_lost"] == 1
    assert TIME_LEFT_SECS - 120 < drop["time_left_secs"] <= TIME_LEFT_SECS
    assert drop["chat_entered"] == (1 if chat else 0)
    changed = {i for i in range(len(after)) if after[i] != before[i]}
    assert changed <= LOST_CARRIER_FIELDS, changed
    assert sorted(p.name for p in board.drop_dir.iterdir() if p.name.endswith(".$$$")) == []
    assert "Runtime error" not in board.stderr()


def hold(phase):
    """The recording interpreter holds the packing step for the batch phase."""
    return {"QS_HOLD": "1"} if phase == "batch file" else {}


def reach(phase, board, caller, console, modes):
    """Takes a remote caller's visit to the phase; returns once it is there.
    On the way, checks that the door has the sysop's terminal in its own
    modes (modes: the terminal's before the door)."""
    if phase == "scan":
        caller.wait_for("Sifting Conference")
        assert console.modes() != modes, "the door never took the sysop's terminal"
        return
    caller.wait_for(PROMPT)
    assert console.modes() != modes, "the door never took the sysop's terminal"
    if phase == "chat":
        console.press(F1)
        caller.wait_for(CHAT)
        caller.send(b"hello")
        caller.wait_for("hello")
        return
    caller.send(b"3\r")
    if phase == "batch file":
        wait_until(board.batch_started, "the packing batch file")
        return
    caller.wait_for(PRESS_ANY_KEY)
    caller.send(b"k")
    caller.wait_for(PAUSE)


# --- The caller's carrier drops ----------------------------------------------
# (At the prompt, during the scan and in a chat: tests/e2e/test_remote_door.py.)


@pytest.mark.parametrize("phase", ["before the banner", "batch file", "final pause"])
def test_carrier_lost_writes_the_drop_file_back(tmp_path, door, doors, console, phase):
    board = Board(tmp_path, description())
    before = board.drop_path().read_bytes()
    sizes = users_sizes(board)
    modes = console.modes()
    caller = SocketCaller()
    if phase == "before the banner":
        caller.hang_up()
    run = doors(door, board, ["1", "P", "y"], env=hold(phase), caller=caller,
                console=console)
    if phase != "before the banner":
        reach(phase, board, caller, console, modes)
        caller.hang_up()
        if phase == "batch file":
            board.release_batch()
    status = run.wait()

    assert_drop_written_back(board, before, status)
    assert console.modes() == modes
    assert users_sizes(board) == sizes
    # The pointer moves only once the packet has been sent.
    assert pointers(board) == ([2] if phase == "final pause" else [0])
    # A caller lost while packing is not sent anything.
    expected_batches = {"before the banner": 0, "batch file": 1, "final pause": 2}[phase]
    assert len(board.calls()) == expected_batches


# --- The pointers move once the caller has the packet -------------------------
# (A lost carrier and the board's signals at each phase: above and below; the
# time used up: test_local_door.py.)


@pytest.mark.parametrize("end", ["Alt-H at the prompt", "Alt-X at the download key",
                                 "carrier lost while sending", "killed while packing",
                                 "sent"])
def test_pointers_move_only_once_the_packet_has_been_sent(tmp_path, door, doors, console, end):
    remote = end in ("carrier lost while sending", "sent")
    env = {"QS_HOLD_SEND": "1"} if end == "carrier lost while sending" else \
        {"QS_HOLD": "1"} if end == "killed while packing" else {}
    board = Board(tmp_path, description(local=not remote))
    caller = SocketCaller() if remote else None
    screen = caller or console
    keys = caller.send if remote else console.press
    run = doors(door, board, ["1", "P", "y"], env=env, caller=caller, console=console)
    screen.wait_for(PROMPT)
    if end == "Alt-H at the prompt":
        console.press(b"\x1bh")
    else:
        keys(b"3\r")
        if end == "killed while packing":
            wait_until(board.batch_started, "the packing batch file")
            run.process.kill()
            board.release_batch()
        else:
            screen.wait_for(PRESS_ANY_KEY)
            if end == "Alt-X at the download key":
                console.press(b"\x1bx")
            else:
                keys(b"k")
                if end == "carrier lost while sending":
                    wait_until(board.batch_started, "the sending batch file")
                    caller.hang_up()
                    board.release_batch()
                else:
                    screen.wait_for(PAUSE)
                    keys(b" ")
    status = run.wait()

    assert status == (-signal.SIGKILL if end == "killed while packing" else 0), board.stderr()
    assert pointers(board) == ([2] if end == "sent" else [0])
    if end == "carrier lost while sending":
        assert board.drop()["carrier_lost"] == 1
        assert not caller.shows("Thank you")


# One Users.Cnf reached through two conference entries: the pointer waits
# for the delivery, so the second scan starts from the one kept by the first
# and the packet holds each message once, as it did when the first scan's
# pointer was stored at once.
@pytest.mark.parametrize("listing", [
    {"nfo_extra": ["Conf 2 Again"], "confcfg_extra": ["CONFERENCE 2 x C:\\BBS\\C01"]},
    {"nfo_extra": ["Conf 2 Again"], "confcfg_extra": ["CONFERENCE 2 x c:\\bbs\\\\c01"]},
    {"nfo_extra": ["Conf 1 Twice"]},
], ids=["two CONFERENCE lines", "another letter case", "a number listed twice"])
def test_mail_listed_twice_is_sent_once(tmp_path, door, doors, listing):
    board = Board(tmp_path, description(extra=listing))
    caller = SocketCaller()
    run = doors(door, board, ["1", "P", "y"], env={"QS_ROOT": str(board.root)}, caller=caller)
    caller.download_with_zip()
    assert run.wait() == 0, board.stderr()

    packet = (board.record / "packet.msg").read_bytes()
    assert packet.count(b"Subject : Note 0") == 1 and packet.count(b"Subject : Note 1") == 1
    assert caller.count("Found Some Mail!") == 1
    assert caller.count("Sifting Conference") - 1 == caller.count("No Mail Found!")
    assert pointers(board) == [2]


# A pointer the board moved while the door was sending (the caller read mail
# on another node meanwhile) is the board's: the door stores nothing over it
# and says so on the sysop's log.
def test_a_pointer_the_board_raised_during_the_visit_stays_the_boards(tmp_path, door, doors):
    board = Board(tmp_path, description([mail_conference(1, messages=3)]))
    users = board.root / "BBS/C01/Users.Cnf"
    caller = SocketCaller()
    run = doors(door, board, ["1", "P", "y"], env={"QS_HOLD_SEND": "1"}, caller=caller)
    caller.wait_for(PROMPT)
    caller.send(b"3\r")
    caller.wait_for(PRESS_ANY_KEY)
    caller.send(b"k")
    wait_until(board.batch_started, "the sending batch file")
    record = bytearray(users.read_bytes())
    record[157:161] = (2).to_bytes(4, "little")  # Jane read two messages on node 2
    users.write_bytes(bytes(record))
    board.release_batch()
    caller.wait_for(PAUSE)
    caller.send(b" ")
    assert run.wait() == 0, board.stderr()

    assert pointers(board) == [2]
    assert "last-read pointer left as the board set it" in board.stderr()
    assert "went from 0 to 2 during the visit; the door's 3 is not stored" in board.stderr()


# --- The board's hang-up signals ---------------------------------------------
# (At the prompt: tests/e2e/test_remote_door.py.)


@pytest.mark.parametrize("signo", [signal.SIGHUP, signal.SIGTERM])
@pytest.mark.parametrize("phase", ["scan", "batch file", "chat", "final pause"])
def test_hang_up_signal_loses_a_remote_caller(tmp_path, door, doors, console, build_dir, phase,
                                              signo):
    board = Board(tmp_path, long_scan() if phase == "scan" else description())
    before = board.drop_path().read_bytes()
    sizes = users_sizes(board)
    modes = console.modes()
    caller = SocketCaller()
    env = hold(phase)
    if phase == "scan":
        # The door is held in the middle of the first conference's scan,
        # at the open of its 500th message text, while the signal comes.
        held = OpenHold(build_dir, tmp_path, "/C01/Msgbase/00000500.Msg")
        env.update(held.env())
    run = doors(door, board, ["1", "P", "y"], env=env, caller=caller, console=console)
    if phase == "scan":
        held.wait_reached(alive=run.alive)
    reach(phase, board, caller, console, modes)
    os.kill(run.pid, signo)
    if phase == "scan":
        held.release()
        held.close()
    if phase == "batch file":
        # The door waits for its batch file and notices once it has ended.
        assert run.alive()
        board.release_batch()
    status = run.wait()

    assert_drop_written_back(board, before, status, chat=phase == "chat")
    assert console.modes() == modes
    assert users_sizes(board) == sizes
    assert pointers(board) == ([2] if phase == "final pause" else [0])
    if phase == "scan":
        # The scan does not poll, but it looks at the carrier between
        # messages: the visit ended there, not at the prompt after the scan.
        assert not caller.shows(PROMPT) and PROMPT not in board.screen_dump()


def local_description():
    return description(local=True, drop={"capture_on": 1},
                       conferences=[mail_conference(1), mail_conference(2)])


@pytest.mark.parametrize("signo", [signal.SIGHUP, signal.SIGTERM])
@pytest.mark.parametrize("phase", ["batch file", "final pause"])
def test_hang_up_signal_ends_a_local_visit_through_the_exit_procedures(
        tmp_path, door, doors, console, phase, signo):
    board = Board(tmp_path, local_description())
    drop_before = board.drop_path().read_bytes()
    os.utime(board.drop_path(), (0, 0))
    capture = board.system / "SXCAP1.CAP"
    modes = console.modes()
    run = doors(door, board, ["1", "P", "y"], env=dict(hold(phase), QS_ROOT=str(board.root)),
                console=console)
    console.wait_for(PROMPT)
    assert console.modes() != modes, "the door never took the sysop's terminal"
    console.press(b"3\r")
    if phase == "batch file":
        wait_until(board.batch_started, "the packing batch file")
    else:
        console.wait_for(PRESS_ANY_KEY)
        console.press(b" ")
        console.wait_for(PAUSE)
    os.kill(run.pid, signo)
    if phase == "batch file":
        board.release_batch()
    status = run.wait()

    # No caller to hang up: the signal ends the program through its exit
    # procedures, with the shell's status for a signal.
    assert status == 128 + signo, board.stderr()
    assert console.modes() == modes
    # The capture file was still in its buffer; the exit procedure wrote it.
    captured = capture.read_bytes()
    assert b"Sifting Conference" in captured and b"Choose Compression Method" in captured
    # The drop file is written back, as on the door's early exits: the time
    # left counted down and nothing else changed.
    assert board.drop_path().stat().st_mtime > 0, "the drop file was not written back"
    drop_after = board.drop_path().read_bytes()
    assert {i for i in range(len(drop_after)) if drop_after[i] != drop_before[i]} <= \
        TIME_LEFT_FIELD
    assert TIME_LEFT_SECS - 120 < board.drop()["time_left_secs"] <= TIME_LEFT_SECS
    # The packet was complete before the batch file started (its copy is
    # whole), and the exit procedures took it away with the caller's mail.
    packet = board.record / "packet.msg"
    assert packet.read_bytes().count(b"Subject : Note") == 4
    assert packet.read_bytes().endswith(b"\r\n\r\n\r\n")
    assert list((board.system / "PACKETS").iterdir()) == []
    assert "dropped" not in board.stderr() and "Runtime error" not in board.stderr()
    assert "Thank you for using" in board.screen_dump() or phase == "batch file"


# --- A full disk --------------------------------------------------------------


@contextlib.contextmanager
def small_disk(directory, size="64k"):
    """A tmpfs of the given size mounted on directory (its files copied in)."""
    directory = pathlib.Path(directory)
    saved = {p.name: p.read_bytes() for p in directory.iterdir() if p.is_file()}
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs",
                             str(directory)], capture_output=True, text=True)
    if result.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: " + result.stderr.strip())
    try:
        for name, data in saved.items():
            (directory / name).write_bytes(data)
        yield directory
    finally:
        subprocess.run(["umount", "-l", str(directory)], check=True)


def fill(directory):
    """Fills the disk under directory to the last byte."""
    with open(directory / "FILLER", "wb", buffering=0) as f:
        chunk = b"\0" * 4096
        while True:
            try:
                f.write(chunk)
            except OSError as error:
                assert error.errno == errno.ENOSPC
                break
        for size in (1024, 256, 64, 16, 1):
            while True:
                try:
                    f.write(b"\0" * size)
                except OSError:
                    break


def press_quietly(console, keys):
    """Types keys on the console; False once the door has let go of it."""
    try:
        console.press(keys)
        return True
    except OSError:
        return False


def answer_local_prompts(console, run, answered=()):
    """Takes a local visit through the prompts until the door ends."""
    done = set(answered)
    while run.alive():
        for text, keys in [(PROMPT, b"3\r"), (PRESS_ANY_KEY, b" "), (PAUSE, b" ")]:
            if text not in done and console.shows(text):
                done.add(text)
                console.press(keys)
        try:
            wait_until(lambda: not run.alive() or any(
                t not in done and console.shows(t) for t in (PROMPT, PRESS_ANY_KEY, PAUSE)),
                "a prompt or the end")
        except AssertionError as error:
            raise AssertionError("%s; answered %s; the console shows:\n%s"
                                 % (error, sorted(done), console.dump())) from None
    return run.wait()


def test_full_packet_disk_stops_the_pointers_from_the_conference_that_failed(
        tmp_path, door, doors, console):
    # The list runs backwards: FIRST is scanned first and fits, BIG fills the
    # disk, LATE comes after it.
    conferences = [mail_conference(3, messages=1, name="LATE", directory="BBS/LATE"),
                   mail_conference(2, messages=30, lines=30, name="BIG", directory="BBS/BIG"),
                   mail_conference(1, messages=10, lines=30, name="FIRST", directory="BBS/FIRST")]
    board = Board(tmp_path, description(conferences, local=True))
    with small_disk(board.system / "PACKETS"):
        run = doors(door, board, ["1", "P", "y"], console=console)
        status = answer_local_prompts(console, run)

    assert status == 0, board.stderr()
    assert "Runtime error" not in board.stderr()

    def last_read(name):
        return boardgen.read_user_records(board.root / "BBS" / name / "Users.Cnf")[0]["last_read"]

    assert (last_read("FIRST"), last_read("BIG"), last_read("LATE")) == (10, 0, 0)
    # The caller is told nothing of it, as of any failed packet write.
    assert console.shows("[BIG] ... Found Some Mail!")
    assert len(board.calls()) == 2


@pytest.mark.parametrize("when", ["while the door runs", "at the end"])
def test_full_capture_disk_is_a_run_time_error(tmp_path, door, doors, console, when):
    board = Board(tmp_path, description(local=True, drop={"capture_on": 1},
                                        config={"capture_dir": "BBS/CAPTURE"}))
    modes = console.modes()
    with small_disk(board.root / "BBS/CAPTURE") as disk:
        fill(disk)
        run = doors(door, board, ["1", "P", "y"], console=console)
        console.wait_for(PROMPT)
        if when == "at the end":
            # Everything fits the file's buffer until the end closes it.
            status = answer_local_prompts(console, run)
        else:
            console.press(F1)
            console.wait_for(CHAT)
            # The chat's echo fills the capture file's buffer; writing it out
            # fails, which ends the door.
            wait_until(lambda: not run.alive() or not press_quietly(
                console, b"words for the capture file " * 20), "the failed capture write")
            status = run.wait()
            assert not console.shows("Ending Chat.") and not console.shows("Thank you"), \
                "the run went on past the failed write"

    assert status == 101, board.stderr()
    assert RUNTIME_ERROR.search(board.stderr()).group(1) == "101"
    assert console.modes() == modes


@pytest.mark.parametrize("how", ["Alt-H", "carrier lost"])
def test_full_drop_disk_takes_the_new_record_in_place(tmp_path, door, doors, console, how):
    local = how == "Alt-H"
    board = Board(tmp_path, description(local=local, config={"drop_dir": "BBS/DROP"}))
    before = board.drop_path().read_bytes()
    caller = None if local else SocketCaller()
    with small_disk(board.drop_dir) as disk:
        fill(disk)
        run = doors(door, board, ["1", "P", "y"], console=console, caller=caller)
        if local:
            console.wait_for(PROMPT)
            console.press(b"\x1bs\x1bh")  # Alt-S: a flag the record hands back, then Alt-H
        else:
            caller.wait_for(PROMPT)
            caller.hang_up()
        status = run.wait()
        after = board.drop_path().read_bytes()
        drop = board.drop()
        names = sorted(p.name for p in disk.iterdir())

    # The record goes over the old one where it is, which needs no room.
    assert status == 0, board.stderr()
    assert "Runtime error" not in board.stderr()
    assert len(after) == len(before)
    assert (drop["carrier_lost"], drop["flag_s"]) == ((0, 1) if local else (1, 0))
    assert TIME_LEFT_SECS - 120 < drop["time_left_secs"] <= TIME_LEFT_SECS
    assert names == ["FILLER", "SXDOOR.1"]


def test_drop_file_is_written_back_in_a_directory_the_door_cannot_write(
        tmp_path, door, doors, console):
    prefix = as_nobody()
    if prefix is None:
        pytest.skip("needs root to run the door as another user (setpriv)")
    base = pathlib.Path(tempfile.mkdtemp(prefix="qsf"))
    try:
        board = Board(base, description(local=True, config={"drop_dir": "DROP"}))
        for path in [base, *base.rglob("*")]:
            path.chmod(0o777 if path.is_dir() else 0o755 if path.name.endswith(".sh") else 0o666)
        os.chmod(console.path, 0o666)
        # The board's drop directory is its own; the drop file is the door's
        # user's, for it alone.
        board.drop_dir.chmod(0o755)
        os.chown(board.drop_path(), 65534, 65534)
        board.drop_path().chmod(0o600)
        inode = board.drop_path().stat().st_ino
        run = doors(door, board, ["1", "P", "y"], console=console, user_command=prefix)
        console.wait_for(PROMPT)
        console.press(b"\x1bs\x1bh")  # Alt-S: a flag the record hands back, then Alt-H
        status = run.wait()

        assert status == 0, board.stderr()
        assert "Runtime error" not in board.stderr()
        assert board.drop()["flag_s"] == 1
        after = board.drop_path().stat()
        assert (after.st_ino, after.st_uid, after.st_mode & 0o7777) == (inode, 65534, 0o600)
        assert sorted(p.name for p in board.drop_dir.iterdir()) == ["SXDOOR.1"]
    finally:
        shutil.rmtree(base, ignore_errors=True)


# --- Host files missing, unreadable or cut short ------------------------------
# (A missing CONFIG, SXDOOR, Users.Cnf or conference directory:
# tests/e2e/test_local_door.py.)


def cut(rel, size):
    def spoil(root):
        path = root / rel
        path.write_bytes(path.read_bytes()[:size])
    return spoil


def grow(rel, extra):
    def spoil(root):
        with open(root / rel, "ab") as f:
            f.write(extra)
    return spoil


def remove(rel):
    return lambda root: os.remove(root / rel)


def deny(rel):
    return lambda root: os.chmod(root / rel, 0)


def fifo(rel):
    def spoil(root):
        path = root / rel
        if path.exists():
            path.unlink()
        os.mkfifo(path)
    return spoil


def zero(rel):
    def spoil(root):
        path = root / rel
        path.unlink()
        path.symlink_to("/dev/zero")
    return spoil


def last_read_is(value):
    def check(board, console):
        users = boardgen.read_user_records(board.root / "BBS/C01/Users.Cnf")
        assert users[0]["last_read"] == value
    return check


def packet_holds(*subjects):
    def check(board, console):
        packet = (board.record / "packet.msg").read_bytes()
        assert re.findall(rb"Subject : (Note \d)", packet) == [s.encode() for s in subjects]
    return check


def shows(text, present=True):
    def check(board, console):
        assert console.shows(text) == present, console.dump()
    return check


def notes(*parts, present=True):
    """The sysop's log has a line holding each of parts, in order."""
    def check(board, console):
        pattern = re.compile("^quicksift: .*" + ".*".join(re.escape(p) for p in parts),
                             re.MULTILINE)
        assert bool(pattern.search(board.stderr())) == present, board.stderr()
    return check


def link_to_outside(rel):
    def spoil(root):
        path = root / rel
        if path.exists():
            path.unlink()
        (root / "outside.txt").write_bytes(b"not the door's\r\n")
        path.symlink_to(root / "outside.txt")
    return spoil


def outside_untouched(board, console):
    assert (board.root / "outside.txt").read_bytes() == b"not the door's\r\n"


def users_unchanged(board, console):
    assert (board.root / "BBS/C01/Users.Cnf").read_bytes() == board.users_before


C01 = "BBS/C01"
MSGBASE = C01 + "/Msgbase"
HOST_FILES = [
    # name, spoil, needs another user than root, status, checks
    ("CONFIG short", cut("BBS/CONFIG.1", 9999), False, 100, []),
    ("CONFIG empty", cut("BBS/CONFIG.1", 0), False, 100, []),
    ("CONFIG unreadable", deny("BBS/CONFIG.1"), True, 5, []),
    ("SXDOOR short", cut("BBS/SXDOOR.1", 1452), False, 100, []),
    ("SXDOOR unreadable", deny("BBS/SXDOOR.1"), True, 5, []),
    ("Nfo missing", remove("BBS/ACCESS/A.Nfo"), False, 2, []),
    ("Nfo unreadable", deny("BBS/ACCESS/A.Nfo"), True, 5, []),
    ("Nfo empty", cut("BBS/ACCESS/A.Nfo", 0), False, 0, [shows("Sifting", False)]),
    ("ConfCfg missing", remove("BBS/ConfCfg.1"), False, 2, []),
    ("ConfCfg unreadable", deny("BBS/ConfCfg.1"), True, 5, []),
    ("ConfCfg empty", cut("BBS/ConfCfg.1", 0), False, 0, [shows("Sifting", False)]),
    ("Users.Cnf unreadable", deny(C01 + "/Users.Cnf"), True, 5, []),
    # The caller's own record cut short is no record: the conference is
    # passed over and its file left as it was.
    ("Users.Cnf partial record", cut(C01 + "/Users.Cnf", 300), False, 0,
     [shows("Sifting", False), users_unchanged]),
    ("Confdata missing", remove(C01 + "/Confdata.1"), False, 2, []),
    ("Confdata unreadable", deny(C01 + "/Confdata.1"), True, 5, []),
    ("Confdata empty", cut(C01 + "/Confdata.1", 0), False, 0,
     [shows("Found Some Mail", False), last_read_is(0)]),
    # No message base to read: no mail, and the pointer stays for later.
    # A base that never had a message may have no header file; one that
    # cannot be read is the sysop's to know of.
    ("Headers.Dat missing", remove(MSGBASE + "/Headers.Dat"), False, 0,
     [shows("[Conf01] ... No Mail Found!"), last_read_is(0),
      notes("no mail read", present=False)]),
    ("Headers.Dat unreadable", deny(MSGBASE + "/Headers.Dat"), True, 0,
     [shows("[Conf01] ... No Mail Found!"), last_read_is(0),
      notes("no mail read in conference Conf01: ", "Headers.Dat -> ", ": may not be read")]),
    # A partial last record is no message.
    ("Headers.Dat partial record", grow(MSGBASE + "/Headers.Dat", b"\x05Ghost" * 12), False, 0,
     [packet_holds("Note 0", "Note 1"), last_read_is(2)]),
    # A text that cannot be opened gives no entry; its number still counts.
    ("message text missing", remove(MSGBASE + "/00000001.Msg"), False, 0,
     [packet_holds("Note 1"), last_read_is(2)]),
    ("message text unreadable", deny(MSGBASE + "/00000001.Msg"), True, 0,
     [packet_holds("Note 1"), last_read_is(2)]),
    ("capture file unreadable", deny("BBS/SXCAP1.CAP"), True, 5,
     [notes("SXCAP1.CAP -> ", ": may not be read")]),
    # Links planted where the door writes are refused, and the log says so.
    ("capture file a symbolic link", link_to_outside("BBS/SXCAP1.CAP"), False, 5,
     [notes("SXCAP1.CAP -> ", ": is a symbolic link, which the door does not write through"),
      outside_untouched]),
    ("packet a symbolic link", link_to_outside("BBS/PACKETS/P.msg"), False, 5,
     [notes("P.msg -> ", ": is a symbolic link, which the door does not write through"),
      outside_untouched]),
    ("packet directory missing", lambda root: shutil.rmtree(root / "BBS/PACKETS"), False, 3,
     [notes("P.msg -> ", ": no directory ", "/BBS/PACKETS")]),
    # What is not a regular file is no board file: refused at once, never
    # waited on or read for ever. A message text refused is a missing one.
    ("CONFIG a FIFO", fifo("BBS/CONFIG.1"), False, 5, []),
    ("SXDOOR a FIFO", fifo("BBS/SXDOOR.1"), False, 5, []),
    ("Nfo a FIFO", fifo("BBS/ACCESS/A.Nfo"), False, 5, []),
    ("Nfo /dev/zero", zero("BBS/ACCESS/A.Nfo"), False, 5, []),
    ("ConfCfg a FIFO", fifo("BBS/ConfCfg.1"), False, 5, []),
    ("Confdata a FIFO", fifo(C01 + "/Confdata.1"), False, 5, []),
    ("Confdata /dev/zero", zero(C01 + "/Confdata.1"), False, 5, []),
    ("Headers.Dat a FIFO", fifo(MSGBASE + "/Headers.Dat"), False, 0,
     [shows("[Conf01] ... No Mail Found!"), last_read_is(0),
      notes("no mail read in conference Conf01: ", ": is not a regular file")]),
    ("message text a FIFO", fifo(MSGBASE + "/00000001.Msg"), False, 0,
     [packet_holds("Note 1"), last_read_is(2)]),
    ("message text /dev/zero", zero(MSGBASE + "/00000001.Msg"), False, 0,
     [packet_holds("Note 1"), last_read_is(2)]),
    ("packet a FIFO", fifo("BBS/PACKETS/P.msg"), False, 5, [shows("Sifting", False)]),
]


def as_nobody():
    """The command prefix that runs the door as user nobody, or None."""
    setpriv = shutil.which("setpriv")
    if setpriv is None or os.geteuid() != 0:
        return None
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]


@pytest.mark.parametrize("name, spoil, needs_nobody, status, checks", HOST_FILES,
                         ids=[row[0] for row in HOST_FILES])
def test_host_file_faults(door, doors, console, name, spoil, needs_nobody, status, checks):
    prefix = None
    if needs_nobody:
        prefix = as_nobody()
        if prefix is None:
            pytest.skip("permission denied needs root to run the door as another user "
                        "(setpriv); root itself reads any file")
    # A directory every user may enter: pytest's own is root's alone.
    base = pathlib.Path(tempfile.mkdtemp(prefix="qsf"))
    try:
        drop = {"capture_on": 1} if name.startswith("capture") else {}
        board = Board(base, description(local=True, drop=drop))
        if drop:
            (board.system / "SXCAP1.CAP").write_bytes(b"earlier\r\n")
        for path in [base, *base.rglob("*")]:
            path.chmod(0o777 if path.is_dir() else 0o755 if path.name.endswith(".sh") else 0o666)
        if prefix is not None:
            os.chmod(console.path, 0o666)  # the sysop's terminal, for the other user
        spoil(board.root)
        board.users_before = (board.root / C01 / "Users.Cnf").read_bytes()
        run = doors(door, board, ["1", "P", "y"], console=console,
                    env={"QS_ROOT": str(board.root)}, user_command=prefix)
        if status == 0:
            got = answer_local_prompts(console, run)
        else:
            got = run.wait()
        assert got == status, board.stderr()
        error = RUNTIME_ERROR.search(board.stderr())
        if status == 0:
            assert error is None, board.stderr()
            assert console.shows("Thank you for using QuickSift!")
        else:
            assert error and int(error.group(1)) == status, board.stderr()
            assert not console.shows("Thank you for using")
        for check in checks:
            check(board, console)
    finally:
        shutil.rmtree(base, ignore_errors=True)
