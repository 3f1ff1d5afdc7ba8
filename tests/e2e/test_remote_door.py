"""The door with a remote caller, through real descriptors: a caller on a pty
as standard input and output, and a caller on a loopback TCP socket. Each
sees the whole session in colour; a caller who goes away (the connection
closed, SIGHUP or SIGTERM from the board) ends the door with the drop file
written back and the carrier loss noted; odd bytes from the caller, a
stalled caller and a missing port neither crash nor hang it."""

import fcntl
import os
import pathlib
import select
import signal
import socket
import subprocess
import sys
import termios
import time

import pexpect
import pyte
import pytest

from conftest import HANG_SECONDS, STTY_LINE, OpenHold, child_pids, free_port
from door_harness import TIME_LEFT_SECS, RemoteBoard, SysopConsole, mail_conference

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import boardgen  # noqa: E402

PROMPT = "NONE >:"
PAUSE = "Space to Resume"
BANNER = "QuickSift 1.0  -  ASCII offline mail door"


SMALL_BOARD = [mail_conference(1, 2)]
# A scan of some seconds: 255 conferences (all the numbers the door tells
# apart) share one message base of 1,000 messages.
LONG_SCAN_BOARD = [mail_conference(1, 1000, lines=5)]
LONG_SCAN = {"nfo_extra": ["Conf %d Again%d" % (n, n) for n in range(2, 256)],
             "confcfg_extra": ["CONFERENCE %d x C:\\BBS\\C01" % n for n in range(2, 256)]}


class Caller:
    """The caller's end of the line: what arrives is kept raw and drawn on an
    80x25 pyte screen."""

    def __init__(self):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        self.ended = False

    def pump(self, timeout=0.05):
        """Reads what has arrived, waiting up to timeout; False at the end."""
        if self.ended:
            return False
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # EIO from a pty whose other side has gone
            data = b""
        if not data:
            self.ended = True
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def shows(self, text):
        return any(text in line for line in self.screen.display)

    def wait_for(self, text, timeout=HANG_SECONDS):
        deadline = time.monotonic() + timeout
        while not (text.encode() in self.raw or self.shows(text)):
            if time.monotonic() > deadline or not self.pump():
                if text.encode() in self.raw:
                    break
                raise AssertionError("waiting for %r; the caller has:\n%s" % (text, self.dump()))
        return self

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.pump(0.02):
            pass

    def send(self, data):
        os.write(self.fd, data)

    def dump(self):
        return "\n".join("%2d|%s" % (i, line) for i, line in enumerate(self.screen.display))

    def find_cell(self, text):
        """The pyte cell of the first character of text on the screen."""
        for row, line in enumerate(self.screen.display):
            column = line.find(text)
            if column >= 0:
                return self.screen.buffer[row][column]
        raise AssertionError("%r is not on the screen:\n%s" % (text, self.dump()))


class TcpCaller(Caller):
    """The door runs with QUICKSIFT_COM1=tcp:127.0.0.1:PORT; the caller
    connects once it listens."""

    def __init__(self, board, options="", rcvbuf=None, extra_env=None):
        super().__init__()
        port = free_port()
        env = dict(os.environ, **board.env, QUICKSIFT_COM1="tcp:127.0.0.1:%d%s" % (port, options))
        env.update(extra_env or {})
        self.stderr_file = open(board.stderr_path, "wb")
        self.door = subprocess.Popen([str(door_binary()), "1", "Jane", "y"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr_file)
        self.pid = self.door.pid
        deadline = time.monotonic() + HANG_SECONDS
        while True:
            self.sock = socket.socket()
            if rcvbuf is not None:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            try:
                self.sock.connect(("127.0.0.1", port))
                break
            except ConnectionRefusedError:
                self.sock.close()
                assert self.door.poll() is None and time.monotonic() < deadline, board.stderr()
                time.sleep(0.02)
        self.fd = self.sock.fileno()

    def send(self, data):
        self.sock.sendall(data)

    def hang_up(self):
        self.sock.close()
        self.ended = True

    def wait_exit(self, timeout=HANG_SECONDS):
        try:
            return self.door.wait(timeout)
        finally:
            self.close()

    def close(self):
        if self.door.poll() is None:
            self.door.kill()
            self.door.wait()
        if not self.ended:
            self.sock.close()
            self.ended = True
        self.stderr_file.close()


# sh shows the pty's modes before and after the door, and the door's status;
# the door's standard error goes to a file, not to the caller.
WRAPPER = ('echo "STTY:$(stty -g)"; "$0" "$@" 2>"$QS_STDERR"; echo "STATUS:$?"; '
           'echo "STTY:$(stty -g)"')


class PtyCaller(Caller):
    """The door's standard input and output are a pty (QUICKSIFT_COM1 left
    at its default, stdio); the caller is the pty's master."""

    def __init__(self, board):
        super().__init__()
        env = dict(os.environ, **board.env, QS_STDERR=str(board.stderr_path))
        env.pop("QUICKSIFT_COM1", None)
        self.child = pexpect.spawn("/bin/sh", ["-c", WRAPPER, str(door_binary()), "1", "Jane", "y"],
                                   env=env, dimensions=(25, 80))
        self.fd = self.child.child_fd
        self.wait_for("STTY:")
        deadline = time.monotonic() + HANG_SECONDS
        while not child_pids(self.child.pid):
            assert time.monotonic() < deadline, "the door did not start: %r %s" % (bytes(self.raw), board.stderr())
            time.sleep(0.01)
        (self.pid,) = child_pids(self.child.pid)

    def wait_exit(self, timeout=HANG_SECONDS):
        deadline = time.monotonic() + timeout
        while len(STTY_LINE.findall(bytes(self.raw).split(b"STATUS:", 1)[-1])) < 1 or \
                b"STATUS:" not in self.raw:
            assert time.monotonic() < deadline, "the door did not end:\n" + self.dump()
            if not self.pump(0.1):
                break
        self.child.close(force=True)
        modes = STTY_LINE.findall(bytes(self.raw))
        assert len(modes) == 2 and modes[0] == modes[1], "pty modes not given back: %r" % modes
        status = bytes(self.raw).split(b"STATUS:", 1)[1].split(b"\r", 1)[0]
        return int(status)

    def close(self):
        if self.child.isalive():
            self.child.kill(signal.SIGKILL)
        self.child.close(force=True)


_DOOR = None


def door_binary():
    return _DOOR


@pytest.fixture(autouse=True)
def door(build_dir):
    global _DOOR
    _DOOR = build_dir / "bin" / "quicksift"
    assert _DOOR.is_file(), "%s is not built" % _DOOR


@pytest.fixture
def callers():
    """callers(kind, board, ...) starts the door with a caller of that kind;
    each is ended after the test."""
    started = []

    def start(kind, board, **kwargs):
        caller = (TcpCaller if kind == "tcp" else PtyCaller)(board, **kwargs)
        started.append(caller)
        return caller

    yield start
    for caller in started:
        caller.close()


@pytest.fixture
def sysop_console():
    console = SysopConsole()
    yield console
    console.close()


def assert_caller_lost(board, status):
    assert status == 0, board.stderr()
    drop = board.drop()
    assert drop["carrier_lost"] == 1
    # The time left is counted down from what the board gave, not reset.
    assert TIME_LEFT_SECS - 120 < drop["time_left_secs"] <= TIME_LEFT_SECS


# --- A whole session ---


@pytest.mark.parametrize("kind", ["pty", "tcp"])
def test_caller_sees_the_session_through_in_colour(tmp_path, callers, kind):
    board = RemoteBoard(tmp_path)
    caller = callers(kind, board)
    caller.wait_for(PROMPT)
    assert caller.shows(BANNER), caller.dump()
    assert caller.shows("Sifting Conference: [Conf01] ... Found Some Mail!"), caller.dump()
    # @X03 is cyan, @X0F a bold white, @X02 green.
    assert caller.find_cell("ASCII offline").fg == "cyan"
    assert caller.find_cell("QuickSift 1.0").bold
    assert caller.find_cell("Choose Compression").fg == "green"

    caller.send(b"3")
    caller.wait_for("NONE >: 3")
    caller.send(b"\r")
    caller.wait_for("Press any key to start downloading")
    caller.send(b"k")
    caller.wait_for(PAUSE)
    assert caller.shows("Thank you for using QuickSift!")
    caller.send(b" ")
    status = caller.wait_exit()

    assert status == 0, board.stderr()
    assert board.drop()["carrier_lost"] == 0
    runs = board.comspec_log.read_text().splitlines()
    assert [run.split()[1].rsplit("\\", 1)[-1] for run in runs] == ["SiftPack.Bat", "SiftSend.Bat"]
    assert runs[0].endswith(" ASC 1")
    # The caller's line carries the session only: no diagnostics on it.
    assert b"quicksift:" not in caller.raw and b"Runtime error" not in caller.raw


def test_a_board_of_a_thousand_conferences_runs_through(tmp_path, callers):
    # A 16,000-byte heap held 26 conference entries beside a remote caller's
    # port; 1,000 fit now. They share one conference directory. The door
    # keeps a conference's number modulo 256 and a ConfCfg number above 255
    # matches no entry, so 255 of them get a directory and are scanned; the
    # first scan finds the message, the others start from its pointer.
    count = 1000
    extra = {"nfo_extra": ["Conf %d Again%d" % (n, n) for n in range(2, count + 1)],
             "confcfg_extra": ["CONFERENCE %d x C:\\BBS\\C01" % n for n in range(2, 256)]}
    board = RemoteBoard(tmp_path, [mail_conference(1, 1)], extra=extra)
    caller = callers("tcp", board)
    caller.wait_for(PROMPT, timeout=60)
    caller.send(b"3\r")
    caller.wait_for("Press any key to start downloading")
    caller.send(b"k")
    caller.wait_for(PAUSE)
    caller.send(b" ")
    status = caller.wait_exit()

    assert status == 0, board.stderr()
    assert "Runtime error" not in board.stderr()
    assert caller.raw.count(b"Sifting Conference") == 255
    assert caller.raw.count(b"Found Some Mail!") == 1
    users = boardgen.read_user_records(board.dir / "BBS" / "C01" / "Users.Cnf")
    assert [u["last_read"] for u in users] == [1]


# --- The caller goes away ---


@pytest.mark.parametrize("when", ["connected", "scan", "prompt", "mid-sequence", "chat"])
def test_caller_closing_the_connection_ends_the_door(tmp_path, callers, sysop_console, when):
    if when == "scan":
        board = RemoteBoard(tmp_path, conferences=LONG_SCAN_BOARD, extra=LONG_SCAN)
    else:
        board = RemoteBoard(tmp_path, conferences=SMALL_BOARD)
    extra = {"QUICKSIFT_CONSOLE": sysop_console.path} if when == "chat" else {}
    caller = callers("tcp", board, extra_env=extra)
    if when == "scan":
        caller.wait_for("Sifting Conference")
    elif when in ("prompt", "mid-sequence", "chat"):
        caller.wait_for(PROMPT)
    if when == "mid-sequence":
        caller.send(b"\x1b[")  # the cursor key's last byte never comes
    if when == "chat":
        sysop_console.press(b"\x1bOP")  # F1
        caller.wait_for("This is Sysop, How can I help you?")
        caller.send(b"hi")
        caller.wait_for("hi")
    caller.hang_up()
    status = caller.wait_exit()

    assert_caller_lost(board, status)
    if when == "scan":
        # The scan looks at the carrier between messages: it stopped there.
        assert PROMPT not in board.screen_dump() and not caller.shows(PROMPT)
    if when == "chat":
        assert board.drop()["chat_entered"] == 1
    assert "dropped" in board.stderr()


@pytest.mark.parametrize("kind", ["pty", "tcp"])
@pytest.mark.parametrize("signo", [signal.SIGHUP, signal.SIGTERM])
def test_hang_up_signal_at_the_prompt_ends_the_door(tmp_path, callers, kind, signo):
    board = RemoteBoard(tmp_path)
    caller = callers(kind, board)
    caller.wait_for(PROMPT)
    os.kill(caller.pid, signo)
    assert_caller_lost(board, caller.wait_exit())


# --- No port ---


def test_no_line_at_the_port_fails_the_open(tmp_path, build_dir):
    board = RemoteBoard(tmp_path)
    result = subprocess.run([str(build_dir / "bin" / "quicksift"), "1", "Jane", "y"],
                            env=dict(os.environ, **board.env, QUICKSIFT_COM1="none"),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert result.returncode == 0
    assert result.stdout == b""
    # The door's own line, then the machine's note on why.
    assert result.stderr.decode(errors="replace").splitlines() == [
        "\u25a0 Failed to open port: 8906",
        "quicksift: Failed to open port: no UART answers at COM1's address: 3F8h is COM1, and "
        "QUICKSIFT_COM1 is none: the machine has no UART there"]
    assert "Failed to open port: 8906" in board.screen_dump()
    assert board.drop()["carrier_lost"] == 0


def test_local_session_opens_no_port_whatever_the_settings(tmp_path, pty_screen, build_dir):
    board = RemoteBoard(tmp_path, conferences=[], drop={"local_mode": 1},
                        config={"com_port_number": 9, "port_base_text": "zz", "port_irq": 99})
    env = dict(board.env, QUICKSIFT_COM1="none", QUICKSIFT_CONSOLE="tty")
    run = pty_screen([str(build_dir / "bin" / "quicksift"), "1", "Jane", "y"], env=env)
    run.wait_for(PAUSE)
    run.send(" ")
    assert run.wait_exit() == (0, None)
    assert "Failed to open port" not in board.screen_dump()
    assert "Thank you for using QuickSift!" in board.screen_dump()


# --- What the caller sends ---


def test_cursor_key_at_the_prompt_is_one_key_and_swallowed(tmp_path, callers):
    board = RemoteBoard(tmp_path)
    caller = callers("tcp", board)
    caller.wait_for(PROMPT)
    start = len(caller.raw)
    caller.send(b"\x1b[A")
    caller.send(b"3\r")
    caller.wait_for("Compressing")
    echoed = bytes(caller.raw[start:]).split(b"\r", 1)[0]
    assert echoed == b"3"  # neither '[' nor 'A' reached the line editor
    assert caller.shows("NONE >: 3")
    caller.wait_for("Press any key")
    caller.hang_up()
    assert_caller_lost(board, caller.wait_exit())


def test_junk_and_floods_from_the_caller(tmp_path, callers):
    # The line carries the flood at the speed the door programs: the
    # fastest there is, so that it takes seconds rather than half a minute.
    board = RemoteBoard(tmp_path, drop={"baud_rate": 115200})
    caller = callers("tcp", board)
    caller.wait_for(PROMPT)
    # Every byte but the four the line editor acts on (backspace, DEL, CR,
    # Ctrl-X): NUL, 0FFh, ESC floods and the rest, 100 KB in one write.
    junk = bytes(b for b in range(256) if b not in (8, 13, 24, 127))
    caller.send(b"\0\0\xff\xff" + junk * (100 * 1024 // len(junk)) + b"zz")
    # Bytes that overran the receive ring would be lost, so the answer is
    # sent again until the door takes it.
    deadline = time.monotonic() + HANG_SECONDS
    while not caller.shows("Compressing"):
        assert time.monotonic() < deadline, caller.dump()
        caller.send(b"\b3\r")
        caller.drain(0.5)
    # Answers sent twice may already have passed the next prompts; spaces
    # take the caller through what is left.
    while not caller.ended:
        assert time.monotonic() < deadline, caller.dump()
        try:
            caller.send(b" ")
        except OSError:
            break
        caller.drain(0.3)
    assert caller.wait_exit() == 0, board.stderr()
    assert b"Thank you for using" in caller.raw
    assert board.drop()["carrier_lost"] == 0


# --- Output timing and a caller who stops reading ---


def test_output_reaches_the_caller_during_a_scan_that_does_not_poll(tmp_path, callers,
                                                                   build_dir):
    # The door is held inside the scan, at the open of the last conference's
    # first message text, while the test looks at what the caller has. (The
    # conference list is scanned from its last entry to its first.)
    board = RemoteBoard(tmp_path, conferences=[mail_conference(n, 2) for n in (1, 2, 3)])
    hold = OpenHold(build_dir, tmp_path, "/C01/Msgbase/00000001.Msg")
    try:
        caller = callers("tcp", board, extra_env=hold.env())
        hold.wait_reached(alive=lambda: caller.door.poll() is None)
        # What the scan wrote for the first two conferences it took has
        # reached the caller while the scan is still under way: nothing
        # waited for the prompt's first poll.
        caller.wait_for("Sifting Conference: [Conf03] ... Found Some Mail!")
        caller.wait_for("Sifting Conference: [Conf02] ... Found Some Mail!")
        assert not caller.shows(PROMPT) and PROMPT.encode() not in caller.raw
        hold.release()
        caller.wait_for("Sifting Conference: [Conf01] ... Found Some Mail!")
        caller.wait_for(PROMPT)
    finally:
        hold.close()
    caller.hang_up()
    assert_caller_lost(board, caller.wait_exit())


@pytest.mark.parametrize("typing", ["paced", "flood"])
def test_stalled_caller_does_not_hang_the_door(tmp_path, callers, sysop_console, typing):
    board = RemoteBoard(tmp_path)
    caller = callers("tcp", board, rcvbuf=4096,
                     extra_env={"QUICKSIFT_CONSOLE": sysop_console.path})
    caller.wait_for(PROMPT)
    sysop_console.press(b"\x1bOP")
    caller.wait_for("This is Sysop, How can I help you?")
    # The caller types on and on but reads nothing; the door's echo backs up
    # through every buffer to its transmit ring.
    caller.sock.setblocking(False)
    # Paced, the door keeps up and its echo is what backs up. A flood at full
    # speed also leaves the door's interrupt handler waiting for room in a
    # full line when the hang-up comes.
    typed = b"stalled words " * (300 if typing == "paced" else 1024)

    def unread():
        return int.from_bytes(fcntl.ioctl(caller.fd, termios.FIONREAD, b"\0\0\0\0"), "little")

    # Typing goes on until the door's output has backed up (the caller's
    # receive buffer holds what it can) and the door takes no more of what is
    # typed (the caller's own sends find no room). From then on the door has
    # output it cannot send and input it does not read.
    # A flood is 256 KB at full speed, then typing as in the paced case: while
    # bytes keep coming faster than a line could carry them, the interrupt
    # handler may take them for as long as they come.
    flood_left = 256 * 1024 if typing == "flood" else 0
    deadline = time.monotonic() + HANG_SECONDS
    while True:
        assert caller.door.poll() is None, board.stderr()
        full = unread() >= 2048
        try:
            flood_left -= caller.sock.send(typed)
            blocked = False
        except BlockingIOError:
            blocked = True
        if full and blocked:
            break
        assert time.monotonic() < deadline, "the door's output never backed up: %d" % unread()
        if blocked:
            time.sleep(0.01)
        elif flood_left <= 0 and not full:
            time.sleep(0.02)
    os.kill(caller.pid, signal.SIGHUP)
    # The hang-up frees every wait for room on the line: the door ends with
    # the carrier lost.
    assert_caller_lost(board, caller.wait_exit())


# --- Every end drains the line ---

# On a paced line at 2400 bit/s, however the visit ends with the caller still
# on the line, everything the door wrote reaches the caller before the line
# closes: the caller's stream is the capture file's copy of it (a backspace
# goes out as backspace, space, backspace).
@pytest.mark.parametrize("end, status", [("QWK refused", 1), ("packet in use", 0),
                                         ("run-time error", 5), ("Alt-H at the prompt", 0),
                                         ("time used up at the prompt", 0)])
def test_every_end_lets_what_was_written_reach_the_caller(tmp_path, callers, sysop_console, end,
                                                          status):
    drop = {"baud_rate": 2400, "capture_on": 1, "time_left_secs": 200}
    if end == "QWK refused":
        drop["message_format"] = 0
    board = RemoteBoard(tmp_path, conferences=[mail_conference(1), mail_conference(2)], drop=drop)
    held = None
    if end == "packet in use":
        packet = board.dir / "BBS" / "PACKETS" / "Jane.msg"
        held = os.open(packet, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    if end == "run-time error":
        # The conference scanned second has a FIFO for its user file: error 5.
        users = board.dir / "BBS" / "C01" / "Users.Cnf"
        users.unlink()
        os.mkfifo(users)
    try:
        caller = callers("tcp", board, options=",pace",
                         extra_env={"QUICKSIFT_CONSOLE": sysop_console.path})
        if end == "QWK refused":
            caller.wait_for(PAUSE)
            caller.send(b" ")
        elif end == "Alt-H at the prompt":
            sysop_console.wait_for(PROMPT)
            sysop_console.press(b"\x1bh")
        elif end == "time used up at the prompt":
            sysop_console.wait_for(PROMPT)
            sysop_console.press(b"\x1b[6~")  # PgDn: five minutes less than the 200 s left
        while caller.pump(HANG_SECONDS):
            pass
        assert caller.door.wait(HANG_SECONDS) == status, board.stderr()
    finally:
        if held is not None:
            os.close(held)
    capture = (board.dir / "BBS" / "SXCAP1.CAP").read_bytes()
    assert len(capture) > 100
    assert bytes(caller.raw) == capture.replace(b"\b", b"\b \b")
