"""The installed package, as a sysop gets it: the door, the batch
interpreter and the examples from the unpacked package (QS_INSTALLED_ROOT),
run on the sample board in a directory outside the source tree, with
COMSPEC found on the PATH, and the web view from the package serving its
pages. scripts/package.sh runs this."""

import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import urllib.request
import zipfile

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from conftest import PtyScreen  # noqa: E402

ROOT = pathlib.Path(os.environ["QS_INSTALLED_ROOT"])
BIN = ROOT / "usr" / "bin"
EXAMPLES = ROOT / "usr" / "share" / "doc" / "quicksift" / "examples"


def test_the_installed_door_serves_the_sample_board(tmp_path):
    assert SOURCE_DIR not in tmp_path.parents
    board = tmp_path / "sample"
    # The board builder is installed as a program of its own.
    made = subprocess.run([str(EXAMPLES / "boardgen.py"), str(EXAMPLES / "sample-board.json"),
                           str(board)], check=True, capture_output=True, text=True).stdout
    board_env = dict(shlex.split(line)[1].split("=", 1) for line in made.splitlines())
    for batch_file in ("SiftPack.Bat", "SiftSend.Bat"):
        shutil.copy(EXAMPLES / batch_file, board / "BBS" / batch_file)
    downloads = tmp_path / "downloads"
    logs = tmp_path / "logs"
    downloads.mkdir()
    logs.mkdir()

    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("QUICKSIFT_", "QS_"))}
    env["PATH"] = str(BIN) + os.pathsep + env.get("PATH", "")
    comspec = shutil.which("quicksift-cmd", path=env["PATH"])
    assert comspec == str(BIN / "quicksift-cmd")
    env.update(board_env, COMSPEC=comspec, TERM="xterm", QUICKSIFT_CONSOLE="tty",
               QUICKSIFT_DOWNLOADS=str(downloads), QUICKSIFT_LOG=str(logs))

    run = PtyScreen([shutil.which("quicksift", path=env["PATH"]), "1", "SAMPLE", "y"],
                    env=env, cwd=str(tmp_path), stderr_path=tmp_path / "stderr.txt")
    try:
        run.wait_for("NONE >:")
        run.send("1\r")
        run.wait_for("Press any key to start downloading")
        run.send("k")
        run.wait_for("Space to Resume")
        run.send(" ")
        assert run.wait_exit() == (0, None), (tmp_path / "stderr.txt").read_text()
    finally:
        run.close()

    with zipfile.ZipFile(downloads / "SAMPLE.ZIP") as archive:
        assert archive.namelist() == ["SAMPLE.msg"]
        assert b"Your account" in archive.read("SAMPLE.msg")
    (line,) = (logs / "quicksift.log").read_text().splitlines()
    assert ' node=1 caller="Jane Doe" ' in line and " method=ZIP end=normal " in line
    assert (tmp_path / "stderr.txt").read_text() == ""


def test_the_installed_web_view_serves_its_pages(tmp_path):
    sockets = tmp_path / "sockets"
    sockets.mkdir()
    web = subprocess.Popen([str(BIN / "quicksift-web"), "--sockets", str(sockets),
                            "--listen", "127.0.0.1:0"], stderr=subprocess.PIPE, text=True)
    try:
        line = web.stderr.readline()
        assert "read-only" in line, line
        base = line.split("listening on ")[1].split()[0]
        with urllib.request.urlopen(base + "api/nodes", timeout=60) as answer:
            assert answer.read() == b"[]"
        with urllib.request.urlopen(base + "static/app.js", timeout=60) as answer:
            assert b"EventSource" in answer.read()
    finally:
        web.terminate()
        assert web.wait(60) == 0
