#!/usr/bin/env python3
"""The documents' examples, run as written: every EXAMPLES block of the three
manual pages and every command block of the README's sysop sections.

    check_examples.py SOURCE_DIR BUILD_DIR

The examples name the paths an installed system has: the programs in
/usr/bin, the examples in /usr/share/doc/quicksift/examples, a board in
/srv/bbs, the session log in /var/log/bbs and sockets in /run/bbs. The check
runs them in a mount and network namespace of its own (unshare), where the build's
programs and the source's examples are laid over /usr/bin and /usr/share/doc,
/srv, /run and /var/log are empty file systems, /etc takes writes in a layer
of its own and the network is a loopback
of its own, so nothing of the host is touched and no port is shared. Each document starts afresh: the README's blocks run in their
order (its set-up block builds the board), and a manual page's run after the
README's set-up block.

A command that starts the door is driven as its line asks, up to the door's
banner: a caller on a pty for stdio, a socket on standard input for fd:0, a
connection for tcp:HOST:PORT; a quicksift-monitor command right after it is
run in a pty of 80x25, shown the door's screen and detached with Ctrl-].
A quicksift-web command (right after a door, or alone) is run until it
answers /api/nodes over HTTP, listing the door when one runs, then stopped
with SIGTERM, which it must end with status 0. Then the caller hangs up, and
the door must end with status 0. Every other
command runs to its end and must end with status 0; consecutive ones run in
one shell, so what one sets (the board builder's eval) holds for the next.

Not run: the README's opening block (the developer's two commands) and a
block right after a line "<!-- examples check: not run ... -->". The README's
JSON blocks must be the sample descriptions' text. Without namespaces (no
unshare, no overlay file system) the check is skipped (status 77) with the
reason."""

import os
import pathlib
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
# Only a hung run waits this long for an event.
HANG_SECONDS = 60
BANNER = b"ASCII offline mail door"
NOT_RUN = "<!-- examples check: not run"
# The programs the documents run, each in the build's bin folder.
PROGRAMS = ["quicksift", "quicksift-cmd", "quicksift-monitor", "quicksift-web"]
EXAMPLE_FILES = ["SiftPack.Bat", "SiftSend.Bat", "sample-board.json",
                 "sample-board-remote.json"]
MAN_PAGES = ["quicksift.1", "quicksift-cmd.1", "quicksift-monitor.1", "quicksift-web.1"]


class Failure(Exception):
    pass


# --- Reading the documents ----------------------------------------------------


def readme_blocks(text):
    """The README's fenced blocks as (info, lines, runnable)."""
    blocks = []
    lines = text.splitlines()
    i = 0
    previous = ""
    while i < len(lines):
        line = lines[i]
        if line.startswith("```") and len(line) > 3:
            info = line[3:].strip()
            j = i + 1
            while not lines[j].startswith("```"):
                j += 1
            blocks.append((info, lines[i + 1:j], not previous.startswith(NOT_RUN)))
            i = j + 1
            previous = ""
            continue
        if line.strip():
            previous = line.strip()
        i += 1
    return blocks


ROFF_ESCAPES = {r"\e": "\\", r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\(ga": "`", r"\&": ""}


def unroff(line):
    """A line of an .EX block as the reader sees it; an escape not known here
    is a failure, so nothing is run as misread."""
    out = ""
    i = 0
    while i < len(line):
        if line[i] != "\\":
            out += line[i]
            i += 1
            continue
        for escape, text in ROFF_ESCAPES.items():
            if line.startswith(escape, i):
                out += text
                i += len(escape)
                break
        else:
            raise Failure("unknown roff escape in %r" % line)
    return out


def man_examples(text):
    """The .EX blocks of a page's EXAMPLES section, as shell lines."""
    section = text.split("\n.SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    return [[unroff(line) for line in block.split("\n.EE", 1)[0].strip("\n").splitlines()]
            for block in section.split(".EX\n")[1:]]


def commands(lines):
    """A block's commands: continued lines joined, blank and comment lines
    left out."""
    joined = []
    current = ""
    for line in lines:
        if line.endswith("\\"):
            current += line[:-1] + " "
            continue
        current += line
        if current.strip() and not current.lstrip().startswith("#"):
            joined.append(current.strip())
        current = ""
    return joined


def words(command):
    return shlex.split(command, comments=True)


def program_of(command):
    """The program a command runs and the assignments before it."""
    assignments = {}
    for word in words(command):
        name, equals, value = word.partition("=")
        if equals and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            assignments[name] = value
            continue
        return word, assignments
    return "", assignments


def kind_of(command):
    program, _ = program_of(command)
    rest = words(command)[-1] if words(command) else ""
    if program == "quicksift" and rest not in ("--help", "--version"):
        return "door"
    if program == "quicksift-monitor":
        return "monitor"
    if program == "quicksift-web" and rest not in ("--help", "--version"):
        return "web"
    return "plain"


# --- Running them -------------------------------------------------------------


def wait_until(check, what):
    deadline = time.monotonic() + HANG_SECONDS
    while not check():
        if time.monotonic() > deadline:
            raise Failure("waiting for " + what)
        time.sleep(0.01)


class Reader:
    """Bytes from a descriptor, gathered as they come."""

    def __init__(self, fd):
        self.fd = fd
        self.data = bytearray()
        self.ended = False

    def pump(self):
        while not self.ended and select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.ended = True
            self.data += chunk
        return self

    def shows(self, text):
        return text in self.pump().data


def run_plain(script, where):
    result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=where,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=HANG_SECONDS)
    if result.returncode != 0:
        raise Failure("%s\nended with status %d:\n%s%s" % (script, result.returncode,
                                                             result.stdout, result.stderr))
    return result.stdout


def drive_door(command, monitor, where):
    _, settings = program_of(command)
    line = settings.get("QUICKSIFT_COM1", "stdio")
    stderr_path = pathlib.Path(where) / "door-stderr.txt"
    closing = []
    stdio = subprocess.DEVNULL
    caller = None
    if line == "stdio":
        master, slave = os.openpty()
        stdio, caller = slave, Reader(master)
        closing += [slave]
    elif line == "fd:0":
        ours, theirs = socket.socketpair()
        stdio, caller = theirs.fileno(), Reader(ours.fileno())
        closing += [theirs]
    elif not line.startswith("tcp:"):
        raise Failure("no way to be the caller on " + line)
    with open(stderr_path, "wb") as stderr:
        door = subprocess.Popen(["bash", "-c", command], cwd=where, stdin=stdio, stdout=stdio,
                                stderr=stderr, start_new_session=True)
    for item in closing:
        item.close() if hasattr(item, "close") else os.close(item)
    log = lambda: stderr_path.read_text(errors="replace")
    try:
        if line.startswith("tcp:"):
            address = line[4:].split(",")[0]
            wait_until(lambda: "waiting for a caller on " + address in log()
                       or door.poll() is not None, "the door to listen on " + address)
            if door.poll() is not None:
                raise Failure("the door ended (status %d) before it listened:\n%s"
                              % (door.returncode, log()))
            host, port = address.rsplit(":", 1)
            connection = socket.create_connection((host, int(port)))
            caller = Reader(connection.fileno())
        wait_until(lambda: caller.shows(BANNER) or door.poll() is not None, "the door's banner")
        if door.poll() is not None:
            raise Failure("the door ended (status %d) before its banner:\n%s"
                          % (door.returncode, log()))
        if monitor is not None and kind_of(monitor) == "web":
            drive_web(monitor, where, with_door=True)
        elif monitor is not None:
            drive_monitor(monitor, settings, where)
        # The caller hangs up.
        if line == "stdio":
            os.close(caller.fd)
        elif line == "fd:0":
            ours.close()
        else:
            connection.close()
        status = door.wait(HANG_SECONDS)
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
    if status != 0 or "Runtime error" in log():
        raise Failure("%s\nended with status %d:\n%s" % (command, status, log()))


def drive_monitor(command, settings, where):
    console = settings.get("QUICKSIFT_CONSOLE", "")
    if not console.startswith("unix:"):
        raise Failure("a monitor without a door on a unix: console")
    wait_until(lambda: os.path.exists(console[5:]), "the door's console socket")
    import fcntl
    import struct
    import termios
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    monitor = subprocess.Popen(["bash", "-c", command], cwd=where, stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE, start_new_session=True,
                               env=dict(os.environ, TERM="xterm"))
    os.close(slave)
    screen = Reader(master)
    try:
        wait_until(lambda: screen.shows(BANNER) or monitor.poll() is not None,
                   "the door's screen in the monitor")
        os.write(master, b"\x1d")  # Ctrl-]: detach
        status = monitor.wait(HANG_SECONDS)
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
        os.close(master)
    if status != 0:
        raise Failure("%s\nended with status %d:\n%s" % (command, status,
                                                         monitor.stderr.read().decode()))


def drive_web(command, where, with_door=False):
    import json
    import urllib.request
    stderr_path = pathlib.Path(where) / "web-stderr.txt"
    with open(stderr_path, "wb") as stderr:
        web = subprocess.Popen(["bash", "-c", "exec " + command], cwd=where,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=stderr, start_new_session=True)
    log = lambda: stderr_path.read_text(errors="replace")
    try:
        wait_until(lambda: re.search(r"listening on (http://\S+/)", log())
                   or web.poll() is not None, "quicksift-web to listen")
        if web.poll() is not None:
            raise Failure("quicksift-web ended (status %d) before it listened:\n%s"
                          % (web.returncode, log()))
        nodes_url = re.search(r"listening on (http://\S+/)", log()).group(1) + "api/nodes"

        def nodes():
            with urllib.request.urlopen(nodes_url, timeout=HANG_SECONDS) as answer:
                return json.loads(answer.read())

        wait_until(lambda: nodes() if with_door else True, "the door in quicksift-web's list")
        web.send_signal(signal.SIGTERM)
        status = web.wait(HANG_SECONDS)
    finally:
        if web.poll() is None:
            web.kill()
            web.wait()
    if status != 0:
        raise Failure("%s\nended with status %d:\n%s" % (command, status, log()))


def run_block(block, where):
    cmds = commands(block)
    i = 0
    while i < len(cmds):
        kind = kind_of(cmds[i])
        if kind == "plain":
            j = i
            while j < len(cmds) and kind_of(cmds[j]) == "plain":
                j += 1
            run_plain("\n".join(cmds[i:j]), where)
            i = j
        elif kind == "door":
            monitor = cmds[i + 1] if i + 1 < len(cmds) and \
                kind_of(cmds[i + 1]) in ("monitor", "web") else None
            drive_door(cmds[i], monitor, where)
            i += 2 if monitor else 1
        elif kind == "web":
            drive_web(cmds[i], where)
            i += 1
        else:
            raise Failure("a monitor without its door before it: " + cmds[i])


def fresh_system():
    """Empty /srv, /run and /var/log (the namespace's own)."""
    for top in ("/srv", "/run", "/var/log"):
        for entry in os.listdir(top):
            path = os.path.join(top, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)


def mount(*args):
    subprocess.run(["mount", *args], check=True, capture_output=True, text=True)


def loopback_up():
    """The namespace's own network starts with its loopback down."""
    import fcntl
    import struct
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(probe, siocgifflags, request))[1]
        fcntl.ioctl(probe, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def inside(source, build):
    """In the namespace: lays the build and the examples over the system's
    directories, then runs every document's examples."""
    mount("--make-rprivate", "/")
    loopback_up()
    stage = pathlib.Path(tempfile.mkdtemp(prefix="qs-examples-"))
    try:
        (stage / "bin").mkdir()
        for name in PROGRAMS:
            os.symlink(build / "bin" / name, stage / "bin" / name)
        examples = stage / "doc" / "quicksift" / "examples"
        examples.mkdir(parents=True)
        for name in EXAMPLE_FILES:
            shutil.copy(source / "examples" / name, examples / name)
        shutil.copy(source / "tools" / "boardgen.py", examples / "boardgen.py")
        os.chmod(examples / "boardgen.py", 0o755)
        shutil.copy(source / "README.md", stage / "doc" / "quicksift" / "README.md")
        mount("-t", "overlay", "overlay", "-o", "lowerdir=%s:/usr/bin" % (stage / "bin"),
              "/usr/bin")
        mount("-t", "overlay", "overlay", "-o",
              "lowerdir=%s:/usr/share/doc" % (stage / "doc"), "/usr/share/doc")
        for top in ("/srv", "/run", "/var/log"):
            mount("-t", "tmpfs", "tmpfs", top)
        # What an example writes under /etc (the web view's token) lands in
        # a layer of the stage's, never in the host's /etc.
        for layer in ("etc-upper", "etc-work"):
            (stage / layer).mkdir()
        mount("-t", "overlay", "overlay", "-o", "lowerdir=/etc,upperdir=%s,workdir=%s"
              % (stage / "etc-upper", stage / "etc-work"), "/etc")
        work = stage / "work"
        work.mkdir()

        readme = [lines for info, lines, runnable in readme_blocks(
            (source / "README.md").read_text())[1:] if info == "sh" and runnable]
        setup = next(block for block in readme if any("boardgen.py" in l for l in block))
        documents = [("README.md", readme)] + [
            ("man/" + page, [setup] + man_examples((source / "man" / page).read_text()))
            for page in MAN_PAGES]
        failed = 0
        for name, blocks in documents:
            fresh_system()
            for number, block in enumerate(blocks):
                try:
                    run_block(block, str(work))
                except (Failure, OSError, subprocess.TimeoutExpired) as error:
                    failed += 1
                    print("%s, block %d:\n  %s\n%s\n" % (name, number + 1, "\n  ".join(block),
                                                          error), file=sys.stderr)
            print("%s: %d blocks run" % (name, len(blocks)))
        return 1 if failed else 0
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def check_json(source):
    """The README's JSON blocks are the sample descriptions' text."""
    samples = {(source / "examples" / name).read_text(): name
               for name in EXAMPLE_FILES if name.endswith(".json")}
    found = [("\n".join(lines) + "\n") for info, lines, _ in
             readme_blocks((source / "README.md").read_text()) if info == "json"]
    missing = [text for text in found if text not in samples]
    for text in missing:
        print("README.md: a JSON block that is no sample file's text:\n" + text, file=sys.stderr)
    return not missing and bool(found)


def main(argv):
    if len(argv) == 4 and argv[1] == "--inside":
        return inside(pathlib.Path(argv[2]), pathlib.Path(argv[3]))
    if len(argv) != 3:
        print("usage: check_examples.py SOURCE_DIR BUILD_DIR", file=sys.stderr)
        return 2
    source, build = pathlib.Path(argv[1]).resolve(), pathlib.Path(argv[2]).resolve()
    if not check_json(source):
        return 1
    unshare = shutil.which("unshare")
    if unshare is None:
        print("skipped: no unshare for a mount namespace", file=sys.stderr)
        return SKIPPED
    as_root = [] if os.geteuid() == 0 else ["--map-root-user"]
    # A network of its own too: the examples' ports are nobody else's.
    probe = subprocess.run([unshare, "--mount", "--net", *as_root, "sh", "-c",
                            "mount -t tmpfs tmpfs /srv && mount -t overlay overlay "
                            "-o lowerdir=/srv:/usr/bin /usr/bin"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        print("skipped: no mount namespace with tmpfs and overlay here: " + probe.stderr.strip(),
              file=sys.stderr)
        return SKIPPED
    return subprocess.run([unshare, "--mount", "--net", *as_root, sys.executable,
                           os.path.abspath(__file__),
                           "--inside", str(source), str(build)]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
