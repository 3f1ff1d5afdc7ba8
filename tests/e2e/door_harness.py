"""A door run as a board runs it, for the fault and security tests: the
process started with its own environment, the sysop's console on a pty of
its own (QUICKSIFT_CONSOLE=/dev/pts/N), a remote caller on a socket line
(QUICKSIFT_COM1=fd:N), and a recording interpreter as COMSPEC that can hold
a batch file until the test lets it go."""

import os
import pathlib
import select
import socket
import stat
import subprocess
import sys
import threading
import time

import pyte

from conftest import HANG_SECONDS

SOURCE_DIR = pathlib.Path(
    os.environ.get("QS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "tools"))
import boardgen  # noqa: E402

PROMPT = "NONE >:"
PRESS_ANY_KEY = "Press any key to start downloading"
PAUSE = "Space to Resume"
CHAT = "This is Sysop, How can I help you?"
F1 = b"\x1bOP"
TIME_LEFT_SECS = 3600
JANE = "Jane Doe"


def mail_conference(number, messages=2, lines=2, name=None, directory=None):
    return {"number": number, "name": name or "Conf%02d" % number,
            "dir": directory or "BBS/C%02d" % number,
            "users": [{"name": JANE, "scan": 1, "last_read": 0}],
            "messages": [{"to": JANE, "from": "Bob Smith", "subject": "Note %d" % i,
                          "posted": "01-05-96 09:00", "status": " ",
                          "text": ["Line %d of a message for Jane, long enough to copy." % n
                                   for n in range(lines)]}
                         for i in range(messages)]}


# Notes each run as "$*" on one line of calls.txt and each word on a line of
# its own in words-<n>.txt. With QS_HOLD set, the packing step (with
# QS_HOLD_SEND, the sending step) says it has started (a file "started") and
# waits until the test makes "go" (giving up after two minutes, so that a
# test that failed leaves no process behind); with QS_ROOT (the host
# directory of drive C:) it keeps a copy of the packet.
RECORDER = """#!/bin/sh
dir='{dir}'
printf '%s\\n' "$*" >> "$dir/calls.txt"
n=$(wc -l < "$dir/calls.txt")
printf '%s\\n' "$@" > "$dir/words-$n.txt"
hold() {{
  : > "$dir/started"
  i=0
  while [ ! -e "$dir/go" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done
}}
case "$2" in
  *SiftPack.Bat)
    if [ -n "$QS_ROOT" ]; then
      cp "$QS_ROOT$(printf '%s' "$3" | sed -e 's/^C://' | tr '\\\\' /).msg" "$dir/packet.msg"
    fi
    if [ -n "$QS_HOLD" ]; then hold; fi
    ;;
  *SiftSend.Bat)
    if [ -n "$QS_HOLD_SEND" ]; then hold; fi
    ;;
esac
"""


class Board:
    """A board in tmp_path/board; the door's environment in env."""

    def __init__(self, tmp_path, description):
        self.tmp = tmp_path
        self.root = tmp_path / "board"
        self.node = str(description.get("node", "1"))
        self.env = boardgen.build_board(description, str(self.root))
        self.system = self.root / description.get("system", "BBS")
        config = description.get("config", {})
        self.drop_dir = self.root / config.get("drop_dir", description.get("system", "BBS"))
        self.record = tmp_path / "record"
        self.record.mkdir(exist_ok=True)
        comspec = tmp_path / "comspec.sh"
        comspec.write_text(RECORDER.format(dir=self.record))
        comspec.chmod(comspec.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        self.stderr_path = tmp_path / "stderr.txt"
        self.env.update({"COMSPEC": str(comspec), "TERM": "xterm",
                         "QUICKSIFT_SCREEN_DUMP": str(tmp_path / "screen.txt")})

    def drop_path(self):
        return self.drop_dir / ("SXDOOR." + self.node)

    def drop(self):
        return boardgen.read_drop(self.drop_path())

    def calls(self):
        path = self.record / "calls.txt"
        return path.read_text().splitlines() if path.exists() else []

    def words(self, n):
        return (self.record / ("words-%d.txt" % n)).read_text().splitlines()

    def batch_started(self):
        return (self.record / "started").exists()

    def release_batch(self):
        (self.record / "go").touch()

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def screen_dump(self):
        path = self.tmp / "screen.txt"
        return path.read_text(encoding="utf-8") if path.exists() else ""


class RemoteBoard:
    """A board for a remote caller in tmp_path/board, with no sysop's
    console: COMSPEC notes each batch file it is asked to run in
    comspec_log, and the door dumps its screen to tmp_path/screen.txt. drop
    adds to the drop file's remote session of TIME_LEFT_SECS; conferences
    are one of two messages unless given."""

    def __init__(self, tmp_path, conferences=None, drop=None, config=None, extra=None):
        description = {"node": "1", "paths": "drive",
                       "conferences": [mail_conference(1)] if conferences is None
                       else conferences,
                       "drop": dict({"local_mode": 0, "time_left_secs": TIME_LEFT_SECS},
                                    **(drop or {})),
                       "config": config or {}, **(extra or {})}
        self.dir = tmp_path / "board"
        self.env = boardgen.build_board(description, self.dir)
        self.drop_path = self.dir / "BBS" / "SXDOOR.1"
        self.comspec_log = tmp_path / "comspec.log"
        comspec = tmp_path / "comspec.sh"
        comspec.write_text('#!/bin/sh\necho "$@" >> "%s"\n' % self.comspec_log)
        comspec.chmod(0o755)
        self.env.update(COMSPEC=str(comspec), QUICKSIFT_CONSOLE="none", TERM="xterm",
                        QUICKSIFT_SCREEN_DUMP=str(tmp_path / "screen.txt"))
        self.stderr_path = tmp_path / "stderr.txt"

    def drop(self):
        return boardgen.read_drop(self.drop_path)

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def screen_dump(self):
        return (self.stderr_path.parent / "screen.txt").read_text(encoding="utf-8")


def wait_until(check, what, timeout=HANG_SECONDS):
    deadline = time.monotonic() + timeout
    while not check():
        assert time.monotonic() < deadline, "waiting for " + what
        time.sleep(0.01)


class Screen:
    """Bytes read from a descriptor by a thread, kept raw and drawn on a
    pyte screen."""

    def __init__(self, fd):
        self.fd = fd
        self.raw = bytearray()
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.lock = threading.Lock()
        self.ended = False
        self.stopping = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        # Reads only while the descriptor is this screen's: stop_reading()
        # ends the thread before the descriptor is closed, so a number the
        # system hands out again (to a pipe of a later subprocess, say) is
        # never read here.
        while not self.stopping.is_set():
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                self.ended = True
                return
            with self.lock:
                self.raw += data
                self.stream.feed(data)

    def stop_reading(self):
        self.stopping.set()
        self.reader.join()

    def shows(self, text):
        with self.lock:
            return text.encode("cp437") in self.raw or any(
                text in line for line in self.screen.display)

    def count(self, text):
        with self.lock:
            return bytes(self.raw).count(text.encode("cp437"))

    def dump(self):
        with self.lock:
            return "\n".join("%2d|%s" % (i, line) for i, line in enumerate(self.screen.display))

    def wait_for(self, text, timeout=HANG_SECONDS):
        deadline = time.monotonic() + timeout
        while not self.shows(text):
            assert time.monotonic() < deadline, "waiting for %r:\n%s" % (text, self.dump())
            time.sleep(0.01)


class SysopConsole(Screen):
    """A pty whose slave is the door's console; its master is the sysop's
    side: what the door draws, and the sysop's keys."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        super().__init__(self.master)

    def press(self, data):
        os.write(self.master, data)

    def catch_up(self):
        """Waits until everything the door drew has been read: a mark written
        to the terminal now comes out after all that was written before."""
        mark = "<caught up %d>" % self.count("<caught up")
        os.write(self.slave, mark.encode())
        wait_until(lambda: self.shows(mark), "the sysop's screen to catch up")

    def modes(self):
        """The terminal's settings as stty -g gives them."""
        with open(self.path, "rb") as tty:
            return subprocess.run(["stty", "-g"], stdin=tty, capture_output=True, check=True,
                                  text=True).stdout.strip()

    def close(self):
        self.stop_reading()
        for fd in (self.slave, self.master):
            try:
                os.close(fd)
            except OSError:
                pass


class SocketCaller(Screen):
    """The caller's end of a socket pair; the door's end is its COM1."""

    def __init__(self):
        self.sock, self.theirs = socket.socketpair()
        super().__init__(self.sock.fileno())

    def send(self, data):
        self.sock.sendall(data)

    def hang_up(self):
        self.sock.shutdown(socket.SHUT_RDWR)

    def download_with_zip(self):
        """From the prompt: ZIP, a key to start the download, and Space at
        the pause after it."""
        self.wait_for(PROMPT)
        self.send(b"1\r")
        self.wait_for(PRESS_ANY_KEY)
        self.send(b"k")
        self.wait_for(PAUSE)
        self.send(b" ")


class Door:
    """The door process: arguments, the board's environment and changes."""

    def __init__(self, door, board, args, env=None, caller=None, console=None, cwd=None,
                 preexec=None, user_command=None):
        full_env = dict(os.environ, **board.env)
        full_env.update(env or {})
        pass_fds = []
        if caller is not None:
            full_env["QUICKSIFT_COM1"] = "fd:%d" % caller.theirs.fileno()
            pass_fds.append(caller.theirs.fileno())
        else:
            full_env.setdefault("QUICKSIFT_COM1", "none")
        if console is not None:
            full_env["QUICKSIFT_CONSOLE"] = console.path
        else:
            full_env.setdefault("QUICKSIFT_CONSOLE", "none")
        self.console = console
        self.caller = caller
        self.stderr_file = open(board.stderr_path, "wb")
        argv = list(user_command or []) + [door, *args]
        self.process = subprocess.Popen(argv, env=full_env, pass_fds=pass_fds,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr_file, cwd=cwd, preexec_fn=preexec)
        self.pid = self.process.pid
        if caller is not None:
            caller.theirs.close()

    def wait(self, timeout=HANG_SECONDS):
        """The door's exit status, once it has ended and what it drew on the
        sysop's screen has been read."""
        try:
            status = self.process.wait(timeout)
        finally:
            self.stderr_file.close()
        if self.console is not None:
            self.console.catch_up()
        if self.caller is not None:
            # The door's end of the line closed with it: all it sent is read.
            wait_until(lambda: self.caller.ended, "the end of the caller's line")
        return status

    def alive(self):
        return self.process.poll() is None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self.stderr_file.closed:
            self.stderr_file.close()


def snapshot(root):
    """Every file under root with its bytes (directories as None)."""
    files = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        files[str(path.relative_to(root))] = None if path.is_dir() else path.read_bytes()
    return files
