"""A caller on a tty: line, with the terminal programs callers use: minicom
(which starts rz itself when sz begins, auto-Zmodem) and picocom (whose
receive command is rz). The door's line is one pty, the caller's terminal
program opens another, and the test is the wire between them. The sample
SiftSend.Bat's sz goes through the door's relay like every other line's, so
the transfer ends cleanly: the packet arrives whole, the caller reads the
thank-you line and the pause prompt, and nothing the receiver says after the
transfer answers the pause."""

import os
import select
import subprocess
import threading

import pexpect
import pytest

from conftest import HANG_SECONDS
from door_harness import Screen, SysopConsole
from test_packing import assert_received_whole, zmodem_board


class Wire:
    """Copies bytes both ways between two pty masters until stopped."""

    def __init__(self, a, b):
        self.a, self.b = a, b
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.a, self.b], [], [], 0.05)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:  # the other side of the pty is gone
                    data = b""
                if data:
                    os.write(self.b if fd == self.a else self.a, data)

    def stop(self):
        self.stopping.set()
        self.thread.join()


def terminal_program(name, device, cwd, home, lang="C.UTF-8"):
    env = dict(os.environ, TERM="xterm", HOME=str(home), LANG=lang)
    env.pop("LC_ALL", None)
    if name == "picocom":
        argv = ["picocom", "-b", "38400", "--receive-cmd", "rz -vv -b", device]
    else:
        argv = ["minicom", "-D", device, "-b", "38400", "-o"]
    return pexpect.spawn(argv[0], argv[1:], dimensions=(24, 80), env=env, cwd=str(cwd))


class TtyCall:
    """A caller's terminal program on one pty, the door's tty line on
    another's slave (`door_device`), the test the wire between them, and the
    sysop's console. The test starts the door and keeps it in `door`; leaving
    the block kills a door still running and closes everything."""

    def __init__(self, program, cwd, home, lang="C.UTF-8"):
        self.fds = []
        self.door_master, door_slave = self._openpty()
        caller_master, caller_slave = self._openpty()
        self.door_device = os.ttyname(door_slave)
        self.wire = Wire(self.door_master, caller_master)
        self.terminal = terminal_program(program, os.ttyname(caller_slave), cwd, home, lang)
        self.screen = Screen(self.terminal.child_fd)
        self.sysop = SysopConsole()
        self.door = None

    def _openpty(self):
        pair = os.openpty()
        self.fds += pair
        return pair

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.door is not None and self.door.poll() is None:
            self.door.kill()
            self.door.wait()
        self.screen.stop_reading()
        self.terminal.close(force=True)
        self.wire.stop()
        self.sysop.close()
        for fd in self.fds:
            os.close(fd)


@pytest.mark.parametrize("program", ["minicom", "picocom"])
def test_a_tty_caller_downloads_with_a_terminal_program(tmp_path, comspec, build_dir, program):
    board = zmodem_board(tmp_path, comspec, build_dir, drop={"time_left_secs": 400})
    received = tmp_path / "received"
    received.mkdir()
    with TtyCall(program, received, tmp_path) as call:
        screen, terminal, sysop = call.screen, call.terminal, call.sysop
        env = dict(os.environ, **board.env)
        env.update(QUICKSIFT_COM1="tty:" + call.door_device, QUICKSIFT_CONSOLE=sysop.path)
        screen.wait_for("Terminal ready" if program == "picocom" else "Press CTRL-A Z")
        with open(board.stderr, "wb") as log:
            door = subprocess.Popen([board.door, "1", "SAMPLE", "y"], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=log, start_new_session=True)
            call.door = door
        screen.wait_for("NONE >:")
        terminal.send("1\r")
        screen.wait_for("Press any key to start downloading")
        terminal.send(" ")
        screen.wait_for("Ctrl-X To Cancel.")
        if program == "picocom":
            screen.wait_for("**\x18B00")  # sz's first header: time to start rz
            terminal.send("\x01\x12")  # C-a C-r: the receive command
            screen.wait_for("*** file:")
            terminal.send("\r")
            screen.wait_for("*** exit status: 0 ***")
        else:
            screen.wait_for("READY: press any key to continue...")
            terminal.send(" ")  # closes minicom's transfer window
        screen.wait_for("Thank you for using")
        screen.wait_for("Space to Resume")
        # The pause still waits after the receiver's last words: the sysop's
        # PgDn brings the two-minute warning from inside it.
        sysop.press(b"\x1b[6~")
        screen.wait_for("Warning only 2 minutes left!!!")
        assert door.poll() is None
        terminal.send(" ")
        assert door.wait(HANG_SECONDS) == 0, board.stderr.read_text()
    assert_received_whole(board, tmp_path, received)
