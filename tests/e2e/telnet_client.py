"""A telnet client for the tests, written from the RFCs (854: the protocol and
its NVT, 855: option negotiation, 856: binary transmission, 857: echo, 858:
suppress go-ahead), not from the door's code: what a caller's telnet program
does with the door's bytes.

It asks for nothing itself and agrees to what a client wants for a
binary session: the server may echo (857), suppress go-aheads (858) and
send in binary (856); the client suppresses go-aheads and sends in binary
when asked. Every other option is refused. By RFC 854's rule a request is
answered only when it changes an option's state, so no exchange loops.

receive() turns what arrives into data: IAC IAC is one 0FFh byte, a command
(IAC and one byte, IAC SB ... IAC SE, a negotiation) is taken out, and while
the server does not send in binary, CR NUL is CR (CR LF stays: it is the
NVT's end of line). send() doubles 0FFh and, while the client does not send
in binary, sends a CR as CR NUL unless an LF follows."""

IAC = 255
DONT = 254
DO = 253
WONT = 252
WILL = 251
SB = 250
SE = 240

BINARY = 0
ECHO = 1
SUPPRESS_GO_AHEAD = 3

# What the client lets the server do, and what it does itself when asked.
SERVER_MAY = {BINARY, ECHO, SUPPRESS_GO_AHEAD}
CLIENT_WILL = {BINARY, SUPPRESS_GO_AHEAD}


class TelnetClient:
    def __init__(self, sock):
        self.sock = sock
        self.state = "data"
        self.verb = None
        self.server_on = set()  # options the server performs (we said DO)
        self.client_on = set()  # options we perform (we said WILL)
        self.pending_cr = False

    def _reply(self, verb, option):
        self.sock.sendall(bytes([IAC, verb, option]))

    def _negotiate(self, verb, option):
        if verb == WILL:
            if option in self.server_on:
                return
            if option in SERVER_MAY:
                self.server_on.add(option)
                self._reply(DO, option)
            else:
                self._reply(DONT, option)
        elif verb == WONT:
            if option in self.server_on:
                self.server_on.discard(option)
                self._reply(DONT, option)
        elif verb == DO:
            if option in self.client_on:
                return
            if option in CLIENT_WILL:
                self.client_on.add(option)
                self._reply(WILL, option)
            else:
                self._reply(WONT, option)
        elif verb == DONT:
            if option in self.client_on:
                self.client_on.discard(option)
                self._reply(WONT, option)

    def receive(self, data):
        """The data in bytes that arrived from the server."""
        out = bytearray()
        for byte in data:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                    continue
                if self.pending_cr:
                    self.pending_cr = False
                    if byte == 0:
                        continue
                out.append(byte)
                if byte == 13 and BINARY not in self.server_on:
                    self.pending_cr = True
            elif self.state == "iac":
                if byte == IAC:
                    out.append(IAC)
                    self.pending_cr = False
                    self.state = "data"
                elif byte in (WILL, WONT, DO, DONT):
                    self.verb = byte
                    self.state = "option"
                elif byte == SB:
                    self.state = "sb"
                else:
                    self.state = "data"  # NOP, GA, DM and the other two-byte commands
            elif self.state == "option":
                self._negotiate(self.verb, byte)
                self.state = "data"
            elif self.state == "sb":
                if byte == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if byte == SE else "sb"
        return bytes(out)

    def encode(self, data):
        out = bytearray()
        binary = BINARY in self.client_on
        for i, byte in enumerate(data):
            out.append(byte)
            if byte == IAC:
                out.append(IAC)
            elif byte == 13 and not binary and (i + 1 >= len(data) or data[i + 1] != 10):
                out.append(0)
        return bytes(out)

    def send(self, data):
        self.sock.sendall(self.encode(data))

    def binary_both_ways(self):
        return BINARY in self.server_on and BINARY in self.client_on
