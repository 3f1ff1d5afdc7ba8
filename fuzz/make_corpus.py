#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, valid example of what the target reads; the records
come from the board builder (tools/boardgen.py), so the seeds follow the
same layout as the test boards. Sections of one input are separated by
"\\n%%\\n" (fuzz/fuzz_support.h). Run it again after changing a recipe:

    python3 fuzz/make_corpus.py
"""

import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import boardgen  # noqa: E402

MARK = b"\n%%\n"
# The scratch board's directory is pinned by the target; any text will do here.
BOARD = "/tmp/board/BBS"


def joined(*sections):
    return MARK.join(s if isinstance(s, bytes) else s.encode("cp437") for s in sections)


def config_record(**fields):
    cfg = dict(boardgen.CONFIG_DEFAULTS)
    cfg.update(fields)
    record = boardgen.filler(boardgen.CONFIG_SIZE, 1)
    dirs = {"drop_dir": BOARD, "packet_dir": BOARD + "/PACKETS",
            "access_list_dir": BOARD + "/ACCESS", "capture_dir": BOARD}
    for name, (offset, width) in boardgen.CONFIG_TEXT.items():
        boardgen.put_text(record, offset, width, cfg.get(name, dirs.get(name, "")))
    for name, (offset, fmt) in boardgen.CONFIG_NUMBERS.items():
        boardgen.put_number(record, offset, fmt, cfg[name])
    offset, width, count = boardgen.SYSOP_MACROS
    macros = list(cfg["sysop_macros"]) + [""] * count
    for i in range(count):
        boardgen.put_text(record, offset + i * width, width, macros[i])
    return bytes(record)


def drop_record(**fields):
    drop = dict(boardgen.DROP_DEFAULTS)
    drop.update(fields)
    record = boardgen.filler(boardgen.DROP_SIZE, 2)
    for name, (offset, width) in boardgen.DROP_TEXT.items():
        boardgen.put_text(record, offset, width, drop[name])
    for name, (offset, fmt) in boardgen.DROP_NUMBERS.items():
        boardgen.put_number(record, offset, fmt, drop[name])
    return bytes(record)


def user_record(name, scan=1, last_read=0, seed=10):
    record = boardgen.filler(boardgen.USER_SIZE, seed)
    boardgen.put_text(record, boardgen.USER_NAME[0], boardgen.USER_NAME[1], name)
    record[boardgen.USER_SCAN_FLAG] = scan
    boardgen.put_number(record, boardgen.USER_LAST_READ, "<i", last_read)
    return bytes(record)


def header_record(to, frm, subject, status=" ", posted="01-02-95 10:00"):
    record = bytearray(boardgen.HEADER_SIZE)
    for name, value in (("to", to), ("from", frm), ("subject", subject), ("posted", posted)):
        offset, width = boardgen.HEADER_TEXT[name]
        boardgen.put_text(record, offset, width, value)
    record[boardgen.HEADER_STATUS] = ord(status)
    return bytes(record)


def board_records():
    local = config_record()
    remote = config_record(com_port_number=1, port_irq=4, port_base_text="$3F8",
                           port_vector_text="12",
                           sysop_macros=["@X0EHello from the sysop!", "@CLS@Bye"])
    yield "local_ansi", joined(local, drop_record(), "3", "PKT", "y", b"\x03")
    yield "local_ascii_no_status", joined(local, drop_record(graphics="ASC", status_line_on=0),
                                          "3", "MAIL", "n", b"\x00")
    yield "local_capture", joined(local, drop_record(capture_on=1), "7", "X", "Y", b"\x02")
    yield "qwk_refused", joined(local, drop_record(message_format=0), "3", "PKT", "", b"\x03")
    yield "remote_com1", joined(remote, drop_record(local_mode=0, baud_rate=19200), "3", "PKT",
                                "y", b"\x03")
    yield "remote_com2_no_carrier", joined(config_record(com_port_number=2), drop_record(
        local_mode=0), "12", "..\\up", "y", b"\x81")
    # The port on an IRQ its UART is not wired to, a caller out of time who
    # takes QWK: the refusal's output never drains and the door ends on
    # the wait's time-out.
    yield "irq_not_wired_qwk", joined(config_record(com_port_number=1, port_irq=10),
                                      drop_record(local_mode=0, message_format=0,
                                                  time_left_secs=-5), "3", "PKT", "", b"\x03")
    yield "short_config", joined(local[:4000], drop_record(), "3", "P", "y", b"\x03")
    yield "bad_node", joined(local, drop_record(), "0", "P", "y", b"\x03")


def conference_list():
    nfo = "Conferences of group A\r\nConf 1 Main\r\nConf 2 Chat\r\nConf $1F Hex\r\nx 300 Big\r\n"
    cfg = ("; node 3\r\nCONFERENCE 1 Main /tmp/MAIN\r\nCONFERENCE 2 Chat /tmp/CHAT\r\n"
           "CONFERENCE 31 Hex /tmp/HEX\r\nCONFERENCE x y z\r\n")
    yield "three_groups", joined(nfo, cfg)
    yield "empty_lines", joined("\r\n\r\nConf\r\n Conf 4 Lead\r\n", "CONFERENCE\r\n\x1a")
    yield "unix_ends", joined("Conf 1 Main\nConf -1 Neg\n", "CONFERENCE -1 N D\nCONFERENCE 1 M D\n")


def number_rule():
    for i, text in enumerate(["0", "  -2147483648", "+2147483647", "$FFFFFFFF", "-$10",
                              "12a", "$", "-", " 007", "4294967296"]):
        yield "n%02d" % i, text.encode()
    yield "words", b"CONFERENCE 12  Main   C:\\BBS\\MAIN  extra"


def message_scan():
    users = user_record("Sysop", seed=11) + user_record("jane DOE", last_read=1, seed=12)
    headers = (header_record("Jane Doe", "Sysop", "Hello", "*")
               + header_record("All", "Bob", "Public", " ")
               + header_record("Bob", "Jane Doe", "Mine", "-")
               + header_record("Bob", "Alice", "Private", "*"))
    texts = ["Hi Jane,\r\nwelcome.\r\n", "For all.\r\n", "From me\r\n\x1aafter eof",
             "Not yours\r\n"]
    confdata = "CONF_NAME Main\r\nCONF_MSGAREAS\r\n"
    yield "four_messages", joined("JANE DOE", struct.pack("<i", 0), confdata, users, headers,
                                  *texts)
    yield "from_pointer", joined("Jane Doe", struct.pack("<i", 2), confdata, users, headers,
                                 *texts)
    yield "negative_pointer", joined("Bob", struct.pack("<i", -5), confdata, users, headers,
                                     *texts)
    yield "no_areas", joined("Jane Doe", struct.pack("<i", 0), "CONF_NAME Main\r\n", users,
                             headers, *texts)
    yield "short_records", joined("Jane Doe", struct.pack("<i", 0), confdata, users[:700],
                                  headers[:200], "x" * 300)


def write_coded():
    for i, text in enumerate([
        "@X0FQuickSift @X071.0  @X08-  @X03ASCII offline mail door@X07",
        "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 \x01done",
        "@CLS@Top line\r\n@X1EYellow on blue@X7Fwhite@x00",
        "@cls:a@ token @NAME@ @X9Z @X @",
        "\x1b[2J\x1b[10;10Hansi inside\x08\x08\r\n" + "w" * 100,
    ]):
        # Mode byte: ANSI caller, status line, capture, caller on COM1.
        for mode in (0x00, 0x01, 0x06, 0x0B, 0x0F):
            yield "m%x_%02d" % (mode, i), bytes([mode]) + text.encode("cp437")


def ansi():
    for i, text in enumerate([
        "\x1b[2J\x1b[1;1HHello\x1b[5;20H\x1b[1;33;44mColour\x1b[0m",
        "\x1b[s\x1b[10A\x1b[99B\x1b[300C\x1b[D\x1b[u\x1b[K end",
        "\x0cform feed\x1b[7m reverse \x1b[5m blink \x1b[30;47m",
        "\x1b[999999999;;;;;;;;;;;;;;;H\x1b[J\x1b[1J\x1b[2Jx\x1b[Z\x1bX",
        "line\r\n" * 30,
    ]):
        yield "s%02d" % i, b"\x00" + text.encode("cp437")
    yield "status_line", b"\x01" + "\x1b[1;1Htop\x1b[25;80Hbottom\r\n".encode()


def key_decoder():
    keys = [b"\x1bOP\x1b[1;2P\x1b[15;5~\x1b[A\x1b[B\x1b[5~\x1b[6~",
            b"\x1b\x1b[11~\x1ba\x1b",
            b"plain text\r\x7f\x08\x00\x1c",
            b"\x1b[[A\x1b[[E\x1b[11^\x1b[23$\x1b[2@",
            b"\x1b[" + b"9" * 40 + b"~after",
            b"\xe4\xf6\xfc\x1bO5P\x1bO"]
    for term in range(3):
        for i, k in enumerate(keys):
            yield "t%d_%02d" % (term, i), bytes([term, 8]) + k
    # A terminal that sends UTF-8 (bit 2): whole characters, ones without a
    # code page 437 form, combining marks, malformed and cut-short bytes.
    utf8 = [b"caf\xc3\xa9 \xe2\x96\x91\xe2\x96\x92 \xc2\xbd \xe2\x82\xac\xf0\x9f\x98\x80",
            b"e\xcc\x81\x1b\xc3\xa9\xc3(\xe0\x81\x81\xed\xa0\x80\xe2\x96"]
    for i, k in enumerate(utf8):
        yield "u1_%02d" % i, bytes([4 | 1, 3]) + k


def line_utf8():
    # Byte 0: bytes per read (low nibble), bit 4 for the probe's answers.
    typed = [b"caf\xc3\xa9 \xe2\x96\x91\xe2\x96\x92 \xc2\xbd \xe2\x82\xac\xf0\x9f\x98\x80",
             b"e\xcc\x81\x1b[A\xc3(\xe0\x81\x81\xed\xa0\x80\xe2\x96"]
    for i, k in enumerate(typed):
        yield "typed_%02d" % i, bytes([i * 3]) + k
    answers = [b"\x1b[5;1R\x1b[5;1R", b"\x1b[5;1R\x1b[5;4R", b"x\x1b[A\x1b[12;40Ry\x1b[1",
               b"\x1b[5;79R\x1b[6;2R\x1b[2;3R", b"\x1b[123456;1R\x1b[;R\x1b[5;"]
    for i, k in enumerate(answers):
        yield "answers_%02d" % i, bytes([0x10 | (i * 2)]) + k


def uart_driver():
    # Byte 0: UART kind and options; then op bytes (see fuzz/uart_driver.cpp).
    yield "receive_and_send", bytes([3, 0x30, 0x30]) + b"\x01A\x01B\x01C\x03\x03\x03\x02x\x02y\x05\x05"
    yield "errors_and_lines", bytes([0, 0x20, 0x20]) + b"\x01\x00\x11q\x12w\x13e\x04\x00\x04\xb0\x03\x05"
    yield "software_flow", bytes([1, 0x10, 0x10]) + b"\x06\x03" + b"\x01a" * 20 + b"\x01\x13\x02z\x01\x11\x05"
    yield "hardware_flow", bytes([2, 0x12, 0x12]) + b"\x07\x03" + b"\x01b" * 20 + b"\x04\x80\x02k\x04\xb0\x05"
    yield "flush_peek_break", bytes([3, 0x40, 0x40]) + b"\x01a\x01b\x08\x02\x09\x03\x0a\x0b\x05\x0c\x05"
    # Found by the fuzzer: on a paced line, software flow control queues an
    # XOFF as input piles up, then SetFlowChars names other characters before
    # the XOFF has gone out; the old one still reaches the line.
    yield "xoff_queued_then_chars_changed_1", bytes.fromhex(
        "ffffe2e2e209033d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d013d3d3d3d3d3d3d3d3d3d3d3d"
        "3d3d3d3d3de23d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d"
        "3d3d3d3d343d3d3d3d3d3d3d3d315f76e2")
    yield "xoff_queued_then_chars_changed_2", bytes.fromhex(
        "ffff00010a010061e2e2e209ff3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d"
        "3d3d3d3d3dc63d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d613d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d"
        "c63d3d3d3d3d613dc63d3d3d3d3d61c661")


TARGETS = {
    "board_records": board_records,
    "conference_list": conference_list,
    "number_rule": number_rule,
    "message_scan": message_scan,
    "write_coded": write_coded,
    "ansi": ansi,
    "key_decoder": key_decoder,
    "line_utf8": line_utf8,
    "uart_driver": uart_driver,
}


def main():
    for target, seeds in TARGETS.items():
        out = os.path.join(HERE, "corpus", target)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        for name, data in seeds():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
