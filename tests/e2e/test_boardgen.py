"""The board builder as a program and its record readers, which the other
end-to-end tests rely on to set up boards and to read the results back."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import boardgen  # noqa: E402


def test_cli_builds_the_sample_board_and_prints_its_environment(tmp_path):
    out = subprocess.run(
        [sys.executable, str(ROOT / "tools/boardgen.py"), str(ROOT / "examples/sample-board.json"),
         str(tmp_path)],
        check=True, capture_output=True, text=True).stdout
    env = dict(line.split("=", 1) for line in out.splitlines())
    assert env == {"SYSTEM": "C:\\BBS", "QUICKSIFT_DRIVE_C": str(tmp_path)}

    drop = boardgen.read_drop(tmp_path / "BBS/SXDOOR.1")
    assert drop["user_name"] == "Jane Doe"
    assert drop["local_mode"] == 1
    config = boardgen.read_config(tmp_path / "BBS/CONFIG.1")
    assert config["packet_dir"] == "C:\\BBS\\PACKETS"
    assert config["sysop_macros"][0] == "Hello from the sysop!"
    users = boardgen.read_user_records(tmp_path / "BBS/CONF/MAIN/Users.Cnf")
    assert [(u["name"], u["last_read"]) for u in users] == [("Sysop", 2), ("JANE DOE", 1)]
    assert (tmp_path / "BBS/CONF/MAIN/Msgbase/00000004.Msg").read_bytes() == b"Not for Jane.\r\n"
    assert (tmp_path / "BBS/CONF/MAIN/Msgbase/Headers.Dat").stat().st_size == 4 * 150
    assert b"CONF_MSGAREAS" not in (tmp_path / "BBS/CONF/FILES/Confdata.1").read_bytes()


def test_host_paths_and_odd_conferences(tmp_path):
    description = {
        "node": "7",
        "conferences": [
            {"number": 3, "name": "Lost", "dir": "LOST", "confcfg": False},
            {"number": 4, "name": "Gaps", "dir": "GAPS",
             "messages": [{"number": 3, "status": " ", "text": None}]},
        ],
    }
    env = boardgen.build_board(description, tmp_path)
    assert env == {"SYSTEM": str(tmp_path / "BBS")}
    confcfg = (tmp_path / "BBS/ConfCfg.7").read_bytes().split(b"\r\n")
    assert b"CONFERENCE 4 Gaps " + str(tmp_path / "GAPS").encode() in confcfg
    assert not any(line.startswith(b"CONFERENCE 3") for line in confcfg)
    # Message 3 alone: two empty records before it, and no text file.
    headers = (tmp_path / "GAPS/Msgbase/Headers.Dat").read_bytes()
    assert len(headers) == 3 * 150 and headers[147] == 0 and headers[2 * 150 + 147] == ord(" ")
    assert not list((tmp_path / "GAPS/Msgbase").glob("*.Msg"))
