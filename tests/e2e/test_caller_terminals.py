"""What the door meets at both ends of a real session: a caller's telnet
client (Debian's telnet in tmux), a second caller on a busy tcp line, a
caller's DEL key and lone ESC, pasted text, the end of a paced session, and
the sysop's screen on a monochrome adapter."""

import os
import pathlib
import re
import select
import shutil
import signal
import socket
import subprocess
import time

import pytest

from conftest import HANG_SECONDS, free_port
from door_harness import RemoteBoard, SysopConsole
from tmux_pane import TmuxPane, wait_until

PROMPT = "NONE >:"
CALLER_PROMPT = "NONE \x1b[32m>: "  # the prompt as an ANSI caller's line carries it
PRESS_ANY_KEY = "Press any key to start downloading"
PAUSE = "Space to Resume"
THANKS = "Thank you for using QuickSift!"
CHAT = "This is Sysop, How can I help you?"
F1 = b"\x1bOP"
JANE = "Jane Doe"


def conference(number, messages=2):
    return {"number": number, "name": "Conf%02d" % number, "dir": "BBS/C%02d" % number,
            "users": [{"name": JANE, "scan": 1, "last_read": 0}],
            "messages": [{"to": JANE, "from": "Bob Smith", "subject": "Note %d" % i,
                          "posted": "01-05-96 09:00", "status": " ",
                          "text": ["A line of a message for Jane."]}
                         for i in range(messages)]}


class Board(RemoteBoard):
    """A board for a remote caller, Jane on an ANSI terminal."""

    def __init__(self, tmp_path, drop=None, conferences=None):
        super().__init__(tmp_path, [conference(1)] if conferences is None else conferences,
                         dict({"user_name": JANE, "graphics": "ANS"}, **(drop or {})))


class TcpDoor:
    """The door on a tcp line of its own; it has said where it waits."""

    def __init__(self, door, board, options="", env=None):
        self.board = board
        self.port = free_port()
        self.address = "127.0.0.1:%d" % self.port
        full_env = dict(os.environ, **board.env)
        full_env["QUICKSIFT_COM1"] = "tcp:%s%s" % (self.address, options)
        full_env.update(env or {})
        self.stderr_file = open(board.stderr_path, "wb")
        self.process = subprocess.Popen([door, "1", "Jane", "y"], env=full_env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr_file)
        wait_until(lambda: "waiting for a caller on " + self.address in board.stderr()
                   or self.process.poll() is not None, "the door to listen")
        assert self.process.poll() is None, board.stderr()

    def wait(self, timeout=HANG_SECONDS):
        try:
            return self.process.wait(timeout)
        finally:
            self.stderr_file.close()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stderr_file.close()


class RawCaller:
    """A caller on a plain socket: what arrives is kept, read on demand."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.raw = bytearray()
        self.ended = False

    def pump(self, timeout=0.05):
        if self.ended:
            return False
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if ready:
            data = self.sock.recv(65536)
            if not data:
                self.ended = True
                return False
            self.raw += data
        return True

    def wait_for(self, data, after=0, timeout=HANG_SECONDS):
        if isinstance(data, str):
            data = data.encode("cp437")
        deadline = time.monotonic() + timeout
        while data not in self.raw[after:]:
            assert time.monotonic() < deadline and self.pump(), \
                "waiting for %r; got %r" % (data, bytes(self.raw[after:][-300:]))
        return self.raw.index(data, after) + len(data)

    def wait_end(self, timeout=HANG_SECONDS):
        deadline = time.monotonic() + timeout
        while self.pump(0.1):
            assert time.monotonic() < deadline, "the line did not end: %r" % bytes(self.raw[-300:])

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


@pytest.fixture
def door(build_dir):
    path = build_dir / "bin" / "quicksift"
    assert path.is_file(), "%s is not built" % path
    return str(path)


@pytest.fixture
def started():
    """Doors, callers and tmux servers a test started, ended after it."""
    things = []
    yield things
    for thing in reversed(things):
        if isinstance(thing, TmuxPane):
            thing.kill()
        elif isinstance(thing, TcpDoor):
            thing.stop()
        elif isinstance(thing, subprocess.Popen):
            os.killpg(thing.pid, signal.SIGKILL)
            thing.wait()
        else:
            thing.close()


# --- A real telnet client ---


def prompt_row_of(pane):
    return next(i for i, line in enumerate(pane.lines()) if PROMPT in line)

needs_telnet = pytest.mark.skipif(shutil.which("telnet") is None or shutil.which("tmux") is None,
                                  reason="needs the telnet client and tmux")


@needs_telnet
def test_a_telnet_client_is_served_in_character_mode_without_local_echo(tmp_path, door, started):
    board = Board(tmp_path)
    tcp = TcpDoor(door, board, ",telnet")
    started.append(tcp)
    client = TmuxPane("telnet 127.0.0.1 %d; sleep 600" % tcp.port)
    started.append(client)
    client.wait_for(PROMPT)

    # One key, no Enter: the door has it at once, and it shows once; the
    # Backspace key (DEL from the client) takes it back.
    client.text("1")
    client.wait_for(PROMPT + " 1")
    client.keys("BSpace")
    client.wait_for(lambda: client.lines()[prompt_row_of(client)].rstrip().endswith(PROMPT))
    client.text("3")
    client.wait_for(PROMPT + " 3")
    client.keys("Enter")
    client.wait_for(PRESS_ANY_KEY)
    screen = client.lines()
    prompt_row = prompt_row_of(client)
    assert screen[prompt_row].rstrip().endswith(PROMPT + " 3"), client.screen()
    assert "3" not in screen[prompt_row + 1], client.screen()  # no local echo of it
    # "Press any key" takes any one key, without Enter.
    client.text("k")
    client.wait_for("Zmodem Ready to Send")
    client.wait_for(PAUSE)
    client.text(" ")
    client.wait_for("Connection closed by foreign host.")

    assert tcp.wait() == 0, board.stderr()
    assert board.drop()["carrier_lost"] == 0
    runs = board.comspec_log.read_text().splitlines()
    assert len(runs) == 2 and runs[0].endswith(" ASC 1"), runs


# --- A tcp line and its callers ---


def test_a_tcp_line_says_where_it_waits_and_turns_away_a_second_caller(tmp_path, door, started):
    board = Board(tmp_path)
    tcp = TcpDoor(door, board)  # waits for the "waiting for a caller on ..." line
    started.append(tcp)
    assert "quicksift: waiting for a caller on %s\n" % tcp.address in board.stderr()
    caller = RawCaller(tcp.port)
    started.append(caller)
    caller.wait_for(CALLER_PROMPT)

    for attempt in range(2):
        second = RawCaller(tcp.port)
        started.append(second)
        second.wait_end()
        assert bytes(second.raw) == b"This node is busy.\r\n"

    # The caller on the line goes on as if nothing had happened.
    seen = len(caller.raw)
    caller.send(b"3\r")
    caller.wait_for(PRESS_ANY_KEY, after=seen)
    caller.send(b"k")
    caller.wait_for(PAUSE)
    caller.send(b" ")
    caller.wait_end()
    assert tcp.wait() == 0, board.stderr()
    assert board.drop()["carrier_lost"] == 0
    assert b"busy" not in caller.raw


# --- A caller's keys ---


def test_a_callers_del_key_is_backspace(tmp_path, door, started):
    board = Board(tmp_path)
    tcp = TcpDoor(door, board)
    started.append(tcp)
    caller = RawCaller(tcp.port)
    started.append(caller)
    start = caller.wait_for(CALLER_PROMPT)
    caller.send(b"1\x7f2\r")
    caller.wait_for(PRESS_ANY_KEY, after=start)
    # Rubbed out as the Backspace key is (backspace, space, backspace, each
    # backspace of which the line gets as BS SP BS); the answer is the 2.
    assert bytes(caller.raw[start:]).startswith(b"\x1b[37m1" + b"\b \b \b \b" + b"2\r\n")
    caller.send(b"k")
    caller.wait_for(PAUSE)
    caller.send(b" ")
    caller.wait_end()
    assert tcp.wait() == 0, board.stderr()
    assert " LHA 1" in board.comspec_log.read_text().splitlines()[0]


def test_a_lone_esc_leaves_the_next_keys_to_the_caller(tmp_path, door, started):
    board = Board(tmp_path)
    sysop = SysopConsole()
    started.append(sysop)
    tcp = TcpDoor(door, board, env={"QUICKSIFT_CONSOLE": sysop.path})
    started.append(tcp)
    caller = RawCaller(tcp.port)
    started.append(caller)
    caller.wait_for(CALLER_PROMPT)
    sysop.press(F1)
    start = caller.wait_for(CHAT + "\r\n")
    # The caller's ESC is a key of the caller's: once the chat has taken
    # it, the typist's colour turns to the caller's.
    caller.send(b"\x1b")
    after_esc = caller.wait_for("\x1b[35m", after=start)
    caller.send(b"hi")
    caller.wait_for("hi", after=after_esc)
    sysop.press(F1)
    caller.wait_for("Ending Chat.", after=after_esc)


@needs_telnet
def test_a_callers_function_and_cursor_keys_are_one_key_each(tmp_path, door, started):
    board = Board(tmp_path)
    sysop = SysopConsole()
    started.append(sysop)
    tcp = TcpDoor(door, board, ",telnet", env={"QUICKSIFT_CONSOLE": sysop.path})
    started.append(tcp)
    client = TmuxPane("telnet 127.0.0.1 %d; sleep 600" % tcp.port)
    started.append(client)
    client.wait_for(PROMPT)
    sysop.press(F1)
    client.wait_for(CHAT)
    # The terminal sends each of these keys as its escape sequence; none of
    # their characters reach the chat on either screen.
    client.keys("A", "F5", "B", "Up", "C", "F12", "D", "Home", "E", "DC", "F")
    client.wait_for("ABCDEF")
    sysop.wait_for("ABCDEF")
    # The sysop's lone ESC still ends the chat.
    sysop.press(b"\x1b")
    client.wait_for("Ending Chat.")

    # F5 and Enter at the compression prompt: an empty answer, asked again;
    # then 1 packs with ZIP.
    def prompts():
        return sum(PROMPT in line for line in client.lines())

    client.wait_for(lambda: prompts() == 2)
    client.keys("F5", "Enter")
    client.wait_for(lambda: prompts() == 3)
    client.text("1")
    client.keys("Enter")
    client.wait_for(PRESS_ANY_KEY)
    client.text("k")
    client.wait_for(PAUSE)
    client.text(" ")
    assert tcp.wait() == 0, board.stderr()
    runs = board.comspec_log.read_text().splitlines()
    assert len(runs) == 2 and runs[0].endswith(" ZIP 1"), runs


# --- The end of a transfer ---

# A sending batch file that tells the test it has the line, then holds it
# until the test says go (20 s at most), reading nothing meanwhile.
HOLDING_COMSPEC = """#!/bin/sh
case "$2" in
  *SiftSend.Bat)
    : > '{dir}/sending'
    i=0
    while [ ! -e '{dir}/go' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
    ;;
esac
"""


def test_what_the_line_received_during_the_transfer_never_answers_a_prompt(tmp_path, door,
                                                                           started):
    board = Board(tmp_path, drop={"time_left_secs": 400})
    comspec = tmp_path / "holding.sh"
    comspec.write_text(HOLDING_COMSPEC.format(dir=tmp_path))
    comspec.chmod(0o755)
    board.env["COMSPEC"] = str(comspec)
    sysop = SysopConsole()
    started.append(sysop)
    tcp = TcpDoor(door, board, env={"QUICKSIFT_CONSOLE": sysop.path})
    started.append(tcp)
    caller = RawCaller(tcp.port)
    started.append(caller)
    caller.wait_for(CALLER_PROMPT)
    caller.send(b"3\r")
    caller.wait_for(PRESS_ANY_KEY)
    caller.send(b"k")
    wait_until((tmp_path / "sending").exists, "the sending batch file")
    # Keys that would answer the final pause, sent while the batch file has
    # the line and reads none of them.
    caller.send(b" \r \r")
    (tmp_path / "go").touch()
    caller.wait_for(PAUSE)
    # The pause still waits: the sysop's PgDn brings the warning from
    # inside it, and only the caller's key after that ends it.
    seen = len(caller.raw)
    sysop.press(b"\x1b[6~")
    caller.wait_for("Warning only 2 minutes left!!!", after=seen)
    assert tcp.process.poll() is None
    caller.send(b" ")
    caller.wait_end()
    assert tcp.wait() == 0, board.stderr()


# --- Pasted text ---


def decode_echo(stream):
    """The text a chat echo shows: colour sequences left out, BS SP BS taking
    back a character, CR LF starting a new line (the word wrap's)."""
    stream = re.sub(rb"\x1b\[[0-9;]*m", b"", stream)
    lines = [bytearray()]
    i = 0
    while i < len(stream):
        if stream[i:i + 3] == b"\b \b":
            if lines[-1]:
                lines[-1].pop()
            i += 3
        elif stream[i:i + 2] == b"\r\n":
            lines.append(bytearray())
            i += 2
        else:
            lines[-1].append(stream[i])
            i += 1
    return [bytes(line) for line in lines]


def test_a_paste_into_a_chat_is_echoed_whole(tmp_path, door, started):
    board = Board(tmp_path)
    sysop = SysopConsole()
    started.append(sysop)
    tcp = TcpDoor(door, board, env={"QUICKSIFT_CONSOLE": sysop.path})
    started.append(tcp)
    caller = RawCaller(tcp.port)
    started.append(caller)
    caller.wait_for(CALLER_PROMPT)
    sysop.press(F1)
    start = caller.wait_for(CHAT + "\r\n")
    words = ["word%04d" % n for n in range(700)]
    paste = " ".join(words).encode()
    assert len(paste) > 6000
    caller.send(paste)
    caller.wait_for(words[-1], after=start)
    # Every word, in order: the word wrap moves a word to the next line in
    # place of the space before it.
    lines = decode_echo(bytes(caller.raw[start:]))
    assert b" ".join(line for line in lines if line) == paste
    sysop.press(F1)
    caller.wait_for("Ending Chat.", after=start)


def pasted_lines(count):
    """Lines of text as a caller pastes them, each shorter than the chat's
    80 columns and each its own (a character lost shows where)."""
    return ["%04d pack my box with five dozen liquor jugs; the quick brown fox" % n
            for n in range(count)]


def chat_lines_in_capture(capture):
    """The lines a chat echoed, from the capture file: what came after the
    chat's greeting up to its end, colour sequences left out."""
    chat = capture.split((CHAT + "\r\n").encode(), 1)[1].split(b"\r\n\nEnding Chat.", 1)[0]
    chat = re.sub(rb"\x1b\[[0-9;]*m", b"", chat)
    return [line.decode("cp437") for line in chat.split(b"\r\n") if line]


@pytest.mark.parametrize("client,baud,count", [
    # 6 KB written to the socket at once.
    ("socket", 38400, 95),
    # The same through Debian's telnet, pasted by the terminal it runs in.
    pytest.param("telnet", 38400, 95, marks=needs_telnet),
    # 1.5 KB at a modem's speed, where it takes the line 6 seconds.
    ("socket", 2400, 24),
])
def test_a_paste_on_a_paced_line_reaches_the_chat_whole(tmp_path, door, started, client, baud,
                                                         count):
    board = Board(tmp_path, drop={"baud_rate": baud, "capture_on": 1})
    sysop = SysopConsole()
    started.append(sysop)
    tcp = TcpDoor(door, board, ",telnet,pace" if client == "telnet" else ",pace",
                  env={"QUICKSIFT_CONSOLE": sysop.path})
    started.append(tcp)
    lines = pasted_lines(count)
    if client == "telnet":
        pane = TmuxPane("telnet 127.0.0.1 %d; sleep 600" % tcp.port)
        started.append(pane)
        pane.wait_for(PROMPT)
        sysop.press(F1)
        pane.wait_for(CHAT)
        paste = tmp_path / "paste.txt"
        paste.write_text("\n".join(lines) + "\n")
        # The terminal hands the client the text as a paste, each line end
        # a CR; the client sends it on as one stream.
        pane.run("load-buffer", str(paste))
        pane.run("paste-buffer", "-t", "main")
        pane.wait_for(lambda: any(line.rstrip() == lines[-1] for line in pane.lines()))
    else:
        caller = RawCaller(tcp.port)
        started.append(caller)
        caller.wait_for(CALLER_PROMPT)
        sysop.press(F1)
        start = caller.wait_for(CHAT + "\r\n")
        caller.send(b"".join(line.encode() + b"\r" for line in lines))
        caller.wait_for(lines[-1] + "\r\n", after=start)
    assert len("\r".join(lines)) >= (6000 if baud == 38400 else 1500)
    sysop.press(F1)
    sysop.press(b"\x1bh")  # Alt-H: the door ends, and the capture file is closed
    assert tcp.wait() == 0, board.stderr()
    # Every character the caller sent was echoed, on the line and into the
    # capture file alike.
    capture = (board.dir / "BBS" / "SXCAP1.CAP").read_bytes()
    assert chat_lines_in_capture(capture) == lines


# --- The last bytes ---


def test_a_paced_line_carries_every_byte_the_door_sent_to_the_end(tmp_path, door, started):
    board = Board(tmp_path, drop={"baud_rate": 2400, "capture_on": 1})
    tcp = TcpDoor(door, board, ",pace")
    started.append(tcp)
    caller = RawCaller(tcp.port)
    started.append(caller)
    caller.wait_for(CALLER_PROMPT)
    caller.send(b"3\r")
    caller.wait_for(PRESS_ANY_KEY)
    caller.send(b"k")
    # Typed ahead: the key that answers the final pause is on its way
    # before the prompt has all arrived.
    caller.wait_for("Thank you for using")
    caller.send(b" ")
    caller.wait_end()
    assert tcp.wait() == 0, board.stderr()
    # The capture file holds every text the door sent; on the line each
    # backspace went out as BS SP BS.
    sent = (board.dir / "BBS" / "SXCAP1.CAP").read_bytes().replace(b"\b", b"\b \b")
    assert sent.endswith(b" " + b"\b \b \b \b" * 27)  # the pause prompt, then its erase
    assert bytes(caller.raw) == sent


# --- The sysop's screen ---


@pytest.mark.parametrize("video", ["vga", "cga", "mono"])
def test_the_status_line_shows_on_every_adapter(tmp_path, door, pty_screen, video):
    board = Board(tmp_path, drop={"local_mode": 1, "status_line_on": 1,
                                  "user_detail": "Springfield"})
    env = dict(board.env, QUICKSIFT_COM1="none", QUICKSIFT_CONSOLE="tty", QUICKSIFT_VIDEO=video)
    run = pty_screen([door, "1", "Jane", "y"], env=env)
    run.wait_for(PROMPT)
    assert run.text(0).startswith(JANE) and "SecLvl:[" in run.text(0), run.dump()
    assert run.text(1).startswith("Springfield") and "CnfAxs:[" in run.text(1), run.dump()
    assert "QuickSift 1.0" in run.text(3), run.dump()  # the window starts below it
    run.send("3\r")
    run.wait_for(PRESS_ANY_KEY)
    run.send("k")
    run.wait_for(PAUSE)
    run.send(" ")
    assert run.wait_exit() == (0, None)


@pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")
def test_an_80x24_terminal_shows_the_screen_one_row_short_and_whole_when_it_grows(
        tmp_path, door, started):
    # Enough conferences that the output reaches the bottom row.
    board = Board(tmp_path, drop={"local_mode": 1, "status_line_on": 1},
                  conferences=[conference(n) for n in range(1, 21)])
    env = dict(board.env, QUICKSIFT_COM1="none", QUICKSIFT_CONSOLE="auto")
    script = tmp_path / "run.sh"
    status = tmp_path / "status"
    script.write_text("#!/bin/sh\ncd '%s'\n'%s' 1 Jane y\necho $? > '%s'\nexec sleep 600\n"
                      % (tmp_path, door, status))
    script.chmod(0o755)
    pane = TmuxPane(str(script), width=80, height=24, env=env)
    started.append(pane)
    pane.wait_for(PROMPT)
    lines = pane.lines()[:24]
    # The door's rows 2 to 25: the cursor's row (the prompt, on row 25) is
    # the terminal's last, and no two rows share one.
    assert lines[23].rstrip() == "1) ZIP, 2) LHA, 3) NONE >:", pane.screen()
    assert lines[22].rstrip() == "Choose Compression Method:", pane.screen()
    assert lines[0].startswith("Springfield"), pane.screen()  # the status line's second row

    pane.resize(80, 25)
    pane.wait_for(lambda: pane.lines()[0].startswith(JANE))
    lines = pane.lines()[:25]
    assert "SecLvl:[" in lines[0] and "CnfAxs:[" in lines[1], pane.screen()
    assert lines[24].rstrip() == "1) ZIP, 2) LHA, 3) NONE >:", pane.screen()
    pane.text("3")
    pane.keys("Enter")
    pane.wait_for(PRESS_ANY_KEY)
    pane.text("k")
    pane.wait_for(PAUSE)
    pane.text(" ")
    wait_until(status.exists, "the door to end", show=pane.screen)
    assert status.read_text().strip() == "0"


# --- UTF-8 keyboards ---

TYPED = "café ░▒▓ ½"


def chat_in_a_pane(tmp_path, door, started, console):
    """A door for a tcp caller whose sysop's console is `console` ("tty": the
    pane's terminal itself, "unix": a socket, with quicksift-monitor in the
    pane); the chat is started and TYPED typed in the pane. Returns the
    pane and the caller, once the caller has the sysop's text."""
    board = Board(tmp_path)
    port = free_port()
    sock = pathlib.Path("/tmp") / ("qs-%d-%s.sock" % (os.getpid(), tmp_path.name[-20:]))
    env = dict(board.env, QUICKSIFT_COM1="tcp:127.0.0.1:%d" % port,
               QUICKSIFT_CONSOLE="tty" if console == "tty" else "unix:%s" % sock)
    script = tmp_path / "door.sh"
    script.write_text("#!/bin/sh\n'%s' 1 Jane y 2>'%s'\nexec sleep 600\n"
                      % (door, board.stderr_path))
    script.chmod(0o755)
    if console == "tty":
        pane = TmuxPane(str(script), env=env)
        started.append(pane)
    else:
        background = subprocess.Popen([str(script)], env=dict(os.environ, **env),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      start_new_session=True)
        started.append(background)
    wait_until(lambda: "waiting for a caller" in board.stderr(), "the door to listen")
    caller = RawCaller(port)
    started.append(caller)
    caller.wait_for(CALLER_PROMPT)
    if console == "unix":
        monitor = str(pathlib.Path(door).parent / "quicksift-monitor")
        pane = TmuxPane("%s %s; exec sleep 600" % (monitor, sock))
        started.append(pane)
        pane.wait_for("NONE >:")
    pane.keys("F1")
    start = caller.wait_for(CHAT + "\r\n")
    pane.text(TYPED)
    caller.wait_for(TYPED.encode("cp437"), after=start)
    return pane, caller, start


@pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")
@pytest.mark.parametrize("console", ["tty", "unix"])
def test_utf8_keys_reach_the_caller_in_code_page_437(tmp_path, door, started, console):
    pane, caller, start = chat_in_a_pane(tmp_path, door, started, console)
    # The caller gets each character as its one code page 437 byte, and the
    # sysop's screen shows it as typed.
    assert b"\xc3" not in caller.raw[start:]
    pane.wait_for(TYPED)
    pane.keys("F1")
    caller.wait_for("Ending Chat.", after=start)
