#!/usr/bin/env python3
"""Checks the #include lines of the layered source folders against the layer
order, lowest first:

    base             the vocabulary every layer shares (control characters)
    pc/host          the one edge to Linux: clocks, the environment, the
                     poller, signals, terminals; then
    pc/host/fs,      files and locks,
    pc/host/line     the caller's line, its backends, the relay of a child;
    pc/host/console  the sysop's console (it hands the terminal to a child)
    pc/core          the processor, memory, ports, the 8259 pair, the clock
                     and the scheduler below every device
    pc/bios          the BIOS and the video adapter
    pc/dos           DOS: files, paths, exec, the sysop's notes on paths
    pc/runtime       the language run-time: exit chain, errors, heap
    pc/serial        the UART, its registers and the wiring of the lines
    pc               the machine as a whole (boot, the run) and its settings
    serial           the program's serial driver
    door kit         door/ and display/, one layer whose two folders include each other
    packer           the program's driver and the door's job

A file may include headers of its own layer and of the layers below it. Two
rules fail the check:
  - an include of a project header from a layer above the file's own;
  - an include of a POSIX or Linux system header (unistd.h, sys/..., termios.h,
    errno and the like) outside pc/host, the only code that touches Linux.
tools/, web/, tests/, bench/ and fuzz/ sit on top and are not checked.

    check_include_layers.py [SOURCE_ROOT]   exit status 0: clean, 1: violations
    check_include_layers.py --self-test     shows that each rule catches a
                                            planted include, and a clean tree passes
"""

import pathlib
import re
import sys
import tempfile

# Folder (relative to the source root) -> layer rank, lowest first. The first
# matching prefix wins, so pc/host/line/ is matched before pc/host/, and that
# before pc/.
LAYERS = [
    ("base/", 0, "base"),
    ("pc/host/fs/", 2, "pc/host/fs"),
    ("pc/host/line/", 2, "pc/host/line"),
    ("pc/host/console/", 3, "pc/host/console"),
    ("pc/host/", 1, "pc/host"),
    ("pc/core/", 10, "pc/core"),
    ("pc/bios/", 11, "pc/bios"),
    ("pc/dos/", 12, "pc/dos"),
    ("pc/runtime/", 13, "pc/runtime"),
    ("pc/serial/", 14, "pc/serial"),
    ("pc/", 15, "pc"),
    ("serial/", 20, "serial"),
    ("door/", 30, "door kit"),
    ("display/", 30, "door kit"),
    ("packer/", 40, "packer"),
]
SOURCE_SUFFIXES = {".cpp", ".h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# System headers that reach the operating system rather than the language.
LINUX_HEADERS = re.compile(
    r"^(unistd\.h|fcntl\.h|poll\.h|signal\.h|csignal|termios\.h|dirent\.h|errno\.h|cerrno|"
    r"dlfcn\.h|pthread\.h|pwd\.h|grp\.h|netdb\.h|term\.h|curses\.h|ncurses\.h|"
    r"(sys|netinet|arpa|linux|asm)/.*)$")


def touches_linux(relative):
    return relative.startswith("pc/host/")


def layer_of(relative):
    for prefix, rank, name in LAYERS:
        if relative.startswith(prefix):
            return rank, name
    return None


def violations(root):
    root = pathlib.Path(root)
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        own = layer_of(relative)
        if own is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, target = match.groups()
            where = f"{relative}:{number}"
            if kind == '"':
                theirs = layer_of(target)
                if theirs is not None and theirs[0] > own[0]:
                    found.append(f"{where}: {own[1]} includes {target} of {theirs[1]}, "
                                 "a layer above it")
            elif not touches_linux(relative) and LINUX_HEADERS.match(target):
                found.append(f"{where}: {own[1]} includes <{target}>: only pc/host touches Linux")
    return found


def self_test():
    """Each rule fails on a planted include; the same tree without it passes."""
    clean = {
        "pc/host/clock.h": '#include <time.h>\n',
        "pc/host/file.cpp": '#include <unistd.h>\n#include "pc/host/clock.h"\n',
        "pc/host/line/line.cpp": '#include <unistd.h>\n#include "pc/host/clock.h"\n',
        "pc/core/ports.cpp": '#include "pc/host/clock.h"\n',
        "pc/dos/dos.cpp": '#include "pc/core/ports.h"\n',
        "pc/machine.cpp": '#include "pc/host/clock.h"\n#include "pc/dos/dos.h"\n#include <cstdint>\n',
        "serial/driver.cpp": '#include "pc/machine.h"\n',
        "door/input.cpp": '#include "display/output.h"\n#include "serial/driver.h"\n',
        "display/output.cpp": '#include "door/state.h"\n',
        "packer/main.cpp": '#include "door/input.h"\n#include "pc/host/clock.h"\n',
        "tools/cmd.cpp": '#include "packer/main.h"\n#include <unistd.h>\n',
    }
    planted = [
        ("pc/host/file.cpp", '#include "pc/machine.h"\n', "pc/host includes pc/machine.h"),
        ("pc/host/file.cpp", '#include "pc/host/line/line.h"\n',
         "pc/host includes pc/host/line/line.h"),
        ("pc/core/ports.cpp", '#include "pc/dos/dos.h"\n', "pc/core includes pc/dos/dos.h"),
        ("pc/dos/dos.cpp", '#include "pc/machine.h"\n', "pc/dos includes pc/machine.h"),
        ("pc/machine.cpp", '#include "serial/driver.h"\n', "pc includes serial/driver.h"),
        ("serial/driver.cpp", '#include "door/state.h"\n', "serial includes door/state.h"),
        ("display/output.cpp", '#include "packer/main.h"\n',
         "door kit includes packer/main.h"),
        ("door/input.cpp", '#include <sys/stat.h>\n', "<sys/stat.h>: only pc/host"),
        ("pc/machine.cpp", '#include <cerrno>\n', "<cerrno>: only pc/host"),
    ]

    def build(files, extra=None):
        directory = tempfile.TemporaryDirectory()
        for relative, text in files.items():
            path = pathlib.Path(directory.name) / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text + (extra[1] if extra and extra[0] == relative else ""))
        return directory

    ok = True
    with build(clean) as directory:
        if violations(directory):
            print("self-test: the clean tree fails:", violations(directory))
            ok = False
    for relative, line, expected in planted:
        with build(clean, (relative, line)) as directory:
            found = violations(directory)
            if len(found) != 1 or expected not in found[0]:
                print(f"self-test: {line.strip()} in {relative} gave {found}, "
                      f"expected one violation naming '{expected}'")
                ok = False
    print("self-test: " + ("each planted include is caught" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) run against the layer order (see this script's header)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
