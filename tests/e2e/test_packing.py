"""Packing and sending end to end, as a sysop trying the door locally sees
it: the door in a pty (the console is the terminal), COMSPEC naming the real
quicksift-cmd, the example batch files in the board's directory, and
QUICKSIFT_DOWNLOADS collecting what would have been sent."""

import importlib.util
import os
import pathlib
import random
import select
import shutil
import signal
import socket
import subprocess
import time
import zipfile

import pytest

from conftest import HANG_SECONDS, free_port
from door_harness import SysopConsole
from telnet_client import TelnetClient

SOURCE_DIR = pathlib.Path(
    os.environ.get("QS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE_DIR / "examples"

_spec = importlib.util.spec_from_file_location("boardgen", SOURCE_DIR / "tools" / "boardgen.py")
boardgen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(boardgen)

BOARD = {
    "node": "1",
    "paths": "drive",
    "drive": "C",
    "system": "BBS",
    "config": {"com_port_number": 2},
    "drop": {"user_name": "Jane Doe", "local_mode": 1, "graphics": "ANS"},
    "conferences": [
        {"number": 0, "name": "Main", "dir": "BBS/CONF/MAIN",
         "users": [{"name": "JANE DOE", "scan": 1, "last_read": 1}],
         "messages": [
             {"to": "All", "from": "Sysop", "subject": "Welcome", "posted": "01-05-96 09:00",
              "text": ["Welcome to the board."]},
             {"to": "Jane Doe", "from": "Sysop", "subject": "Your account",
              "posted": "01-06-96 10:30", "status": "*",
              "text": ["Hi Jane,", "", "your account is set up."]},
             {"to": "All", "from": "Bob Smith", "subject": "For sale: modem",
              "posted": "01-07-96 18:12", "text": ["A 14400 modem, barely used."]},
         ]},
    ],
}

# The packing batch file the board gets: it keeps a copy of the plain packet
# for the test to compare with, then hands over to the example batch file.
SPY_PACK = """#!/bin/sh
cp -- "$1.msg" "$QS_TEST_SPY" || exit 1
exec /bin/sh "$QS_TEST_EXAMPLES/SiftPack.Bat" "$@"
"""

# The board's directory and packet directory on the host.
SYSTEM_DIR = ("BBS",)
PACKET_DIR = ("BBS", "PACKETS")


class Board:
    def __init__(self, root, comspec, build_dir, batch_files=True, description=BOARD):
        self.root = root
        self.env = boardgen.build_board(description, str(root / "board"))
        self.board = root / "board"
        self.downloads = root / "downloads"
        self.downloads.mkdir()
        self.spy = root / "packet-as-packed.msg"
        self.stderr = root / "stderr.txt"
        self.door = str(build_dir / "bin" / "quicksift")
        system = self.board.joinpath(*SYSTEM_DIR)
        if batch_files:
            (system / "SiftPack.Bat").write_text(SPY_PACK)
            shutil.copy(EXAMPLES / "SiftSend.Bat", system / "SiftSend.Bat")
        self.env.update({
            "COMSPEC": comspec,
            "QUICKSIFT_CONSOLE": "tty",
            "QUICKSIFT_DOWNLOADS": str(self.downloads),
            "QUICKSIFT_LOG": str(root),
            "QS_TEST_SPY": str(self.spy),
            "QS_TEST_EXAMPLES": str(EXAMPLES),
        })

    def packet_dir(self):
        return self.board.joinpath(*PACKET_DIR)

    def last_read(self):
        users = boardgen.read_user_records(str(self.board / "BBS/CONF/MAIN/Users.Cnf"))
        return users[0]["last_read"]

    def run(self, pty_screen, choice):
        """One visit: choose choice, start the download, answer the pause.
        The door's standard error goes to a file, as a board's log."""
        run = pty_screen(["/bin/sh", "-c", 'exec "$0" 1 SAMPLE y 2>"$QS_TEST_STDERR"', self.door],
                         env=dict(self.env, QS_TEST_STDERR=str(self.stderr)))
        run.wait_for("NONE >:")
        run.send(choice + "\r")
        run.wait_for("Press any key to start downloading")
        run.send(" ")
        run.wait_for("Thank you for using")
        run.send(" ")
        status = run.wait_exit()
        return run, status


def unpack(kind, path):
    if kind == "ZIP":
        with zipfile.ZipFile(path) as archive:
            assert archive.namelist() == ["SAMPLE.msg"]
        return subprocess.run(["unzip", "-p", str(path), "SAMPLE.msg"], check=True,
                              capture_output=True).stdout
    if kind == "LHA":
        # jlha's listing shows a stored name as it is (lhasa's drops a "./").
        listing = subprocess.run(["lha", "l", str(path)], check=True, capture_output=True,
                                 text=True).stdout
        names = [line.split()[-1] for line in listing.splitlines() if line.startswith("[")]
        assert names == ["SAMPLE.msg"], listing
        return subprocess.run(["lhasa", "pq", str(path)], check=True,
                              capture_output=True).stdout
    return path.read_bytes()


@pytest.mark.parametrize("choice, kind, system_suffix", [
    ("1", "ZIP", ""),
    ("2", "LHA", "\\"),  # SYSTEM C:\BBS\ : the batch file is C:\BBS\\SiftPack.Bat
    ("3", "ASC", ""),
])
def test_packed_packet_arrives_whole_and_the_packet_dir_is_left_empty(
        pty_screen, tmp_path, comspec, build_dir, choice, kind, system_suffix):
    board = Board(tmp_path, comspec, build_dir)
    board.env["SYSTEM"] += system_suffix
    assert board.last_read() == 1

    run, status = board.run(pty_screen, choice)

    assert status == (0, None), run.dump()
    assert "Compressing MailPackage...Ok" in "\n".join(run.screen.display)
    assert sorted(os.listdir(board.downloads)) == ["SAMPLE." + kind]
    packet = board.spy.read_bytes()
    assert b"Your account" in packet and b"For sale: modem" in packet
    assert unpack(kind, board.downloads / ("SAMPLE." + kind)) == packet
    # Both the plain packet and the packed one are gone.
    assert os.listdir(board.packet_dir()) == []
    assert board.last_read() == 3
    assert "quicksift-cmd" not in board.stderr.read_text()


def test_missing_batch_files_send_nothing_and_keep_the_pointer(
        pty_screen, tmp_path, comspec, build_dir):
    board = Board(tmp_path, comspec, build_dir, batch_files=False)

    run, status = board.run(pty_screen, "1")

    assert status == (0, None), run.dump()
    screen = "\n".join(run.screen.display)
    for text in ("Compressing MailPackage...Ok", "Zmodem Ready to Send:", "Ctrl-X To Cancel.",
                 "Your mail was not sent. It will be offered again on your next visit.",
                 "Thank you for using"):
        assert text in screen
    assert "batch file not found" not in screen
    assert os.listdir(board.downloads) == []
    assert os.listdir(board.packet_dir()) == []
    assert board.last_read() == 1
    assert "end=send-failed-1 " in (tmp_path / "quicksift.log").read_text()
    # The interpreter says why, in the board's log only.
    log = board.stderr.read_text()
    assert "quicksift-cmd: batch file not found: C:\\BBS\\SiftPack.Bat" in log
    assert "quicksift-cmd: batch file not found: C:\\BBS\\SiftSend.Bat" in log


class Caller:
    """The caller's end of the line (a socket, or a pty's master): reads what
    the door sends one byte at a time, so that nothing after the awaited
    text is taken from the line before a Zmodem receiver gets it. With a
    telnet client, what is read and sent goes through it."""

    def __init__(self, fd, telnet=None):
        self.fd = fd
        self.telnet = telnet
        self.seen = bytearray()

    def wait_for(self, text, timeout=HANG_SECONDS):
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            assert time.monotonic() < deadline, f"waiting for {text!r}: {bytes(self.seen[-400:])!r}"
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if not ready:
                continue
            try:
                byte = os.read(self.fd, 1)
            except OSError:  # EIO: the pty's other side is gone
                byte = b""
            assert byte, f"line closed waiting for {text!r}: {bytes(self.seen[-400:])!r}"
            self.seen += self.telnet.receive(byte) if self.telnet else byte

    def send(self, data):
        if self.telnet:
            data = self.telnet.encode(data)
        while data:
            data = data[os.write(self.fd, data):]

    def run_receiver(self, command, into):
        """Runs a Zmodem receiver in `into` on the line; returns it, ended.
        Behind a telnet client the receiver gets the client's data on a
        socket of its own, and what it sends goes out through the client;
        what arrives meanwhile is also kept as seen."""
        into.mkdir()
        if self.telnet is None:
            return subprocess.run(command, stdin=self.fd, stdout=self.fd, stderr=subprocess.PIPE,
                                  cwd=into, timeout=HANG_SECONDS)
        ours, theirs = socket.socketpair()
        receiver = subprocess.Popen(command, stdin=theirs, stdout=theirs, stderr=subprocess.PIPE,
                                    cwd=into)
        theirs.close()
        deadline = time.monotonic() + HANG_SECONDS
        with ours:
            while receiver.poll() is None:
                assert time.monotonic() < deadline, "the receiver hung"
                ready, _, _ = select.select([self.fd, ours], [], [], 0.1)
                # The receiver may end between the look at it and a write
                # or read of its socket: then what it left unread is not
                # its concern, and the loop ends with it.
                try:
                    if self.fd in ready:
                        raw = os.read(self.fd, 65536)
                        if not raw:
                            break
                        data = self.telnet.receive(raw)
                        self.seen += data
                        ours.sendall(data)
                    if ours in ready:
                        self.send(ours.recv(65536))
                except (BrokenPipeError, ConnectionResetError):
                    break
            ours.setblocking(False)
            try:
                self.send(ours.recv(65536))  # its last words
            except (BlockingIOError, ConnectionResetError):
                pass
        _, errors = receiver.communicate(timeout=HANG_SECONDS)
        return subprocess.CompletedProcess(command, receiver.returncode, stderr=errors)


class RemoteDoor:
    """The door for a remote caller on a line of the given kind: "fd" (a
    socket pair), "tcp" (a listener; options such as ",pace" after it) or
    "pty" (the door's standard input and output are a pty's slave). The
    caller's end is `fd`; a sysop console, when given, is the door's."""

    def __init__(self, board, tmp_path, line, sysop=None):
        env = dict(os.environ, **board.env)
        env["QUICKSIFT_CONSOLE"] = sysop.path if sysop else "none"
        pass_fds = []
        stdio = subprocess.DEVNULL
        self.keep = None
        if line == "fd":
            self.keep, theirs = socket.socketpair()
            env["QUICKSIFT_COM1"] = f"fd:{theirs.fileno()}"
            pass_fds = [theirs.fileno()]
            self.fd = self.keep.fileno()
        elif line == "pty":
            self.fd, theirs = os.openpty()
            env["QUICKSIFT_COM1"] = "stdio"
            stdio = theirs
        else:
            port = free_port()
            env["QUICKSIFT_COM1"] = f"tcp:127.0.0.1:{port}" + line[len("tcp"):]
        self.stderr_path = board.stderr
        with open(board.stderr, "wb") as log:
            self.process = subprocess.Popen([board.door, "1", "SAMPLE", "y"], env=env,
                                            pass_fds=pass_fds, stdin=stdio, stdout=stdio,
                                            stderr=log, start_new_session=True)
        if line == "fd":
            theirs.close()
        elif line == "pty":
            os.close(theirs)
        else:
            deadline = time.monotonic() + HANG_SECONDS
            while "waiting for a caller" not in board.stderr.read_text():
                assert self.process.poll() is None and time.monotonic() < deadline, \
                    board.stderr.read_text()
                time.sleep(0.01)
            self.keep = socket.create_connection(("127.0.0.1", port))
            self.fd = self.keep.fileno()
        self.telnet = TelnetClient(self.keep) if "telnet" in line else None
        self.caller = Caller(self.fd, self.telnet)

    def receive(self, into, choice=b"1"):
        """Through the prompts to the download, which rz takes into `into`."""
        self.caller.wait_for(b"NONE")
        self.caller.send(choice + b"\r")
        self.caller.wait_for(b"Press any key to start downloading")
        self.caller.send(b" ")
        self.caller.wait_for(b"Ctrl-X To Cancel.\r\n")
        if self.telnet:
            assert self.telnet.binary_both_ways()
        rz = self.caller.run_receiver(["rz", "-b", "-q"], into)
        assert rz.returncode == 0, rz.stderr
        self.caller.wait_for(b"Thank you for using")
        self.caller.wait_for(b"Space to Resume")

    def wait(self):
        return self.process.wait(timeout=HANG_SECONDS)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.keep is not None:
            self.keep.close()
        else:
            os.close(self.fd)


def zmodem_board(tmp_path, comspec, build_dir, drop=None):
    description = dict(BOARD, drop=dict(BOARD["drop"], local_mode=0, baud_rate=38400,
                                        **(drop or {})),
                       config={"com_port_number": 1})
    board = Board(tmp_path, comspec, build_dir, description=description)
    del board.env["QUICKSIFT_DOWNLOADS"]
    return board


def assert_received_whole(board, tmp_path, received):
    assert os.listdir(received) == ["SAMPLE.ZIP"]
    assert unpack("ZIP", received / "SAMPLE.ZIP") == board.spy.read_bytes()
    assert os.listdir(board.packet_dir()) == []
    assert board.last_read() == 3
    # sz's progress went to the log, not to the caller.
    assert "Transfer complete" in (tmp_path / "sift-send.log").read_text()


# Each run ends at the final pause, which must still be waiting after the
# transfer: rz repeats its closing header, and nothing the transfer left on
# the line may act as a key. The sysop's PgDn, once the prompt is there,
# brings the caller the two-minute warning from inside the pause; only then
# does the caller's key end it. A paced line carries the door's
# announcement out before the sending batch file takes the line; on a pty,
# sz's flush of its terminal when it ends must not cost rz sz's last bytes.
@pytest.mark.parametrize("line, runs", [("fd", 4), ("tcp,pace", 4), ("tcp,telnet", 4), ("pty", 12)])
def test_remote_caller_receives_the_packed_packet_by_zmodem(tmp_path, comspec, build_dir, line,
                                                            runs):
    for run in range(runs):
        run_dir = tmp_path / ("run%d" % run)
        run_dir.mkdir()
        board = zmodem_board(run_dir, comspec, build_dir, drop={"time_left_secs": 400})
        sysop = SysopConsole()
        door = RemoteDoor(board, run_dir, line, sysop=sysop)
        try:
            door.receive(run_dir / "received")
            sysop.press(b"\x1b[6~")  # PgDn: five minutes less
            door.caller.wait_for(b"Warning only 2 minutes left!!!")
            assert door.process.poll() is None
            door.caller.send(b" ")
            assert door.wait() == 0, board.stderr.read_text()
        finally:
            door.close()
            sysop.close()
        assert_received_whole(board, run_dir, run_dir / "received")


# However a visit ends once the packet exists, the packet and its packed form
# (the caller's mail, private messages among it) are gone with the door, and
# while they exist nobody else may read them.
@pytest.mark.parametrize("end", ["sent", "Alt-H at the download key",
                                 "carrier lost at the download key",
                                 "time used up at the download key",
                                 "SIGTERM at the download key", "run-time error in the scan"])
def test_no_private_mail_is_left_behind(tmp_path, comspec, build_dir, end):
    description = None
    if end == "run-time error in the scan":
        # A second conference, scanned after the first, whose user file is a
        # FIFO: run-time error 5 once the packet holds the first one's mail.
        broken = {"number": 1, "name": "Second", "dir": "BBS/CONF/SECOND",
                  "users": [{"name": "JANE DOE", "scan": 1, "last_read": 0}],
                  "messages": BOARD["conferences"][0]["messages"]}
        description = [broken, BOARD["conferences"][0]]
    board = zmodem_board(tmp_path, comspec, build_dir, drop={"time_left_secs": 400})
    if description is not None:
        spec = dict(BOARD, conferences=description,
                    drop=dict(BOARD["drop"], local_mode=0, time_left_secs=400),
                    config={"com_port_number": 1})
        (tmp_path / "broken").mkdir()
        board = Board(tmp_path / "broken", comspec, build_dir, description=spec)
        del board.env["QUICKSIFT_DOWNLOADS"]
        users = board.board / "BBS/CONF/SECOND/Users.Cnf"
        users.unlink()
        os.mkfifo(users)
    sysop = SysopConsole()
    door = RemoteDoor(board, tmp_path, "fd", sysop=sysop)
    try:
        if end == "run-time error in the scan":
            assert door.wait() == 5, board.stderr.read_text()
        else:
            door.caller.wait_for(b"NONE")
            door.caller.send(b"1\r")
            door.caller.wait_for(b"Press any key to start downloading")
            made = {p.name: p.stat().st_mode & 0o777 for p in board.packet_dir().iterdir()}
            assert made == {"SAMPLE.msg": 0o600, "SAMPLE.ZIP": 0o600}
            if end == "sent":
                door.caller.send(b" ")
                door.caller.wait_for(b"Ctrl-X To Cancel.\r\n")
                (tmp_path / "received").mkdir()
                rz = subprocess.run(["rz", "-b", "-q"], stdin=door.fd, stdout=door.fd,
                                    stderr=subprocess.PIPE, cwd=tmp_path / "received",
                                    timeout=HANG_SECONDS)
                assert rz.returncode == 0, rz.stderr
                door.caller.wait_for(b"Space to Resume")
                door.caller.send(b" ")
            elif end == "Alt-H at the download key":
                sysop.press(b"\x1bh")
            elif end == "carrier lost at the download key":
                door.keep.shutdown(socket.SHUT_RDWR)
            elif end == "time used up at the download key":
                sysop.press(b"\x1b[6~\x1b[6~")  # PgDn twice: ten minutes less
            else:
                door.process.send_signal(signal.SIGTERM)
            assert door.wait() == 0, board.stderr.read_text()
    finally:
        door.close()
        sysop.close()
    assert list(board.packet_dir().iterdir()) == []


def board_with_0ffh(tmp_path, comspec, build_dir):
    """A board whose mail is 2 KB of text that no packer squeezes into a form
    without 0FFh bytes: characters 20h-FFh of code page 437, 0FFh among
    them."""
    rng = random.Random(19)
    lines = [bytes(rng.randrange(0x20, 0x100) for _ in range(64)).decode("cp437")
             for _ in range(32)]
    conference = dict(BOARD["conferences"][0])
    conference["messages"] = conference["messages"] + [
        {"to": "Jane Doe", "from": "Sysop", "subject": "Noise", "posted": "01-08-96 08:00",
         "status": "*", "text": lines}]
    description = dict(BOARD, conferences=[conference],
                       drop=dict(BOARD["drop"], local_mode=0, baud_rate=38400),
                       config={"com_port_number": 1})
    board = Board(tmp_path, comspec, build_dir, description=description)
    del board.env["QUICKSIFT_DOWNLOADS"]
    return board


# A telnet caller (a client written from the RFCs) in front of real rz gets
# ZIP and LHA packets whole, 0FFh bytes and all, at the line's own speed on
# a paced line too: sz speaks through the door's telnet layer, and on a line
# that serves the caller UTF-8 through nothing else.
@pytest.mark.parametrize("line", ["tcp,telnet", "tcp,telnet,pace", "tcp,telnet,utf8"])
@pytest.mark.parametrize("choice, kind", [(b"1", "ZIP"), (b"2", "LHA")])
def test_a_telnet_caller_receives_packets_that_hold_0ffh(tmp_path, comspec, build_dir, line,
                                                         choice, kind):
    board = board_with_0ffh(tmp_path, comspec, build_dir)
    door = RemoteDoor(board, tmp_path, line)
    try:
        door.receive(tmp_path / "received", choice=choice)
        door.caller.send(b" ")
        assert door.wait() == 0, board.stderr.read_text()
    finally:
        door.close()
    received = tmp_path / "received" / ("SAMPLE." + kind)
    assert os.listdir(tmp_path / "received") == [received.name]
    assert b"\xff" in received.read_bytes()
    assert unpack(kind, received) == board.spy.read_bytes()
    assert board.last_read() == 4
