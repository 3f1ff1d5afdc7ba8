#!/usr/bin/env python3
"""Lists the functions of the program and the machine that nothing calls.

Universal Ctags names every function defined or declared in the layered
source folders (pc/, serial/, door/, display/, packer/) and in the programs
built beside them (tools/, web/). A function is called when its name stands
anywhere else in those folders, in bench/ or in fuzz/ (a call, or its address
taken for a table or a callback), comments and strings left out; a function
of an anonymous namespace or a static one only counts what its own file says,
since no other file can reach it (the compiler warns of those as well, but
only where nothing at all names them). A name that only tests use is
uncalled too, unless its declaration says it is there for tests (a comment
just above it that speaks of tests).

    check_uncalled.py [SOURCE_ROOT]   exit status 0: none, 1: some (listed)
    check_uncalled.py --self-test     shows that a planted uncalled function
                                      is caught, and a clean tree passes
"""

import collections
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

DEFINING = ["pc/", "serial/", "door/", "display/", "packer/", "tools/", "web/"]
CALLING = DEFINING + ["bench/", "fuzz/"]
TESTS = ["tests/"]
SUFFIXES = {".cpp", ".h", ".c"}
# Called by the system or a framework, never by name in the tree.
ENTRY_POINTS = {"main", "LLVMFuzzerTestOneInput", "LLVMFuzzerInitialize"}
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# Comments and literals, which name nothing: one alternation, so that a
# quote inside a comment or a comment marker inside a string is skipped.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def code_lines(text):
    """The text's lines with comments and literals blanked, line numbers kept."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return NOT_CODE.sub(blank, text).split("\n")


def sources(root, folders):
    found = []
    for folder in folders:
        base = root / folder
        if base.is_dir():
            found += [p for p in sorted(base.rglob("*")) if p.suffix in SUFFIXES and p.is_file()]
    return found


def functions(root, files):
    """(name, relative path, line, file-local) of each function ctags finds."""
    if not files:
        return []
    ctags = shutil.which("ctags")
    if ctags is None:
        raise SystemExit("check_uncalled.py: ctags (universal-ctags) is not installed")
    run = subprocess.run(
        [ctags, "--output-format=json", "--languages=C,C++", "--language-force=C++",
         "--kinds-C++=fp", "--fields=+nZKS", "-f", "-"] + [str(f.relative_to(root)) for f in files],
        cwd=root, capture_output=True, text=True, check=True)
    found = []
    for line in run.stdout.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag":
            continue
        name, scope = tag["name"], tag.get("scope", "")
        # Constructors, destructors and operators are called by the language,
        # a lambda by whoever holds it.
        if name.startswith(("~", "operator", "__anon")) or name == scope.split("::")[-1]:
            continue
        # A free function of an anonymous namespace, or a static one, is the
        # file's own; a member may be called through a base class anywhere.
        free = tag.get("scopeKind", "namespace") == "namespace"
        local = free and ("__anon" in scope or
                          tag.get("pattern", "").lstrip("/^").startswith("static "))
        found.append((name, tag["path"], tag["line"], local))
    return found


def uncalled(root):
    root = pathlib.Path(root)
    defining = sources(root, DEFINING)
    calling = sources(root, CALLING)
    tests = sources(root, TESTS)
    lines = {p.relative_to(root).as_posix(): code_lines(p.read_text(errors="replace"))
             for p in set(calling) | set(tests)}
    comments = {p.relative_to(root).as_posix(): p.read_text(errors="replace").split("\n")
                for p in defining}
    tags = functions(root, defining)
    sites = collections.defaultdict(set)  # name -> (path, line) of its definitions and declarations
    for name, path, line, _ in tags:
        sites[name].add((path, line))

    # name -> path -> the lines it stands on, once per occurrence
    where = collections.defaultdict(lambda: collections.defaultdict(list))
    for path, text in lines.items():
        for number, line in enumerate(text, 1):
            for word in IDENTIFIER.findall(line):
                if word in sites:
                    where[word][path].append(number)

    def uses(name, paths):
        return sum(1 for path in paths for number in where[name].get(path, ())
                   if (path, number) not in sites[name])

    calling_paths = [p.relative_to(root).as_posix() for p in calling]
    test_paths = [p.relative_to(root).as_posix() for p in tests]
    reported = set()
    found = []
    for name, path, line, local in sorted(tags, key=lambda t: (t[1], t[2])):
        if name in ENTRY_POINTS or (name, path if local else None) in reported:
            continue
        if uses(name, [path] if local else calling_paths) > 0:
            continue
        if not local and uses(name, test_paths) > 0 and said_for_tests(name, comments):
            continue
        reported.add((name, path if local else None))
        found.append(f"{path}:{line}: {name} is called by nothing" +
                     (" but tests" if not local and uses(name, test_paths) else ""))
    return found


def said_for_tests(name, comments):
    """Whether a declaration of name says it is there for tests: a comment
    that speaks of tests ("For tests.", "tests ask", "how tests collect
    them") in the lines above it up to the last blank one, which hold the
    comments of the group of declarations it stands in."""
    for text in comments.values():
        for number, line in enumerate(text):
            if line.lstrip().startswith("//") or not re.search(r"\b" + re.escape(name) + r"\s*\(", line):
                continue
            above = number - 1
            block = []
            while above >= 0 and text[above].strip():
                if text[above].lstrip().startswith("//"):
                    block.append(text[above])
                above -= 1
            if re.search(r"\btests?\b", " ".join(block), re.I):
                return True
    return False


def self_test():
    """A planted uncalled function is caught; with a caller, or as a test seam
    that says so, it passes; a clean tree passes."""
    clean = {
        "pc/dev.h": "namespace pc {\n// What the device does.\nint Read(int port);\n}\n",
        "pc/dev.cpp": '#include "pc/dev.h"\nnamespace pc {\nint Read(int port) { return port; }\n}\n',
        "serial/use.cpp": '#include "pc/dev.h"\nint Use() { return pc::Read(1); }\n',
        "tools/tool.cpp": "int Use();\nint main() { return Use(); }\n",
    }
    cases = [
        ("an uncalled function", "pc/dev.cpp",
         "namespace pc {\nint Spare() { return 2; }\n}\n", "Spare is called by nothing"),
        ("a function only tests call", "pc/dev.h",
         "namespace pc {\n// What else it does.\nint Probe();\n}\n", "Probe is called by nothing but tests"),
        ("an uncalled file-local function", "pc/dev.cpp",
         "namespace {\nint Helper() { return 3; }\n}\n", "Helper is called by nothing"),
        ("a name said only in a comment", "pc/dev.cpp",
         "// Lonely() would be called here.\nint Lonely() { return 4; }\n", "Lonely is called by nothing"),
    ]
    passing = [
        ("a called function", "pc/dev.cpp",
         "namespace pc {\nint Twice() { return Read(2); }\n}\nint Call() { return pc::Twice(); }\n"),
        ("a test seam that says so", "pc/dev.h",
         "namespace pc {\n// For tests: the device's state.\nint Probe();\n}\n"),
        ("a function whose address a table takes", "pc/dev.cpp",
         "namespace {\nint Row() { return 5; }\n}\nint (*const kTable[])() = {&Row};\n"
         "int Pick() { return kTable[0](); }\nint Start() { return Pick(); }\n"),
    ]
    test_file = ("tests/unit/dev_test.cpp", "int Probe();\nint T() { return Probe(); }\n")

    def build(extra=None):
        directory = tempfile.TemporaryDirectory()
        files = dict(clean)
        files[test_file[0]] = test_file[1]
        if extra:
            files[extra[0]] = files.get(extra[0], "") + extra[1]
        for relative, text in files.items():
            path = pathlib.Path(directory.name) / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return directory

    ok = True
    with build() as directory:
        found = uncalled(directory)
        if found:
            print("self-test: the clean tree fails:", found)
            ok = False
    for what, relative, text, expected in cases:
        with build((relative, text)) as directory:
            found = [f for f in uncalled(directory) if "Use is" not in f and "Start is" not in f]
            if len(found) != 1 or expected not in found[0]:
                print(f"self-test: {what} gave {found}, expected one line naming '{expected}'")
                ok = False
    for what, relative, text in passing:
        with build((relative, text)) as directory:
            found = [f for f in uncalled(directory) if "Call is" not in f and "Start is" not in f]
            if found:
                print(f"self-test: {what} is reported: {found}")
                ok = False
    print("self-test: " + ("each planted function is caught" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = uncalled(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} function(s) that nothing calls (see this script's header)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
