"""Callers whose terminal speaks UTF-8, on a line with the utf8 option: Debian's
telnet in a UTF-8 tmux pane asked at connect (utf8=auto), minicom on a tty
line in a UTF-8 locale and in a locale of 8-bit characters, and on every
line kind a caller's end that answers the door's probe as a UTF-8 terminal,
as a code page 437 terminal, or not at all. Python's own cp437 codec says
what each byte the door sent is in UTF-8."""

import os
import shutil
import socket
import subprocess

import pytest

from conftest import HANG_SECONDS
from door_harness import JANE, RemoteBoard, Screen, SysopConsole, mail_conference
from telnet_client import TelnetClient
from test_caller_terminals import TcpDoor, free_port
from test_tty_callers import TtyCall
from tmux_pane import TmuxPane, wait_until

PROMPT = "NONE >:"
CALLER_PROMPT = b"NONE \x1b[32m>: "  # the prompt as an ANSI caller's line carries it
PRESS_ANY_KEY = "Press any key to start downloading"
PAUSE = "Space to Resume"
CHAT = "This is Sysop, How can I help you?"
F1 = b"\x1bOP"
SHIFT_F1 = b"\x1b[1;2P"
ALT_H = b"\x1bh"
# The sysop's first macro: box lines, shades, a block and the door's own "■".
MACRO = "╔═╗ ░▒▓█ ■ ½"

# What the door sends first on a utf8=auto line: the cursor saved, its
# position asked, a zero-width no-break space, the position asked again.
PROBE = b"\x1b[s\x1b[6n\xef\xbb\xbf\x1b[6n"
# The answers of a terminal at row 1, column 1: a UTF-8 one stays there, a
# code page 437 one has drawn three glyphs.
ANSWERS = {"utf8": b"\x1b[1;1R\x1b[1;1R", "cp437": b"\x1b[1;1R\x1b[1;4R", "silent": b""}
ERASES = {"utf8": b"", "cp437": b"\b\b\b   \b\b\b", "silent": b"\x1b[u\x1b[K"}


def board_for(tmp_path, drop=None):
    board = RemoteBoard(tmp_path, conferences=[mail_conference(1)],
                        drop=dict({"user_name": JANE, "graphics": "ANS", "capture_on": 1},
                                  **(drop or {})),
                        config={"sysop_macros": [MACRO]})
    board.env["QUICKSIFT_LOG"] = str(tmp_path)
    return board


def session_log(tmp_path):
    return (tmp_path / "quicksift.log").read_text()


def capture(board):
    return (board.dir / "BBS" / "SXCAP1.CAP").read_bytes()


needs_telnet = pytest.mark.skipif(shutil.which("telnet") is None or shutil.which("tmux") is None,
                                  reason="needs the telnet client and tmux")


@needs_telnet
def test_a_telnet_caller_in_a_utf8_terminal_is_asked_and_served_utf8(tmp_path, build_dir):
    board = board_for(tmp_path)
    sysop = SysopConsole()
    tcp = TcpDoor(str(build_dir / "bin" / "quicksift"), board, ",telnet,utf8=auto",
                  env={"QUICKSIFT_CONSOLE": sysop.path})
    pane = TmuxPane("telnet 127.0.0.1 %d; sleep 600" % tcp.port)
    try:
        pane.wait_for(PROMPT)
        # The probe left nothing on the screen: the banner follows telnet's
        # own lines as on any line.
        lines = pane.lines()
        banner = next(i for i, line in enumerate(lines) if line.startswith("QuickSift"))
        assert lines[banner - 2:banner] == ["Escape character is '^]'.", ""], pane.screen()
        assert not any(mark in line for line in lines for mark in ("∩╗┐", "ï»¿", "[6n", ";1R")), \
            pane.screen()
        sysop.press(F1)
        pane.wait_for(CHAT)
        sysop.press(SHIFT_F1)
        pane.wait_for(MACRO)
        pane.text("café")
        pane.wait_for("café")
        sysop.wait_for("café")
        sysop.press(F1)
        pane.wait_for("Ending Chat.")
        sysop.press(ALT_H)
        assert tcp.wait() == 0, board.stderr()
    finally:
        pane.kill()
        tcp.stop()
        sysop.close()
    # The door, its capture file and the sysop's screen kept code page 437.
    sent = capture(board)
    assert MACRO.encode("cp437") in sent and "café".encode("cp437") in sent
    assert "café" in board.screen_dump()
    assert session_log(tmp_path).rstrip("\n").endswith(" charset=utf8")


# --- Every line kind, and what the caller's end answers ---


class Line:
    """The door on a line of the given kind, the test holding the caller's
    end: "fd" (a socket pair), "tcp" and "tcp,telnet" (a listener), "stdio"
    (the door's standard input and output are a pty), "tty" (the door opens
    a pty's slave by name)."""

    def __init__(self, door, board, kind, options):
        env = dict(os.environ, **board.env)
        pass_fds = []
        stdio = subprocess.DEVNULL
        self.keep = None
        self.telnet = None
        close_after = []
        if kind == "fd":
            self.keep, theirs = socket.socketpair()
            env["QUICKSIFT_COM1"] = "fd:%d" % theirs.fileno()
            pass_fds = [theirs.fileno()]
            self.fd = self.keep.fileno()
            close_after = [theirs]
        elif kind in ("stdio", "tty"):
            self.fd, slave = os.openpty()
            if kind == "stdio":
                env["QUICKSIFT_COM1"] = "stdio"
                stdio = slave
                close_after = [slave]
            else:
                env["QUICKSIFT_COM1"] = "tty:" + os.ttyname(slave)
                # Kept open until the door has opened the device: a pty
                # whose slave nobody holds reads as ended.
                opened_by_door = slave
        else:
            port = free_port()
            env["QUICKSIFT_COM1"] = "tcp:127.0.0.1:%d" % port + kind[len("tcp"):]
        env["QUICKSIFT_COM1"] += options
        with open(board.stderr_path, "wb") as log:
            self.process = subprocess.Popen([door, "1", "Jane", "y"], env=env,
                                            pass_fds=pass_fds, stdin=stdio, stdout=stdio,
                                            stderr=log, start_new_session=True)
        for end in close_after:
            end.close() if isinstance(end, socket.socket) else os.close(end)
        if kind.startswith("tcp"):
            wait_until(lambda: "waiting for a caller" in board.stderr()
                       or self.process.poll() is not None, "the door to listen")
            self.keep = socket.create_connection(("127.0.0.1", port))
            self.fd = self.keep.fileno()
            if "telnet" in kind:
                self.telnet = TelnetClient(self.keep)
        self.screen = Screen(self.fd)
        self.taken = 0
        self.received = bytearray()
        if kind == "tty":
            wait_until(lambda: self.data() or self.process.poll() is not None,
                       "the door's first bytes")
            os.close(opened_by_door)

    def data(self):
        """What the door has sent so far, as data: on a telnet line through
        the telnet client, which answers the door's offer."""
        with self.screen.lock:
            raw = bytes(self.screen.raw)
        if self.telnet is None:
            return raw
        self.received += self.telnet.receive(raw[self.taken:])
        self.taken = len(raw)
        return bytes(self.received)

    def wait_for(self, data):
        wait_until(lambda: data in self.data(), repr(data))
        return self.data().index(data) + len(data)

    def send(self, data):
        if self.telnet is not None:
            self.telnet.send(data)
        else:
            os.write(self.fd, data)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.screen.stop_reading()
        if self.keep is not None:
            self.keep.close()
        else:
            os.close(self.fd)


def as_the_line_carries(sent, utf8):
    """The capture file's bytes as the caller's line carries them: each
    backspace as BS SP BS, and in UTF-8 for a UTF-8 caller."""
    sent = sent.replace(b"\b", b"\b \b")
    if not utf8:
        return sent
    return b"".join(bytes([b]) if b < 0x80 else bytes([b]).decode("cp437").encode()
                    for b in sent)


@pytest.mark.parametrize("kind, terminal", [
    ("fd", "utf8"), ("tcp", "utf8"), ("tcp,telnet", "utf8"), ("stdio", "utf8"), ("tty", "utf8"),
    ("tcp", "cp437"), ("tcp,telnet", "silent"), ("stdio", "cp437"), ("fd", "silent"),
    ("tcp", "off"), ("tcp,pace", "utf8"),
])
def test_after_the_probe_the_caller_gets_the_doors_bytes_in_its_character_set(
        tmp_path, build_dir, kind, terminal):
    board = board_for(tmp_path, drop={"baud_rate": 38400})
    options = "" if terminal == "off" else ",utf8=auto"
    line = Line(str(build_dir / "bin" / "quicksift"), board, kind, options)
    try:
        start = 0
        if terminal != "off":
            start = line.wait_for(PROBE)
            line.send(ANSWERS[terminal])
        line.wait_for(CALLER_PROMPT)
        # An é typed in UTF-8 (or as its code page 437 byte) is one key: no
        # answer to the prompt, which is asked again.
        line.send("é\r".encode("utf-8" if terminal == "utf8" else "cp437"))
        wait_until(lambda: line.data().count(b"NONE") == 2, "the prompt asked again")
        line.send(b"3\r")
        line.wait_for(PRESS_ANY_KEY.encode())
        line.send(b"k")
        line.wait_for(PAUSE.encode())
        line.send(b" ")
        assert line.process.wait(HANG_SECONDS) == 0, board.stderr()
        wait_until(lambda: line.screen.ended, "the line to end")
        received = line.data()
    finally:
        line.close()
    sent = capture(board)
    assert "é".encode("cp437") in sent  # the echo of the key, as the door knows it
    expected = as_the_line_carries(sent, terminal == "utf8")
    if terminal == "off":
        assert received == expected
    else:
        assert received[:start] == PROBE
        assert received[start:] == ERASES[terminal] + expected
    log = session_log(tmp_path).rstrip("\n")
    if terminal == "off":
        assert "charset=" not in log
    else:
        assert log.endswith(" charset=" + ("utf8" if terminal == "utf8" else "cp437")), log


# --- A terminal program on a tty line ---


@pytest.mark.skipif(shutil.which("minicom") is None, reason="needs minicom")
@pytest.mark.parametrize("lang, charset", [("C.UTF-8", "utf8"), ("C", "cp437")])
def test_minicom_is_asked_what_it_speaks_and_keeps_a_clean_screen(tmp_path, build_dir, lang,
                                                                   charset):
    board = board_for(tmp_path)
    with TtyCall("minicom", tmp_path, tmp_path, lang) as call:
        screen, terminal, sysop = call.screen, call.terminal, call.sysop
        screen.wait_for("Press CTRL-A Z")
        door_env = dict(os.environ, **board.env)
        door_env.update(QUICKSIFT_COM1="tty:%s,utf8=auto" % call.door_device,
                        QUICKSIFT_CONSOLE=sysop.path)
        with open(board.stderr_path, "wb") as log:
            door = subprocess.Popen([str(build_dir / "bin" / "quicksift"), "1", "Jane", "y"],
                                    env=door_env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=log,
                                    start_new_session=True)
            call.door = door
        screen.wait_for(PROMPT)
        # Between minicom's greeting and the door's banner, whatever the probe
        # drew has been rubbed out.
        rows = screen.dump().split("\n")
        greeting = next(i for i, row in enumerate(rows) if "Press CTRL-A Z" in row)
        banner = next(i for i, row in enumerate(rows) if "QuickSift" in row)
        assert all(row[3:].strip() == "" for row in rows[greeting + 1:banner]), screen.dump()
        sysop.press(F1)
        screen.wait_for(CHAT)
        sysop.press(SHIFT_F1)
        sysop.wait_for(MACRO)
        if charset == "utf8":
            screen.wait_for(MACRO)
        sysop.press(F1)
        screen.wait_for("Ending Chat.")
        terminal.send("3\r")
        screen.wait_for(PRESS_ANY_KEY)
        terminal.send("k")
        screen.wait_for(PAUSE)
        terminal.send(" ")
        assert door.wait(HANG_SECONDS) == 0, board.stderr()
    assert session_log(tmp_path).rstrip("\n").endswith(" charset=" + charset)
