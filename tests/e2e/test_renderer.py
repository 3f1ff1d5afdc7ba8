"""The console terminal through a real pty: what quicksift-screentest puts in
video memory appears on the terminal with its glyphs, colours, blink and
cursor; keys reach the program; the screen dump holds the final screen; and
the terminal is back in its own modes after every way out."""

import os
import signal

import pytest


@pytest.fixture(autouse=True)
def console_on_the_pty(monkeypatch):
    """The screen test draws on its pty from the start, whether or not it
    reads a key (an automatic console would wait for the first key read)."""
    monkeypatch.setenv("QUICKSIFT_CONSOLE", "tty")

from conftest import STTY_LINE, child_pids

# PC colour numbers as pyte names them; 8-15 are the same names, bold.
PC_COLOURS = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


def expect_colours(cell, foreground, background):
    assert (cell.fg, cell.bold, cell.bg) == (
        PC_COLOURS[foreground & 7], foreground >= 8, PC_COLOURS[background]), cell


def test_screen_glyphs_colours_blink_cursor_and_keys(tool, pty_screen):
    run = pty_screen([tool("quicksift-screentest")])
    run.wait_for("Press a key")

    assert run.text(0).startswith("QuickSift screen test")
    expect_colours(run.cell(0, 0), 0x0E, 0x1)
    assert run.text(2)[:16] == "0123456789ABCDEF"
    for colour in range(16):
        expect_colours(run.cell(2, colour), colour, 0)
    assert run.text(3)[:8] == "01234567"
    for background in range(8):
        expect_colours(run.cell(3, background), 0x0F, background)

    assert run.text(5)[2:12] == "\u2554" + "\u2550" * 8 + "\u2557"
    assert run.text(6)[2:12] == "\u2551 box    \u2551"
    assert run.text(7)[2:12] == "\u255a" + "\u2550" * 8 + "\u255d"
    expect_colours(run.cell(5, 2), 0x0B, 0)
    assert run.text(9)[:7] == "\u263a\u2665\u25a0\u2591\u2588\u250c\u2302"

    assert run.text(11)[:5] == "BLINK"
    for column in range(5):
        assert run.blinking(11, column)
        expect_colours(run.cell(11, column), 0x0C, 0)
    assert not run.blinking(11, 5) and not run.blinking(0, 0)

    # The last cell is drawn without scrolling the screen.
    assert run.cell(24, 79).data == "Z"
    expect_colours(run.cell(24, 79), 0x0, 0x7)
    assert run.text(0).startswith("QuickSift")

    assert (run.screen.cursor.y, run.screen.cursor.x) == (12, 34)
    assert not run.screen.cursor.hidden

    run.send("a")
    assert run.wait_exit() == (0, None)
    # The program shows the key word it read (scan code 1Eh, 'a') and ends;
    # the screen has moved up a line by then.
    assert run.text(13).startswith("Key 1E61"), run.dump()


def test_screen_dump_and_the_final_screen_left_readable(tool, pty_screen, tmp_path):
    dump = tmp_path / "screen.txt"
    run = pty_screen([tool("quicksift-screentest"), "exit"],
                     env={"QUICKSIFT_SCREEN_DUMP": str(dump)})
    assert run.wait_exit() == (0, None)

    lines = dump.read_text(encoding="utf-8").split("\n")
    assert len(lines) == 26 and lines[25] == ""  # 25 rows, each ended by a newline
    assert lines[0] == "QuickSift screen test"
    assert lines[2] == "0123456789ABCDEF"
    assert lines[5] == "  \u2554" + "\u2550" * 8 + "\u2557"
    assert lines[9] == "\u263a\u2665\u25a0\u2591\u2588\u250c\u2302"
    assert lines[12] == ""
    assert lines[24] == " " * 79 + "Z"

    # On the terminal: the screen stays, moved up by the one line the cursor
    # went down to get below it, and the cursor is shown again.
    assert run.text(1).startswith("0123456789ABCDEF")
    assert run.text(4)[2:12] == "\u2554" + "\u2550" * 8 + "\u2557"
    assert run.text(23) == " " * 79 + "Z"
    assert (run.screen.cursor.y, run.screen.cursor.x) == (24, 0)
    assert not run.screen.cursor.hidden
    assert b"\x1b[?7h" in run.raw and run.raw.endswith(b"\x1b[25H\r\n")


# sh shows the terminal modes before and after the program, and its status.
WRAPPER = 'echo "STTY:$(stty -g)"; "$0" "$@"; echo "STATUS:$?"; echo "STTY:$(stty -g)"'


@pytest.mark.parametrize("way_out, status", [
    ("exit", 0),
    ("key", 0),
    ("sigterm", 128 + signal.SIGTERM),
    ("sighup", 128 + signal.SIGHUP),
    ("abort", 128 + signal.SIGABRT),
    ("segv", 128 + signal.SIGSEGV),
])
def test_terminal_modes_come_back_on_every_way_out(tool, pty_screen, way_out, status):
    mode = {"exit": ["exit"], "abort": ["abort"], "segv": ["segv"]}.get(way_out, [])
    run = pty_screen(["/bin/sh", "-c", WRAPPER, tool("quicksift-screentest")] + mode)
    if way_out in ("key", "sigterm", "sighup"):
        run.wait_for("Press a key")
        if way_out == "key":
            run.send("x")
        else:
            (program,) = child_pids(run.child.pid)
            os.kill(program, signal.SIGTERM if way_out == "sigterm" else signal.SIGHUP)
    run.wait_exit()

    modes = STTY_LINE.findall(bytes(run.raw))
    assert len(modes) == 2, bytes(run.raw)[-400:]
    assert modes[0] == modes[1]
    assert f"STATUS:{status}".encode() in run.raw
    # Attributes reset and the cursor shown again, whichever way it ended.
    tail = bytes(run.raw).rsplit(b"QuickSift screen test", 1)[-1]
    assert b"\x1b[?25h" in tail and b"\x1b[0m" in tail
    assert not run.screen.cursor.hidden


def test_no_console_when_stdout_is_not_a_terminal(tool, tmp_path):
    import subprocess
    dump = tmp_path / "screen.txt"
    # The automatic console, in a session of its own (so no /dev/tty either):
    # a console named outright that cannot be had is a bad setting instead.
    result = subprocess.run([tool("quicksift-screentest"), "exit"], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=30, start_new_session=True,
                            env=dict(os.environ, QUICKSIFT_SCREEN_DUMP=str(dump),
                                     QUICKSIFT_CONSOLE="auto"))
    assert result.returncode == 0
    assert result.stdout == b""  # standard output may be the caller's line
    assert dump.read_text(encoding="utf-8").startswith("QuickSift screen test\n")
