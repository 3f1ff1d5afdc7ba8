"""The whole door for a caller at the local console: the pty is the sysop's
screen and keyboard, the board is written by tools/boardgen.py, and the
batch files are run by a small recording interpreter set as COMSPEC."""

import os
import pathlib
import re
import stat
import sys

import pytest

SOURCE_DIR = pathlib.Path(
    os.environ.get("QS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "tools"))
from boardgen import build_board, read_drop, read_user_records  # noqa: E402

F1 = "\x1bOP"
F10 = "\x1b[21~"
SHIFT_F1 = "\x1b[1;2P"
CTRL_F1 = "\x1b[1;5P"
PGUP = "\x1b[5~"
PGDN = "\x1b[6~"


def alt(letter):
    return "\x1b" + letter


BANNER = "QuickSift 1.0  -  ASCII offline mail door"
PROMPT = "1) ZIP, 2) LHA, 3) NONE >: "
PAUSE = "(Pause)...Space to Resume: "
HEADER = "   QuickSift 1.0  -  ASCII offline mail door for multi-node boards         "

# The interpreter the door runs for its batch files: it notes each argument
# line, and for the packing step keeps a copy of the plain packet and leaves
# the packed result where the door expects it. The board's records hold
# drive paths (host paths would not fit the configuration's fields), so C:
# becomes the board's host directory.
RECORDER = r"""#!/bin/sh
dir='{dir}'
printf '%s\n' "$*" >> "$dir/calls.txt"
case "$2" in
  *SiftPack.Bat)
    base='{root}'$(printf '%s' "$3" | sed -e 's/^C://' | tr '\\' /)
    cp "$base.msg" "$dir/packet.msg"
    case "$4" in ZIP) ext=ZIP ;; LHA) ext=LHA ;; *) ext=ASC ;; esac
    cp "$base.msg" "$base.$ext"
    ;;
esac
"""


class Board:
    """A board written into tmp_path, with the door's environment."""

    def __init__(self, tmp_path, description):
        self.root = tmp_path / "board"
        self.env = build_board(description, str(self.root))
        self.node = str(description.get("node", "1"))
        self.system = self.root / description.get("system", "BBS")
        self.record_dir = tmp_path / "record"
        self.record_dir.mkdir()
        comspec = tmp_path / "comspec.sh"
        comspec.write_text(RECORDER.format(dir=self.record_dir, root=self.root))
        comspec.chmod(comspec.stat().st_mode | stat.S_IXUSR)
        self.dump = tmp_path / "screen.txt"
        self.stderr = tmp_path / "stderr.txt"
        self.env.update({
            "QUICKSIFT_CONSOLE": "tty",
            # A local caller has no line; on stdio it would share the pty
            # with the console.
            "QUICKSIFT_COM1": "none",
            "QUICKSIFT_SCREEN_DUMP": str(self.dump),
            "COMSPEC": str(comspec),
        })

    def path(self, rel):
        return self.root / rel

    def drop_path(self):
        return self.system / ("SXDOOR." + self.node)

    def users(self, conf_dir):
        return read_user_records(self.path(conf_dir) / "Users.Cnf")

    def calls(self):
        path = self.record_dir / "calls.txt"
        return path.read_text().splitlines() if path.exists() else []

    def screen_dump(self):
        return self.dump.read_text(encoding="utf-8").splitlines()


def start(pty_screen, door, board, args, rows=25):
    env = dict(board.env, QUICKSIFT_ROWS=str(rows))
    return pty_screen([door, *args], env=env, rows=rows, stderr_path=board.stderr)


def rows_with(run, text):
    return [line for line in run.screen.display if text in line]


# --- 1. A whole session with mail in several conferences ---------------------

JANE = "Jane Doe"
# The header field holds at most 30 characters: this one fills it.
LONG_SUBJECT = "A subject of thirty characters"
MAIN_MESSAGES = [
    {"to": "All", "from": "Sysop", "subject": "Read already", "posted": "01-05-96 09:00",
     "status": " ", "text": ["Jane read this one."]},
    {"to": JANE, "from": "Sysop", "subject": "Your account", "posted": "01-06-96 10:30",
     "status": "*", "text": ["Hi Jane,", "", "your account is set up."]},
    {"to": "All", "from": "Bob Smith", "subject": LONG_SUBJECT, "posted": "01-07-96 18:12",
     "status": "-", "text": ["A 14400 modem, barely used."]},
    {"to": "Bob Smith", "from": "Sysop", "subject": "Private note", "posted": "01-07-96 19:00",
     "status": "*", "text": ["Not for Jane."]},
    {"to": "Bob Smith", "from": "JANE DOE", "subject": "Re: modem", "posted": "01-08-96 07:15",
     "status": "*", "text": ["I take it."]},
]
TECH_MESSAGES = [
    {"to": "jane doe", "from": "Ann Lee", "subject": "Pointers", "posted": "02-01-96 08:45",
     "status": "*", "text": ["Jane, about your question:", "use New and Dispose."]},
    {"to": "All", "from": "Ann Lee", "subject": "Meeting", "posted": "02-02-96 12:00",
     "status": " ", "text": ["Friday at eight."]},
]

SESSION_BOARD = {
    "node": "3",
    "paths": "drive",
    "config": {"com_port_number": 2},
    "drop": {"user_name": JANE, "conf_access": "A"},
    "nfo_heading": ["Conferences of access group A"],
    "conferences": [
        {"number": 1, "name": "Main", "dir": "BBS/MAIN",
         "users": [{"name": "Bob Smith", "last_read": 0}, {"name": "JANE DOE", "last_read": 1}],
         "messages": MAIN_MESSAGES},
        {"number": 4, "name": "Quiet", "dir": "BBS/QUIET",
         "users": [{"name": JANE, "last_read": 2}],
         "messages": [{"to": "All", "from": "Ann Lee", "subject": "Old", "text": ["old"]}] * 2},
        {"number": 5, "name": "Unscanned", "dir": "BBS/UNSCANNED",
         "users": [{"name": JANE, "scan": 0, "last_read": 0}], "messages": TECH_MESSAGES},
        {"number": 6, "name": "Stranger", "dir": "BBS/STRANGER",
         "users": [{"name": "Bob Smith", "last_read": 0}], "messages": TECH_MESSAGES},
        {"number": 7, "name": "Tech", "dir": "BBS/TECH",
         "users": [{"name": "jane doe", "last_read": 0}], "messages": TECH_MESSAGES},
        # Listed, but ConfCfg names no directory for it.
        {"number": 8, "name": "Nowhere"},
    ],
}


def packet_entry(message, number, conference, private):
    """One entry of the mail packet, as the caller's reader expects it."""
    status = "private/unread" if private else "public message"
    lines = [
        "=" * 79,
        "To      : " + message["to"].ljust(30)[:30] + "   Posted : " + message["posted"],
        "From    : " + message["from"].ljust(30)[:30] + "   #/Conf : %d (%s)" % (number, conference),
        "Subject : " + message["subject"].ljust(30)[:30] + "   Status : " + status,
        "=" * 79,
        "",
        *message["text"],
        "",
        "",
    ]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def test_local_session_packs_the_new_mail_and_moves_the_pointers(tmp_path, door, pty_screen):
    board = Board(tmp_path, SESSION_BOARD)
    users_before = {d: board.users(d) for d in
                    ["BBS/MAIN", "BBS/QUIET", "BBS/UNSCANNED", "BBS/STRANGER", "BBS/TECH"]}
    drop_before = board.drop_path().read_bytes()

    run = start(pty_screen, door, board, ["3", "MAILPACKET", "y"])
    run.wait_for(PROMPT)
    assert rows_with(run, BANNER) == [BANNER.ljust(80)]
    sifted = [line.rstrip() for line in run.screen.display if "Sifting" in line]
    # The conferences go in the reverse order of the access list; the one not
    # scanned and the one without the caller are passed over silently.
    assert sifted == [
        "Sifting Conference: [Tech] ... Found Some Mail!",
        "Sifting Conference: [Quiet] ... No Mail Found!",
        "Sifting Conference: [Main] ... Found Some Mail!",
    ]
    for skipped in ["Unscanned", "Stranger", "Nowhere"]:
        assert not rows_with(run, skipped)
    assert rows_with(run, "Choose Compression Method:")

    # Not a number: the prompt comes again.
    run.send("x\r")
    run.wait_for(lambda r: len(rows_with(r, PROMPT)) == 2)
    run.send("3\r")
    run.wait_for("Press any key to start downloading your Mail.")
    assert rows_with(run, "Compressing MailPackage...Ok")
    run.send("k")
    run.wait_for(PAUSE)
    assert rows_with(run, "Zmodem Ready to Send:") and rows_with(run, "Ctrl-X To Cancel.")
    assert rows_with(run, "Thank you for using QuickSift!")
    # Only Enter or space end the pause.
    run.send("q")
    run.pump(0.2)
    assert run.child.isalive() and rows_with(run, PAUSE)
    run.send("\r")
    assert run.wait_exit() == (0, None)

    # The batch files got their arguments: packet path without extension,
    # kind word and node text; then the port number and the packed file.
    assert board.calls() == [
        r"/C C:\BBS\SiftPack.Bat C:\BBS\PACKETS\MAILPACK ASC 3",
        r"/C C:\BBS\SiftSend.Bat 2 C:\BBS\PACKETS\MAILPACK.ASC",
    ]
    # Neither the plain packet nor the packed one is left behind.
    assert list((board.system / "PACKETS").iterdir()) == []

    expected = (
        packet_entry(TECH_MESSAGES[0], 1, "Tech", private=True)
        + packet_entry(TECH_MESSAGES[1], 2, "Tech", private=False)
        + packet_entry(MAIN_MESSAGES[1], 2, "Main", private=True)
        + packet_entry(MAIN_MESSAGES[2], 3, "Main", private=False)
        + packet_entry(MAIN_MESSAGES[4], 5, "Main", private=False)
    )
    packet = (board.record_dir / "packet.msg").read_bytes()
    assert packet == expected
    # One entry spelled out, so the layout does not only rest on the helper.
    assert packet.startswith(
        b"=" * 79 + b"\r\n"
        b"To      : jane doe                         Posted : 02-01-96 08:45\r\n"
        b"From    : Ann Lee                          #/Conf : 1 (Tech)\r\n"
        b"Subject : Pointers                         Status : private/unread\r\n"
        + b"=" * 79 + b"\r\n\r\n"
        b"Jane, about your question:\r\nuse New and Dispose.\r\n\r\n\r\n")
    assert b"Subject : A subject of thirty characters   Status : public message" in packet

    new_last_read = {"BBS/MAIN": [0, 5], "BBS/QUIET": [2], "BBS/UNSCANNED": [0],
                     "BBS/STRANGER": [0], "BBS/TECH": [2]}
    for conf_dir, before in users_before.items():
        after = board.users(conf_dir)
        assert [u["last_read"] for u in after] == new_last_read[conf_dir], conf_dir
        # Only LastRead (bytes 157-160) may differ.
        for old, new in zip(before, after):
            assert old["raw"][:157] == new["raw"][:157] and old["raw"][161:] == new["raw"][161:]
    # The normal end leaves the drop file alone.
    assert board.drop_path().read_bytes() == drop_before

    final = board.screen_dump()
    assert final[0].startswith(JANE) and "Thank you for using QuickSift!" in final
    assert not any("(Pause)" in line for line in final), "the pause prompt was not erased"


@pytest.mark.parametrize("choice, kind", [("1", "ZIP"), ("2", "LHA"), ("9", "ASC")])
def test_compression_choice_names_the_kind_and_the_file_sent(tmp_path, door, pty_screen,
                                                             choice, kind):
    board = Board(tmp_path, SESSION_BOARD)
    run = start(pty_screen, door, board, ["3", "P"])
    run.wait_for(PROMPT)
    run.send(choice + "\r")
    run.wait_for("Press any key")
    run.send(" ")
    run.wait_for(PAUSE)
    run.send(" ")
    assert run.wait_exit() == (0, None)
    assert board.calls() == [
        r"/C C:\BBS\SiftPack.Bat C:\BBS\PACKETS\P %s 3" % kind,
        r"/C C:\BBS\SiftSend.Bat 2 C:\BBS\PACKETS\P.%s" % kind,
    ]
    assert list((board.system / "PACKETS").iterdir()) == []
    # Without "y" the pointers stay where they were.
    assert [u["last_read"] for u in board.users("BBS/MAIN")] == [0, 1]
    assert [u["last_read"] for u in board.users("BBS/TECH")] == [0]


def test_no_new_mail_and_no_conferences(tmp_path, door, pty_screen):
    # Enough conferences to scroll the window under the status line.
    quiet = [{"number": n, "name": "Q%02d" % n, "dir": "BBS/Q%02d" % n,
              "users": [{"name": JANE, "last_read": 1}],
              "messages": [{"to": "All", "from": "Ann Lee", "subject": "Old", "text": ["old"]}]}
             for n in range(1, 21)]
    description = dict(SESSION_BOARD, conferences=quiet,
                       drop={"user_name": JANE, "capture_on": 1})
    (tmp_path / "quiet").mkdir()
    board = Board(tmp_path / "quiet", description)
    # A capture file from an earlier run is continued, its end mark cut off.
    capture = board.system / "SXCAP3.CAP"
    capture.write_bytes(b"earlier run\r\n\x1a\x1a")
    run = start(pty_screen, door, board, ["3", "P", "y"])
    run.wait_for(PAUSE)
    assert rows_with(run, "Sorry, but there is no new mail for you..")
    assert run.text(0).startswith(JANE) and "Flags:[AscQf-]" in run.text(0)
    assert run.text(1).startswith("Springfield")
    assert not rows_with(run, BANNER), "the window did not scroll"
    assert "Sifting Conference: [Q01] ... No Mail Found!" in [
        line.rstrip() for line in run.screen.display]
    run.send("\r")
    assert run.wait_exit() == (0, None)
    assert board.calls() == []
    assert list((board.system / "PACKETS").iterdir()) == []
    captured = capture.read_bytes()
    assert captured.startswith(b"earlier run\r\n\r\n\x1b[")
    assert b"\x1a" not in captured and b"Sorry, but there is no new mail for you.." in captured

    empty = dict(SESSION_BOARD, conferences=[])
    (tmp_path / "empty").mkdir()
    board = Board(tmp_path / "empty", empty)
    run = start(pty_screen, door, board, ["3", "P", "y"])
    run.wait_for(PAUSE)
    assert rows_with(run, BANNER) and rows_with(run, "Thank you for using QuickSift!")
    assert not rows_with(run, "Sifting") and not rows_with(run, "Sorry")
    run.send(" ")
    assert run.wait_exit() == (0, None)
    assert list((board.system / "PACKETS").iterdir()) == []


def test_node_text_with_a_leading_zero(tmp_path, door, pty_screen):
    # The door reads CONFIG.3 and SXDOOR.3; the packer reads the files named
    # with the text as typed and hands it to the packing batch file.
    board = Board(tmp_path, dict(SESSION_BOARD, node="03"))
    for name in ["CONFIG", "SXDOOR"]:
        (board.system / (name + ".3")).write_bytes((board.system / (name + ".03")).read_bytes())
    run = start(pty_screen, door, board, ["03", "P", "y"])
    run.wait_for(PROMPT)
    assert rows_with(run, "Sifting Conference: [Tech] ... Found Some Mail!")
    run.send("3\r")
    run.wait_for("Press any key")
    run.send("\r")
    run.wait_for(PAUSE)
    run.send("\r")
    assert run.wait_exit() == (0, None)
    assert board.calls()[0] == r"/C C:\BBS\SiftPack.Bat C:\BBS\PACKETS\P ASC 03"


# --- 2. The status line and the sysop's keys ---------------------------------

KEYS_BOARD = {
    "node": "1",
    "paths": "drive",
    "config": {"capture_dir": "BBS/CAPTURE",
               "sysop_macros": ["Hello from the sysop!"] + [""] * 9 + ["@X0EA yellow note"]},
    "drop": {"user_name": JANE, "user_detail": "Springfield", "conf_access": "b",
             "security_level": 50, "time_left_secs": 3600, "graphics": "ANS",
             "upload_amount": 12345.0, "upload_count": 17,
             "download_amount": 2.5, "download_count": 4, "paged_sysop": 1},
    "conferences": [SESSION_BOARD["conferences"][4]],
}


def test_status_line_and_sysop_keys_at_a_prompt(tmp_path, door, pty_screen):
    board = Board(tmp_path, KEYS_BOARD)
    drop_before = board.drop_path().read_bytes()
    # A tall screen, so that nothing the keys bring scrolls away.
    run = start(pty_screen, door, board, ["1", "P"], rows=50)
    run.wait_for(PROMPT)

    row1, row2 = run.text(0), run.text(1)
    assert row1[:75] == (JANE.ljust(28) + " SecLvl:[50 ] " + "Left: 60".ljust(17)
                         + " Flags:[Ascqf-] ")
    assert re.fullmatch(r" *\d+kb", row1[75:]), row1
    assert row2 == ("Springfield".ljust(28) + " CnfAxs:[B  ] " + "UL:12345(17)".ljust(19)
                    + "DL:3(4)".ljust(19))
    # White on blue; the caller has paged the sysop, so the name blinks in
    # bright yellow until a chat starts.
    cell = run.cell(0, 30)
    assert (cell.fg, cell.bold, cell.bg) == ("white", True, "blue")
    cell = run.cell(0, 0)
    assert (cell.fg, cell.bold, cell.bg) == ("brown", True, "blue")
    assert all(run.blinking(0, column) for column in range(28))
    assert not run.blinking(0, 28) and not run.blinking(1, 0)
    # The caller's output starts below the status line.
    assert run.text(2).strip() == "" and run.text(3) == BANNER.ljust(80)

    run.send(F10)
    run.wait_for(lambda r: r.text(0).strip() == "" and r.text(1).strip() == "")
    assert run.text(3) == BANNER.ljust(80), "hiding the status line moved the text"
    run.send(F10)
    run.wait_for(lambda r: r.text(0).startswith(JANE) and "CnfAxs:[B  ]" in r.text(1))

    def flags_become(letters):
        run.wait_for(lambda r: "Flags:[%s-]" % letters in r.text(0))

    for key, letters in [("a", "ascqf"), ("a", "Ascqf"), ("s", "AScqf"), ("c", "ASCqf"),
                         ("f", "ASCqF")]:
        run.send(alt(key))
        flags_become(letters)
    capture = board.path("BBS/CAPTURE") / "SXCAP1.CAP"
    assert not capture.exists()
    run.send(alt("q"))
    flags_become("ASCQF")
    assert capture.exists()

    def minutes_become(minutes):
        run.wait_for(lambda r: r.text(0)[42:59] == ("Left: %d" % minutes).ljust(17))

    run.send(PGUP)
    minutes_become(65)
    run.send(PGDN)
    minutes_become(60)
    run.send(PGDN)
    minutes_become(55)

    # A macro ends the line input, so the prompt comes again after it.
    run.send(SHIFT_F1)
    run.wait_for("Hello from the sysop!")
    run.wait_for(lambda r: len(rows_with(r, PROMPT)) == 2)
    run.send(CTRL_F1)
    run.wait_for("A yellow note")
    assert not rows_with(run, "@X0E")
    [row] = [i for i, line in enumerate(run.screen.display) if "A yellow note" in line]
    column = run.text(row).index("A yellow note")
    assert (run.cell(row, column).fg, run.cell(row, column).bold) == ("brown", True)

    run.send(F1)
    run.wait_for("This is Sysop, How can I help you?")
    run.wait_for(lambda r: not r.blinking(0, 0))
    assert run.cell(0, 0).fg == "white"
    run.send("hi there\r")
    run.wait_for("hi there")
    run.send("exit\r")
    run.wait_for("Ending Chat.")
    run.wait_for(lambda r: len(rows_with(r, PROMPT)) >= 4)
    # The sysop's ESC and F1 end a chat too.
    for end_key in ["\x1b", F1]:
        chats = len(rows_with(run, "This is Sysop"))
        run.send(F1)
        run.wait_for(lambda r: len(rows_with(r, "This is Sysop")) == chats + 1)
        run.send("typed")
        run.wait_for("typed")
        run.send(end_key)
        run.wait_for(lambda r: len(rows_with(r, "Ending Chat.")) == chats + 1)

    # Alt-X ends the door at once and hands the drop file back.
    run.send(alt("x"))
    assert run.wait_exit() == (0, None)
    drop = read_drop(board.drop_path())
    assert (drop["flag_s"], drop["flag_c"], drop["flag_f"], drop["capture_on"]) == (1, 1, 1, 1)
    assert drop["chat_entered"] == 1 and drop["paged_sysop"] == 0
    assert drop["status_line_on"] == 1
    assert 3300 - 30 < drop["time_left_secs"] <= 3300
    after = board.drop_path().read_bytes()
    changed = [i for i in range(len(after)) if after[i] != drop_before[i]]
    assert set(changed) <= {368, 369, 370, 371, 737, 754, 755, 757, 758, 760}, changed

    # The capture holds what the caller was sent after Alt-Q, colour codes as
    # the ANSI sequences the caller got.
    captured = capture.read_bytes()
    for text in [b"Hello from the sysop!", b"A yellow note", b"This is Sysop, How can I help you?",
                 b"hi there", b"Ending Chat.", b"\x1b[32mChoose Compression Method\x1b[33m:"]:
        assert text in captured
    assert b"\x1b[" in captured and b"@X" not in captured
    assert BANNER.encode() not in captured


# --- 3. The caller's time ----------------------------------------------------

def timed_board(seconds):
    return dict(KEYS_BOARD, config={}, drop={"user_name": JANE, "time_left_secs": seconds})


def test_two_minute_warning_while_the_door_waits(tmp_path, door, pty_screen):
    board = Board(tmp_path, timed_board(123))
    run = start(pty_screen, door, board, ["1", "P"])
    run.wait_for(PROMPT)
    # Three seconds on, while the door waits at the prompt, the warning
    # comes, once. (Where the warning starts, to the second, is shown with a
    # clock that tests move: tests/unit/door/input_test.cpp.)
    run.wait_for("Warning only 2 minutes left!!!")
    assert len(rows_with(run, "Warning")) == 1
    run.send(alt("h"))
    assert run.wait_exit() == (0, None)
    assert 0 < read_drop(board.drop_path())["time_left_secs"] <= 120


@pytest.mark.parametrize("seconds, key", [(2, None), (250, PGDN)])
def test_time_used_up_ends_the_door_and_hands_back_the_drop_file(tmp_path, door, pty_screen,
                                                                 seconds, key):
    board = Board(tmp_path, timed_board(seconds))
    drop_before = board.drop_path().read_bytes()
    run = start(pty_screen, door, board, ["1", "P", "y"])
    run.wait_for(PROMPT)
    if key:
        # Five minutes less than the caller has: the same poll ends the door.
        run.send(key)
    assert run.wait_exit() == (0, None)
    after = board.drop_path().read_bytes()
    assert read_drop(board.drop_path())["time_left_secs"] <= 0
    # Only the time left changed in the record handed back.
    assert len(after) == len(drop_before)
    assert after[:368] == drop_before[:368] and after[372:] == drop_before[372:]
    # The caller never got the packet: the pointers stay for the next visit.
    assert [u["last_read"] for u in board.users("BBS/TECH")] == [0]
    assert not any("Thank you" in line for line in board.screen_dump())


# --- 4. Start-up errors and early ends ---------------------------------------

def remove(board, rel):
    os.remove(board.path(rel))


START_UP_ERRORS = [
    # args, environment changes, board change, message lines
    ([], {}, None, ["Usage  : QuikSift <Nd>         "]),
    (["0"], {}, None, ["■ Invalid Node Number!"]),
    (["12a"], {}, None, ["■ Invalid Node Number!"]),
    (["256"], {}, None, ["■ Invalid Node Number!"]),
    (["1"], {"SYSTEM": None}, None,
     ["■ You Must have enviroment SYSTEM set to point to your bbs path!",
      "■ Example: SET SYSTEM=C:\\BBS\\"]),
    (["1"], {"SYSTEM": ""}, None,
     ["■ You Must have enviroment SYSTEM set to point to your bbs path!",
      "■ Example: SET SYSTEM=C:\\BBS\\"]),
    (["2"], {"SYSTEM": "c:\\bbs"}, None, ["■ File Not Found: C:\\BBS\\\\CONFIG.2"]),
    (["1"], {}, lambda b: remove(b, "BBS/SXDOOR.1"),
     ["■ File Not Found: C:\\BBS\\SXDOOR.1"]),
]


@pytest.mark.parametrize("args, env_changes, spoil, message", START_UP_ERRORS)
def test_start_up_errors(tmp_path, door, pty_screen, args, env_changes, spoil, message):
    board = Board(tmp_path, KEYS_BOARD)
    if spoil:
        spoil(board)
    env = dict(board.env)
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    run = pty_screen([door, *args], env=env, stderr_path=board.stderr)
    run.wait_for(message[0].rstrip())
    assert run.wait_exit() == (0, None)

    shown = [line.rstrip() for line in message]
    dump = board.screen_dump()
    # The screen was cleared: the report stands at the top, nothing else.
    assert dump[:2 + len(shown)] == [HEADER.rstrip(), "-" * 75] + shown
    assert all(line == "" for line in dump[2 + len(shown):])
    # The sysop's log gets the message lines as UTF-8 text (the PC's small
    # square 0xFE becomes U+25A0); a file not found is followed by the
    # machine's note on its host path (tests/e2e/test_settings.py), a
    # missing SYSTEM by how it is set on Linux.
    log = board.stderr.read_bytes().decode("utf-8").splitlines()
    assert log[:len(message)] == message
    notes = log[len(message):]
    if "File Not Found" in message[0]:
        assert len(notes) == 1 and notes[0].startswith("quicksift: "), log
    elif "SYSTEM set" in message[0]:
        assert notes == ["quicksift: SYSTEM is not set: on Linux, export SYSTEM='C:\\BBS' with "
                         "QUICKSIFT_DRIVE_C naming drive C's host directory, or "
                         "SYSTEM=/srv/bbs/BBS (a host path)"], log
    else:
        assert notes == [], log


def test_qwk_caller_is_refused_after_a_pause(tmp_path, door, pty_screen):
    board = Board(tmp_path, dict(KEYS_BOARD, drop={"user_name": JANE, "message_format": 0}))
    run = start(pty_screen, door, board, ["1", "P", "y"])
    run.wait_for(PAUSE)
    assert rows_with(run, BANNER)
    assert rows_with(run, "QWK-Messages still not supported by this util. Please change to ASCII.")
    run.send("\r")
    assert run.wait_exit() == (1, None)
    assert list((board.system / "PACKETS").iterdir()) == []
    assert [u["last_read"] for u in board.users("BBS/TECH")] == [0]


GOOD_CONFERENCE = {"number": 1, "name": "Good", "dir": "BBS/GOOD",
                   "users": [{"name": JANE, "last_read": 0}], "messages": TECH_MESSAGES}


@pytest.mark.parametrize("broken, number", [
    ({"number": 2, "name": "Broken", "dir": "BBS/BROKEN", "users_file": False}, 2),
    ({"number": 2, "name": "Broken", "confcfg": False}, 3),
])
def test_missing_conference_files_end_with_a_runtime_error(tmp_path, door, pty_screen,
                                                           broken, number):
    description = dict(KEYS_BOARD, conferences=[broken, GOOD_CONFERENCE])
    if "dir" not in broken:
        description["confcfg_extra"] = ["CONFERENCE 2 Broken C:\\BBS\\NOWHERE"]
    board = Board(tmp_path, description)
    run = start(pty_screen, door, board, ["1", "P", "y"])
    pattern = re.compile(r"Runtime error %d at [0-9A-F]{4}:[0-9A-F]{4}\.$" % number)
    run.wait_for(lambda r: any(pattern.match(line.rstrip()) for line in r.screen.display))
    assert run.wait_exit() == (number, None)
    # The conference before it (the list runs backwards) was scanned, but
    # the caller got no packet, so its pointer stays; the broken one never
    # got its line.
    assert rows_with(run, "Sifting Conference: [Good] ... Found Some Mail!")
    assert not rows_with(run, "[Broken]")
    assert [u["last_read"] for u in board.users("BBS/GOOD")] == [0]
    assert any(pattern.match(line) for line in board.stderr.read_text().splitlines())


def test_too_many_conferences_exhaust_the_heap(tmp_path, door, pty_screen):
    # Each listed conference takes 520 bytes of the heap, all the 512 KB of
    # conventional memory above the program: 1,100 do not fit.
    listed = [{"number": n, "name": "C%d" % n} for n in range(1, 1101)]
    board = Board(tmp_path, dict(KEYS_BOARD, conferences=listed))
    run = start(pty_screen, door, board, ["1", "P", "y"])
    pattern = re.compile(r"Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\.$")
    run.wait_for(lambda r: any(pattern.match(line.rstrip()) for line in r.screen.display))
    assert run.wait_exit() == (203, None)
    assert rows_with(run, BANNER) and not rows_with(run, "Sifting")


def test_a_board_of_two_hundred_conferences_runs_through(tmp_path, door, pty_screen):
    # A 16,000-byte heap held about 30 conference entries; the board's 200
    # are all scanned.
    count = 200
    conferences = [{"number": n, "name": "C%d" % n, "dir": "BBS/C%d" % n,
                    "users": [{"name": JANE, "last_read": 0}],
                    "messages": [{"to": JANE, "from": "Sysop", "subject": "In C%d" % n,
                                  "status": "*", "text": ["For Jane."]}]}
                   for n in range(1, count + 1)]
    board = Board(tmp_path, dict(KEYS_BOARD, conferences=conferences))
    run = start(pty_screen, door, board, ["1", "P", "y"])
    run.wait_for(PROMPT, timeout=60)
    run.send("3\r")
    run.wait_for("Press any key to start downloading your Mail.")
    run.send("k")
    run.wait_for(PAUSE)
    run.send("\r")
    assert run.wait_exit() == (0, None)
    assert "Runtime error" not in board.stderr.read_text()
    packet = (board.record_dir / "packet.msg").read_bytes()
    assert packet.count(b"Status : private/unread") == count
    assert all([u["last_read"] for u in board.users("BBS/C%d" % n)] == [1]
               for n in range(1, count + 1))