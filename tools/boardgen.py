#!/usr/bin/env python3
"""Board builder: writes a complete host board from a short description.

The description is a dict (or a JSON file) such as examples/sample-board.json:

    {
      "node": "3",                      # node text: extension of the per-node files
      "paths": "drive",                 # "drive": C:\\... inside records; "host": host paths
      "drive": "C",                     # drive letter for "drive" paths (default C)
      "system": "BBS",                  # board directory, relative to the output directory
      "config": {...},                  # CONFIG.<node> fields (see CONFIG_DEFAULTS)
      "drop": {...},                    # SXDOOR.<node> fields (see DROP_DEFAULTS)
      "nfo_heading": ["Conferences of group A"],  # extra .Nfo lines written first
      "conferences": [
        {"number": 1, "name": "Main", "dir": "BBS/MAIN",
         "msgareas": true,              # Confdata.<node> holds CONF_MSGAREAS
         "users": [{"name": "Jane Doe", "scan": 1, "last_read": 0}],
         "messages": [{"to": "Jane Doe", "from": "Sysop", "subject": "Hi",
                       "posted": "01-02-95 10:00", "status": "*",
                       "text": ["line one", "line two"]}]}
      ]
    }

Directories in the description are relative to the output directory and use
'/'. In "drive" form the records hold DOS paths under the drive letter (set
QUICKSIFT_DRIVE_<letter> to the output directory); in "host" form they hold
the absolute host paths. Conference options for odd boards: "confcfg": false
(no CONFERENCE line), "nfo": false (not listed), "confdata": [lines]
(Confdata's exact lines), "users_file": false / "headers_file": false (the
file is not written), a message's "text": null (no text file), "number" for a
message (its header position, default: the next one) and "raw_text" (bytes
written as they are). Extra ConfCfg lines go in "confcfg_extra", extra .Nfo
lines in "nfo_extra".

A description may start from another: "base": "sample-board.json" (a path
relative to the description's own file) takes that description, and the
keys given here replace its keys, except "config" and "drop", whose fields
are added to the base's. examples/sample-board-remote.json is the sample
board with a remote caller that way.

A conference's name is one word in ConfCfg.<node> and the access list, as
the door reads them: a name with a space or another blank in it is refused.

As a program: boardgen.py DESCRIPTION.json OUTDIR builds the board and prints
the environment the door needs (SYSTEM, QUICKSIFT_DRIVE_x) as lines
export NAME='value', which a shell's eval takes as they are:

    eval "$(boardgen.py sample-board.json /srv/bbs)"

The readers at the end give records back to tests.
"""

import json
import os
import struct
import sys

CONFIG_SIZE = 10000
DROP_SIZE = 1453
USER_SIZE = 500
HEADER_SIZE = 150

# name: (offset, width) for counted strings; (offset, "B"/"<i"/"<d") for numbers.
CONFIG_TEXT = {
    "drop_dir": (174, 366),
    "packet_dir": (540, 61),
    "access_list_dir": (601, 122),
    "capture_dir": (723, 122),
    "port_vector_text": (846, 4),
    "port_base_text": (850, 7),
}
CONFIG_NUMBERS = {
    "port_irq": (845, "B"),
    "com_port_number": (857, "B"),
    "status_fore": (1546, "B"),
    "status_back": (1547, "B"),
    "status_alert_fore": (1548, "B"),
    "local_colour_off": (1553, "B"),
}
SYSOP_MACROS = (2313, 66, 20)

DROP_TEXT = {
    "user_name": (0, 31),
    "user_detail": (31, 171),
    "conf_access": (202, 4),
    "graphics": (761, 4),
}
DROP_NUMBERS = {
    "security_level": (214, "B"),
    "upload_count": (227, "<i"),
    "download_count": (231, "<i"),
    "upload_amount": (235, "<d"),
    "download_amount": (243, "<d"),
    "time_left_secs": (368, "<i"),
    "message_format": (528, "B"),
    "chat_entered": (737, "B"),
    "carrier_lost": (740, "B"),
    "flag_s": (754, "B"),
    "flag_c": (755, "B"),
    "status_line_on": (756, "B"),
    "capture_on": (757, "B"),
    "flag_f": (758, "B"),
    "paged_sysop": (760, "B"),
    "local_mode": (765, "B"),
    "baud_rate": (1114, "<i"),
}

USER_NAME = (0, 64)
USER_SCAN_FLAG = 64
USER_LAST_READ = 157

HEADER_TEXT = {"to": (0, 31), "from": (31, 31), "subject": (62, 31), "posted": (93, 54)}
HEADER_STATUS = 147

CONFIG_DEFAULTS = {
    "port_irq": 0,
    "port_vector_text": "",
    "port_base_text": "",
    "com_port_number": 1,
    "status_fore": 15,
    "status_back": 1,
    "status_alert_fore": 14,
    "local_colour_off": 0,
    "sysop_macros": [],
}
DROP_DEFAULTS = {
    "user_name": "Jane Doe",
    "user_detail": "Springfield",
    "conf_access": "A",
    "security_level": 20,
    "upload_count": 0,
    "download_count": 0,
    "upload_amount": 0.0,
    "download_amount": 0.0,
    "time_left_secs": 3600,
    "message_format": 1,
    "chat_entered": 0,
    "carrier_lost": 0,
    "flag_s": 0,
    "flag_c": 0,
    "status_line_on": 1,
    "capture_on": 0,
    "flag_f": 0,
    "paged_sysop": 0,
    "graphics": "ANS",
    "local_mode": 1,
    "baud_rate": 38400,
}


def _bytes(text):
    return text.encode("cp437") if isinstance(text, str) else bytes(text)


def put_text(record, offset, width, text):
    """Stores a counted string, cut to the field's room."""
    data = _bytes(text)[: width - 1]
    record[offset] = len(data)
    record[offset + 1 : offset + 1 + len(data)] = data


def get_text(record, offset, width):
    """Reads a counted string, cut to the field's room."""
    length = min(record[offset], width - 1)
    return bytes(record[offset + 1 : offset + 1 + length]).decode("cp437")


def put_number(record, offset, fmt, value):
    struct.pack_into(fmt, record, offset, value)


def get_number(record, offset, fmt):
    return struct.unpack_from(fmt, record, offset)[0]


def filler(size, seed):
    """A recognisable pattern for the bytes the door must carry through."""
    return bytearray((seed * 7 + i * 13) & 0xFF for i in range(size))


def _write_lines(path, lines):
    with open(path, "wb") as f:
        for line in lines:
            f.write(_bytes(line) + b"\r\n")


class _Paths:
    def __init__(self, outdir, style, drive):
        self.outdir = os.path.abspath(outdir)
        self.style = style
        self.drive = drive.upper()

    def host(self, rel):
        return os.path.join(self.outdir, *[p for p in rel.split("/") if p])

    def dos(self, rel):
        """The name the board writes into its records for directory rel."""
        parts = [p for p in rel.split("/") if p]
        if self.style == "drive":
            return self.drive + ":\\" + "\\".join(parts)
        return self.host(rel)


class DescriptionError(ValueError):
    """A description the door could not read the board of."""


def _check_conference_names(conferences):
    for conf in conferences:
        name = conf.get("name")
        if name is not None and any(c.isspace() for c in name):
            raise DescriptionError(
                "conference %s: the name %r is not one word, and ConfCfg holds a conference's "
                "name as one word (write it as %r, say)"
                % (conf.get("number"), name, "_".join(name.split())))


def load_description(path):
    """The description in the JSON file at path, with its base (if it names
    one) under it."""
    with open(path, encoding="utf-8") as f:
        description = json.load(f)
    base_name = description.pop("base", None)
    if base_name is None:
        return description
    base = load_description(os.path.join(os.path.dirname(os.path.abspath(path)), base_name))
    for key, value in description.items():
        if key in ("config", "drop"):
            base[key] = dict(base.get(key, {}), **value)
        else:
            base[key] = value
    return base


def build_board(description, outdir):
    """Writes the board into outdir; returns the environment the door needs.
    A conference name that is not one word raises DescriptionError before
    anything is written."""
    desc = description
    _check_conference_names(desc.get("conferences", []))
    node = str(desc.get("node", "1"))
    paths = _Paths(outdir, desc.get("paths", "host"), desc.get("drive", "C"))
    for conf in desc.get("conferences", []):
        if "dir" in conf and any(c.isspace() for c in paths.dos(conf["dir"])):
            raise DescriptionError(
                "conference %s: its directory %r is not one word, and ConfCfg holds a "
                "conference's directory as one word" % (conf.get("number"), paths.dos(conf["dir"])))
    system = desc.get("system", "BBS")
    cfg = dict(CONFIG_DEFAULTS)
    cfg.update(desc.get("config", {}))
    drop = dict(DROP_DEFAULTS)
    drop.update(desc.get("drop", {}))

    dirs = {
        "drop_dir": cfg.get("drop_dir", system),
        "packet_dir": cfg.get("packet_dir", system + "/PACKETS"),
        "access_list_dir": cfg.get("access_list_dir", system + "/ACCESS"),
        "capture_dir": cfg.get("capture_dir", system),
    }
    for rel in [system] + list(dirs.values()):
        os.makedirs(paths.host(rel), exist_ok=True)

    # CONFIG.<node>
    config = filler(CONFIG_SIZE, 1)
    for name, (offset, width) in CONFIG_TEXT.items():
        value = paths.dos(dirs[name]) if name in dirs else cfg[name]
        put_text(config, offset, width, value)
    for name, (offset, fmt) in CONFIG_NUMBERS.items():
        put_number(config, offset, fmt, cfg[name])
    macro_offset, macro_width, macro_count = SYSOP_MACROS
    macros = list(cfg["sysop_macros"]) + [""] * macro_count
    for i in range(macro_count):
        put_text(config, macro_offset + i * macro_width, macro_width, macros[i])
    with open(os.path.join(paths.host(system), "CONFIG." + node), "wb") as f:
        f.write(config)

    # SXDOOR.<node>
    record = filler(DROP_SIZE, 2)
    for name, (offset, width) in DROP_TEXT.items():
        put_text(record, offset, width, drop[name])
    for name, (offset, fmt) in DROP_NUMBERS.items():
        put_number(record, offset, fmt, drop[name])
    with open(os.path.join(paths.host(dirs["drop_dir"]), "SXDOOR." + node), "wb") as f:
        f.write(record)

    # <group>.Nfo and ConfCfg.<node>
    conferences = desc.get("conferences", [])
    nfo = list(desc.get("nfo_heading", []))
    confcfg = ["; conference configuration of node " + node]
    for conf in conferences:
        if conf.get("nfo", True):
            nfo.append("Conf %s %s" % (conf["number"], conf.get("name", "")))
        if conf.get("confcfg", True) and "dir" in conf:
            confcfg.append(
                "CONFERENCE %s %s %s" % (conf["number"], conf.get("name", "-"), paths.dos(conf["dir"]))
            )
    nfo += desc.get("nfo_extra", [])
    confcfg += desc.get("confcfg_extra", [])
    group = drop["conf_access"][:3]
    _write_lines(os.path.join(paths.host(dirs["access_list_dir"]), group + ".Nfo"), nfo)
    _write_lines(os.path.join(paths.host(system), "ConfCfg." + node), confcfg)

    for index, conf in enumerate(conferences):
        if "dir" in conf:
            _build_conference(paths, node, index, conf)

    env = {"SYSTEM": paths.dos(system)}
    if paths.style == "drive":
        env["QUICKSIFT_DRIVE_" + paths.drive] = paths.outdir
    return env


def _build_conference(paths, node, index, conf):
    root = paths.host(conf["dir"])
    msgbase = os.path.join(root, "Msgbase")
    os.makedirs(msgbase, exist_ok=True)

    if conf.get("users_file", True):
        with open(os.path.join(root, "Users.Cnf"), "wb") as f:
            for seed, user in enumerate(conf.get("users", [])):
                record = filler(USER_SIZE, 10 + index * 50 + seed)
                put_text(record, USER_NAME[0], USER_NAME[1], user["name"])
                record[USER_SCAN_FLAG] = user.get("scan", 1)
                put_number(record, USER_LAST_READ, "<i", user.get("last_read", 0))
                f.write(record)

    if "confdata" in conf:
        lines = conf["confdata"]
    elif conf.get("msgareas", True):
        lines = ["CONF_NAME " + conf.get("name", ""), "CONF_MSGAREAS"]
    else:
        lines = ["CONF_NAME " + conf.get("name", "")]
    _write_lines(os.path.join(root, "Confdata." + node), lines)

    if not conf.get("headers_file", True):
        return
    messages = conf.get("messages", [])
    count = max([m.get("number", 0) for m in messages] + [len(messages)])
    headers = bytearray(HEADER_SIZE * count)
    number = 0
    for message in messages:
        number = message.get("number", number + 1)
        offset = (number - 1) * HEADER_SIZE
        header = bytearray(HEADER_SIZE)
        for name, (field, width) in HEADER_TEXT.items():
            put_text(header, field, width, message.get(name, ""))
        header[HEADER_STATUS] = ord(message.get("status", " "))
        headers[offset : offset + HEADER_SIZE] = header
        text_path = os.path.join(msgbase, "%08d.Msg" % number)
        if "raw_text" in message:
            with open(text_path, "wb") as f:
                f.write(_bytes(message["raw_text"]))
        elif message.get("text", []) is not None:
            _write_lines(text_path, message.get("text", []))
    with open(os.path.join(msgbase, "Headers.Dat"), "wb") as f:
        f.write(headers)


# --- Readers for tests ---


def read_user_records(path):
    """The records of a Users.Cnf: name, scan, last_read and the raw bytes."""
    with open(path, "rb") as f:
        data = f.read()
    users = []
    for start in range(0, len(data) - USER_SIZE + 1, USER_SIZE):
        record = bytearray(data[start : start + USER_SIZE])
        users.append(
            {
                "name": get_text(record, *USER_NAME),
                "scan": record[USER_SCAN_FLAG],
                "last_read": get_number(record, USER_LAST_READ, "<i"),
                "raw": bytes(record),
            }
        )
    return users


def read_drop(path):
    """The named fields of a drop file."""
    with open(path, "rb") as f:
        record = bytearray(f.read(DROP_SIZE))
    fields = {name: get_text(record, *layout) for name, layout in DROP_TEXT.items()}
    fields.update({name: get_number(record, *layout) for name, layout in DROP_NUMBERS.items()})
    return fields


def read_config(path):
    """The named fields of CONFIG.<node>."""
    with open(path, "rb") as f:
        record = bytearray(f.read(CONFIG_SIZE))
    fields = {name: get_text(record, *layout) for name, layout in CONFIG_TEXT.items()}
    fields.update({name: get_number(record, *layout) for name, layout in CONFIG_NUMBERS.items()})
    offset, width, count = SYSOP_MACROS
    fields["sysop_macros"] = [get_text(record, offset + i * width, width) for i in range(count)]
    return fields


def shell_quoted(value):
    """value in single quotes, for a POSIX shell (a quote inside is '\\'')."""
    return "'" + value.replace("'", "'\\''") + "'"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: boardgen.py DESCRIPTION.json OUTDIR\n")
        return 2
    try:
        env = build_board(load_description(argv[1]), argv[2])
    except (OSError, ValueError) as error:
        sys.stderr.write("boardgen: %s: %s\n" % (argv[1], error))
        return 2
    for name, value in env.items():
        print("export %s=%s" % (name, shell_quoted(value)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
