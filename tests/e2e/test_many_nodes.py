"""Many nodes at once: 32 doors run together on one board for 32 callers who
share the same conferences, with pointer updates on. Each caller is on the
door's stdio (pipes); a recording interpreter keeps each caller's packet."""

import os
import shutil
import pathlib
import re
import stat
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = pathlib.Path(
    os.environ.get("QS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "tools"))
from boardgen import build_board, read_user_records  # noqa: E402

NODES = 32
SESSION_LINE = re.compile(r'^\S+ \S+ node=(?P<node>\d+) caller="(?P<caller>[^"]*)" '
                          r'conferences=(?P<conferences>\d+) messages=(?P<messages>\d+) '
                          r'bytes=(?P<bytes>\d+) method=(?P<method>\S+) end=(?P<end>\S+) '
                          r'seconds=\d+$')
CALLERS = ["Caller %02d" % n for n in range(1, NODES + 1)]

# Packing keeps a copy of the plain packet under the node's number; it gets
# COMSPEC /C <SYSTEM>\SiftPack.Bat <packet without extension> ASC <node>.
RECORDER = r"""#!/bin/sh
case "$2" in
  *SiftPack.Bat) cp "$(printf '%s' "$3" | tr '\\' /).msg" '{keep}'/"$5.msg" ;;
esac
"""


def messages_for(conference_index):
    """Private mail to some callers, public mail, mail by callers."""
    messages = []
    for i in range(24):
        caller = CALLERS[(i * 5 + conference_index) % NODES]
        kind = i % 4
        if kind == 0:
            m = {"to": caller.upper(), "from": "Sysop", "status": "*"}
        elif kind == 1:
            m = {"to": "All", "from": "Sysop", "status": " "}
        elif kind == 2:
            m = {"to": "Someone Else", "from": caller, "status": "*"}
        else:
            m = {"to": caller, "from": "Sysop", "status": "+"}  # neither private nor public
        m.update({"subject": "Subject %d/%d" % (conference_index, i), "posted": "01-02-03",
                  "text": ["Message %d of conference %d." % (i + 1, conference_index),
                           "Second line."]})
        messages.append(m)
    return messages


CONFERENCES = [
    {"number": n, "name": "Conf%d" % n, "dir": "B/C%d" % n,
     "users": [{"name": "Not A Caller", "scan": 1, "last_read": 3}] +
              [{"name": c, "scan": 1, "last_read": (k + n) % 7} for k, c in enumerate(CALLERS)],
     "messages": messages_for(n)}
    for n in (1, 2, 3)
]


def entry(message, number, conference, private):
    status = "private/unread" if private else "public message"
    lines = ["=" * 79,
             "To      : " + message["to"].ljust(30)[:30] + "   Posted : " + message["posted"],
             "From    : " + message["from"].ljust(30)[:30] + "   #/Conf : %d (%s)" % (number, conference),
             "Subject : " + message["subject"].ljust(30)[:30] + "   Status : " + status,
             "=" * 79, "", *message["text"], "", ""]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def expected_packet(caller):
    """The caller's packet: conferences in reverse list order, messages from
    the caller's last-read pointer on, private entries before public ones."""
    out = b""
    for conf in reversed(CONFERENCES):
        last_read = next(u["last_read"] for u in conf["users"] if u["name"] == caller)
        for number, m in enumerate(conf["messages"], start=1):
            if number <= last_read:
                continue
            private = m["to"].upper() == caller.upper() and m["status"] == "*"
            public = m["from"].upper() == caller.upper() or m["status"] in " -"
            if private or public:
                out += entry(m, number, conf["name"], private)
    return out


def read_output(process, prompted, paused):
    """Reads everything the door sends; notes when the compression prompt
    and the final pause have come."""
    seen = b""
    while True:
        chunk = process.stdout.read1(4096)
        if not chunk:
            break
        seen = (seen + chunk)[-64:]
        if b"NONE" in seen:
            prompted.set()
        if b"Resume" in seen:
            paused.set()
    prompted.set()
    paused.set()


def test_thirty_two_doors_share_a_board(door):
    root = pathlib.Path(tempfile.mkdtemp(prefix="qsn"))  # short: records hold the paths
    try:
        run_thirty_two_doors(door, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run_thirty_two_doors(door, root):
    keep = root / "kept"
    keep.mkdir()
    for n, caller in enumerate(CALLERS, start=1):
        env = build_board({"node": str(n), "paths": "host", "system": "B",
                           "drop": {"user_name": caller, "local_mode": 0, "status_line_on": 0},
                           "conferences": CONFERENCES}, str(root))
    comspec = root / "recorder.sh"
    comspec.write_text(RECORDER.format(keep=keep))
    comspec.chmod(comspec.stat().st_mode | stat.S_IXUSR)
    before = {c["dir"]: read_user_records(str(root / c["dir"] / "Users.Cnf")) for c in CONFERENCES}
    raw_before = {c["dir"]: (root / c["dir"] / "Users.Cnf").read_bytes() for c in CONFERENCES}

    # Every door appends its session line to one log.
    logs = root / "logs"
    logs.mkdir()
    doors = []
    for n in range(1, NODES + 1):
        process = subprocess.Popen(
            [door, str(n), "P%02d" % n, "y"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=dict(os.environ, SYSTEM=env["SYSTEM"], COMSPEC=str(comspec),
                     QUICKSIFT_CONSOLE="none", QUICKSIFT_COM1="stdio",
                     QUICKSIFT_LOG=str(logs)))
        prompted = threading.Event()
        paused = threading.Event()
        reader = threading.Thread(target=read_output, args=(process, prompted, paused))
        reader.start()
        doors.append((process, reader, prompted, paused))
    # Each caller answers once the compression prompt is there (keys typed
    # before the door has opened its port for good are lost, as on a modem):
    # choice 3 and a key to start the download; then Enter at the final
    # pause, once it is there (what arrives before the download has ended
    # is discarded with the transfer's leftovers). The lines stay open until
    # the doors have ended, so no carrier drops.
    for process, _, prompted, _ in doors:
        assert prompted.wait(timeout=60)
        process.stdin.write(b"3\rx")
        process.stdin.flush()
    for process, _, _, paused in doors:
        assert paused.wait(timeout=60)
        process.stdin.write(b"\r")
        process.stdin.flush()
    for process, reader, _, _ in doors:
        assert process.wait(timeout=120) == 0, process.stderr.read()
        reader.join()
        process.stdin.close()

    for n, caller in enumerate(CALLERS, start=1):
        assert (keep / ("%d.msg" % n)).read_bytes() == expected_packet(caller), caller
    # Nothing left in the packet directory.
    assert list((root / "B" / "PACKETS").iterdir()) == []

    # One whole line per door, none torn or lost.
    logged = {}
    for line in (logs / "quicksift.log").read_text().splitlines():
        fields = SESSION_LINE.match(line)
        assert fields, line
        assert fields["node"] not in logged, line
        logged[fields["node"]] = fields
    assert sorted(logged, key=int) == [str(n) for n in range(1, NODES + 1)]
    for n, caller in enumerate(CALLERS, start=1):
        fields = logged[str(n)]
        packet = expected_packet(caller)
        assert (fields["caller"], fields["end"], fields["method"]) == (caller, "normal", "ASC")
        assert int(fields["conferences"]) == len(CONFERENCES)
        assert int(fields["messages"]) == packet.count(b"=" * 79 + b"\r\nTo      : ")
        assert int(fields["bytes"]) == len(packet)

    for conf in CONFERENCES:
        after = read_user_records(str(root / conf["dir"] / "Users.Cnf"))
        raw_after = (root / conf["dir"] / "Users.Cnf").read_bytes()
        assert len(raw_after) == len(raw_before[conf["dir"]])
        newest = len(conf["messages"])
        for i, (old, new) in enumerate(zip(before[conf["dir"]], after)):
            old_bytes = raw_before[conf["dir"]][i * 500:(i + 1) * 500]
            new_bytes = raw_after[i * 500:(i + 1) * 500]
            if old["name"] in CALLERS:
                assert new["last_read"] == newest
                # Only LastRead (bytes 157-160) differs.
                assert old_bytes[:157] == new_bytes[:157] and old_bytes[161:] == new_bytes[161:]
            else:
                assert new_bytes == old_bytes


# Packing keeps a copy of the packet under the node's number; a node with a
# file hold-<node> is held there (started-<node> says so) until go-<node>.
HOLDING_RECORDER = r"""#!/bin/sh
case "$2" in
  *SiftPack.Bat)
    cp "$(printf '%s' "$3" | tr '\\' /).msg" '{keep}'/"$5.msg"
    if [ -e '{keep}'/hold-"$5" ]; then
      : > '{keep}'/started-"$5"
      i=0
      while [ ! -e '{keep}'/go-"$5" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
    fi
    ;;
esac
"""


def wait_for_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not path.exists():
        assert time.monotonic() < deadline, "waiting for %s" % path
        time.sleep(0.01)


class NodeDoor:
    """A door on node n for CALLERS[n - 1], on stdio pipes, with packet name
    MAIL: the README's old example, the same on every node."""

    def __init__(self, door, root, env, comspec, n):
        self.process = subprocess.Popen(
            [door, str(n), "MAIL", "y"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=dict(os.environ, SYSTEM=env["SYSTEM"], COMSPEC=str(comspec),
                     QUICKSIFT_CONSOLE="none", QUICKSIFT_COM1="stdio",
                     QUICKSIFT_LOG=str(root / "logs")))
        self.prompted = threading.Event()
        self.paused = threading.Event()
        self.output = bytearray()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(4096)
            if not chunk:
                break
            self.output += chunk
            if b"NONE" in self.output:
                self.prompted.set()
            if b"Resume" in self.output:
                self.paused.set()
        self.prompted.set()
        self.paused.set()

    def visit(self):
        """Answers the prompts: choice 3, a key for the download, and Enter
        at the final pause once it is there (what the caller sends while the
        download runs is discarded with its leftovers)."""
        assert self.prompted.wait(timeout=60)
        self.process.stdin.write(b"3\rx")
        self.process.stdin.flush()
        threading.Thread(target=self._answer_pause, daemon=True).start()

    def _answer_pause(self):
        if self.paused.wait(timeout=60) and self.process.poll() is None:
            try:
                self.process.stdin.write(b"\r")
                self.process.stdin.flush()
            except OSError:
                pass

    def finish(self):
        status = self.process.wait(timeout=60)
        self.reader.join()
        return status


def two_node_board():
    root = pathlib.Path(tempfile.mkdtemp(prefix="qsn"))
    keep = root / "kept"
    keep.mkdir()
    (root / "logs").mkdir()
    for n in (1, 2):
        env = build_board({"node": str(n), "paths": "host", "system": "B",
                           "drop": {"user_name": CALLERS[n - 1], "local_mode": 0,
                                    "status_line_on": 0},
                           "conferences": CONFERENCES}, str(root))
    comspec = root / "recorder.sh"
    comspec.write_text(HOLDING_RECORDER.format(keep=keep))
    comspec.chmod(comspec.stat().st_mode | stat.S_IXUSR)
    return root, keep, env, comspec


def pointers(root):
    return [[u["last_read"] for u in read_user_records(str(root / c["dir"] / "Users.Cnf"))]
            for c in CONFERENCES]


def test_a_packet_in_use_on_another_node_is_left_to_it(door):
    root, keep, env, comspec = two_node_board()
    (keep / "hold-1").touch()
    first = NodeDoor(door, root, env, comspec, 1)
    first.visit()
    wait_for_file(keep / "started-1")
    packet = root / "B" / "PACKETS" / "MAIL.msg"
    held = packet.read_bytes()
    drop_2 = (root / "B" / "SXDOOR.2").read_bytes()
    before = pointers(root)

    second = NodeDoor(door, root, env, comspec, 2)
    assert second.finish() == 0
    # It ended before the scan, told the caller and the sysop's log, and
    # changed nothing: not the packet, not a pointer, not its drop file.
    assert b"Your mail packet is being made on another node." in second.output
    assert b"Sifting" not in second.output
    assert ("Mail packet in use by another node: " + str(root / "B" / "PACKETS")) in \
        second.process.stderr.read().decode()
    assert packet.read_bytes() == held
    assert pointers(root) == before
    assert (root / "B" / "SXDOOR.2").read_bytes() == drop_2

    (keep / "go-1").touch()
    assert first.finish() == 0
    assert (keep / "1.msg").read_bytes() == expected_packet(CALLERS[0])
    assert not packet.exists()
    # The sysop's log tells the two visits apart.
    logged = [SESSION_LINE.match(line)
              for line in (root / "logs" / "quicksift.log").read_text().splitlines()]
    assert all(logged), logged
    assert [(fields["node"], fields["end"]) for fields in logged] == \
        [("2", "packet-in-use"), ("1", "normal")]


def test_a_packet_left_by_a_door_that_was_killed_is_replaced(door):
    root, keep, env, comspec = two_node_board()
    (keep / "hold-1").touch()
    first = NodeDoor(door, root, env, comspec, 1)
    first.visit()
    wait_for_file(keep / "started-1")
    first.process.kill()
    (keep / "go-1").touch()  # the batch file it started still holds its line
    first.finish()
    packet = root / "B" / "PACKETS" / "MAIL.msg"
    assert packet.exists()

    second = NodeDoor(door, root, env, comspec, 2)
    second.visit()
    assert second.finish() == 0
    assert (keep / "2.msg").read_bytes() == expected_packet(CALLERS[1])
    assert not packet.exists()
