"""The board builder as a program and its record readers, which the other
end-to-end tests rely on to set up boards and to read the results back."""

import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import boardgen  # noqa: E402


def test_cli_builds_the_sample_board_and_prints_its_environment(tmp_path):
    # A directory with a quote and a space in its name, as a shell's eval
    # must take it.
    board = tmp_path / "it's a board"
    out = subprocess.run(
        [str(ROOT / "tools/boardgen.py"), str(ROOT / "examples/sample-board.json"), str(board)],
        check=True, capture_output=True, text=True).stdout
    assert out.splitlines() == ["export SYSTEM='C:\\BBS'",
                                "export QUICKSIFT_DRIVE_C='%s'" % str(board).replace("'", "'\\''")]
    shown = subprocess.run(["sh", "-c", 'eval "$1"; printf "%s|%s" "$SYSTEM" "$QUICKSIFT_DRIVE_C"',
                            "sh", out], check=True, capture_output=True, text=True).stdout
    assert shown == "C:\\BBS|" + str(board)

    drop = boardgen.read_drop(board / "BBS/SXDOOR.1")
    assert drop["user_name"] == "Jane Doe"
    assert drop["local_mode"] == 1
    config = boardgen.read_config(board / "BBS/CONFIG.1")
    assert config["packet_dir"] == "C:\\BBS\\PACKETS"
    assert config["sysop_macros"][0] == "Hello from the sysop!"
    users = boardgen.read_user_records(board / "BBS/CONF/MAIN/Users.Cnf")
    assert [(u["name"], u["last_read"]) for u in users] == [("Sysop", 2), ("JANE DOE", 1)]
    assert (board / "BBS/CONF/MAIN/Msgbase/00000004.Msg").read_bytes() == b"Not for Jane.\r\n"
    assert (board / "BBS/CONF/MAIN/Msgbase/Headers.Dat").stat().st_size == 4 * 150
    assert b"CONF_MSGAREAS" not in (board / "BBS/CONF/FILES/Confdata.1").read_bytes()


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


def test_the_remote_sample_is_the_sample_with_a_remote_caller(tmp_path):
    local = boardgen.load_description(ROOT / "examples/sample-board.json")
    remote = boardgen.load_description(ROOT / "examples/sample-board-remote.json")
    assert remote["drop"] == dict(local["drop"], local_mode=0)
    assert {k: v for k, v in remote.items() if k != "drop"} == \
        {k: v for k, v in local.items() if k != "drop"}


def test_a_name_conf_cfg_cannot_hold_as_one_word_is_refused(tmp_path):
    description = tmp_path / "board.json"
    description.write_text(json.dumps({"conferences": [
        {"number": 1, "name": "Main", "dir": "MAIN"},
        {"number": 7, "name": "Trading Post", "dir": "TRADE"}]}))
    result = subprocess.run([str(ROOT / "tools/boardgen.py"), str(description),
                             str(tmp_path / "out")], capture_output=True, text=True)
    assert result.returncode == 2 and result.stdout == ""
    assert "conference 7: the name 'Trading Post' is not one word" in result.stderr
    assert "'Trading_Post'" in result.stderr
    assert not (tmp_path / "out").exists()
