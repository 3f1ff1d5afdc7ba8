"""A watcher and a keyboard on a door's console socket, written from the
protocol as pc/host/console/console_socket.h describes it: a greeting line, the
door's answer line, then SCREEN and STATUS messages (a watcher) or key
words of two bytes, high byte first (a keyboard)."""

import re
import socket
import threading
import time

from conftest import HANG_SECONDS

WATCH = b"QSMON 1 WATCH\n"
KEYBOARD = b"QSMON 1 KEYBOARD\n"
ROW_BYTES = 160
PGUP = 0x4900
F1 = 0x3B00
ESC = 0x011B
FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S*)')


def status_fields(line):
    """A STATUS line's fields: name to value, a text value unquoted."""
    fields = {}
    for name, value in FIELD.findall(line):
        if value.startswith('"'):
            value = re.sub(r"\\x([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)),
                           value[1:-1])
            value = re.sub(r"\\(.)", r"\1", value)
        fields[name] = value
    return fields


def wait_until(check, what, timeout=HANG_SECONDS, show=lambda: ""):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        assert time.monotonic() < deadline, "waiting for %s\n%s" % (what, show())
        time.sleep(0.01)


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(str(path))
    except OSError:
        sock.close()
        return None
    return sock


class Watcher:
    """A watcher connection read by a thread: the answer, the screen (rows
    of (character, attribute) bytes), the cursor and the status, each
    message counted."""

    def __init__(self, path):
        self.sock = wait_until(lambda: connect(path), "the door's console socket")
        self.sock.sendall(WATCH)
        self.lock = threading.Lock()
        self.answer = None
        self.rows = 0
        self.cells = bytearray()
        self.cursor = None
        self.status = {}
        self.headers = []
        self.ended = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        buffer = b""

        def need(n):
            nonlocal buffer
            while len(buffer) < n:
                data = self.sock.recv(65536)
                if not data:
                    raise EOFError
                buffer += data
            taken, buffer = buffer[:n], buffer[n:]
            return taken

        def line():
            nonlocal buffer
            while b"\n" not in buffer:
                data = self.sock.recv(65536)
                if not data:
                    raise EOFError
                buffer += data
            taken, _, buffer = buffer.partition(b"\n")
            return taken.decode("latin-1")

        try:
            answer = line()
            with self.lock:
                self.answer = answer
            if answer != "QSMON OK":
                raise EOFError
            while True:
                header = line()
                kind, _, rest = header.partition(" ")
                if kind == "STATUS":
                    with self.lock:
                        self.status = status_fields(rest)
                        self.headers.append(header)
                    continue
                assert kind == "SCREEN", header
                rows, first, count, crow, ccol, cstart, cend = map(int, rest.split())
                payload = need(count * ROW_BYTES)
                with self.lock:
                    if rows != self.rows:
                        self.rows = rows
                        self.cells = bytearray(rows * ROW_BYTES)
                    self.cells[first * ROW_BYTES:(first + count) * ROW_BYTES] = payload
                    self.cursor = (crow, ccol, cstart, cend)
                    self.headers.append(header)
        except (EOFError, OSError):
            with self.lock:
                self.ended = True

    def text_rows(self):
        """The screen as text, each row without its trailing blanks, the way
        the door's screen dump writes it."""
        with self.lock:
            cells = bytes(self.cells)
            rows = self.rows
        return [bytes(cells[r * ROW_BYTES:(r + 1) * ROW_BYTES:2]).replace(b"\0", b" ")
                .decode("cp437").rstrip(" ") for r in range(rows)]

    def attribute(self, row, column):
        with self.lock:
            return self.cells[row * ROW_BYTES + column * 2 + 1]

    def shows(self, text):
        return any(text in row for row in self.text_rows())

    def field(self, name):
        with self.lock:
            return self.status.get(name)

    def wait_for(self, check, what):
        return wait_until(check, what, show=lambda: "status %r\n%s" % (
            self.status, "\n".join(self.text_rows())))

    def wait_state(self, state):
        self.wait_for(lambda: self.field("state") == state, "state " + state)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def type_keys(path, words):
    """Types key words as a keyboard; returns the door's answer line."""
    sock = connect(path)
    assert sock is not None
    with sock:
        sock.sendall(KEYBOARD + b"".join(bytes([w >> 8, w & 0xFF]) for w in words))
        answer = b""
        sock.settimeout(HANG_SECONDS)
        while b"\n" not in answer:
            data = sock.recv(256)
            if not data:
                break
            answer += data
    return answer.decode().rstrip("\n")
