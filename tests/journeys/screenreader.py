"""What a screen reader hears: the helper's accessibility tree read over the desktop's
accessibility bus (AT-SPI), as an assistive tool reads it. Names, roles, states and screen extents
of what the helper shows, for checks a grabbed image can't make without reading its text.

A small D-Bus client of its own (one connection, the few calls AT-SPI needs): a tree walk makes
hundreds of calls, and a process per call is too slow on a loaded machine.
"""
import os
import socket
import struct

SCREEN_COORDS = 0
STATE_SHOWING = 25
STATE_VISIBLE = 30
ACCESSIBLE = "org.a11y.atspi.Accessible"
REGISTRY = "org.a11y.atspi.Registry"
ROOT_PATH = "/org/a11y/atspi/accessible/root"
MAX_NODES = 5000  # a tree walk that goes on longer is a fault of the tree, not a bigger screen

_ALIGN = {"y": 1, "b": 4, "n": 2, "q": 2, "i": 4, "u": 4, "x": 8, "t": 8, "d": 8, "s": 4, "o": 4, "g": 1,
          "a": 4, "(": 8, "{": 8, "v": 1, "h": 4}
_FIXED = {"y": "B", "b": "I", "n": "h", "q": "H", "i": "i", "u": "I", "x": "q", "t": "Q", "d": "d", "h": "I"}
_HEADER_CODES = {"path": (1, "o"), "interface": (2, "s"), "member": (3, "s"), "destination": (6, "s"),
                 "signature": (8, "g")}
METHOD_CALL, METHOD_RETURN, ERROR = 1, 2, 3


class BusError(Exception):
    pass


def _single_type(sig, i):
    """The end of the one complete type starting at sig[i]."""
    c = sig[i]
    if c == "a":
        return _single_type(sig, i + 1)
    if c in "({":
        close = ")" if c == "(" else "}"
        i += 1
        while sig[i] != close:
            i = _single_type(sig, i)
        return i + 1
    return i + 1


def _types(sig):
    out, i = [], 0
    while i < len(sig):
        j = _single_type(sig, i)
        out.append(sig[i:j])
        i = j
    return out


class _Writer:
    def __init__(self):
        self.data = bytearray()

    def pad(self, n):
        while len(self.data) % n:
            self.data.append(0)

    def put(self, t, value):
        if t in _FIXED:
            self.pad(_ALIGN[t])
            self.data += struct.pack("<" + _FIXED[t], value)
        elif t in ("s", "o"):
            raw = value.encode()
            self.pad(4)
            self.data += struct.pack("<I", len(raw)) + raw + b"\0"
        elif t == "g":
            raw = value.encode()
            self.data += bytes([len(raw)]) + raw + b"\0"
        elif t == "v":
            sig, inner = value
            self.put("g", sig)
            self.put(sig, inner)
        elif t[0] == "a":
            self.pad(4)
            at = len(self.data)
            self.data += b"\0\0\0\0"
            self.pad(_ALIGN[t[1]])
            start = len(self.data)
            for item in value:
                self.put(t[1:], item)
            struct.pack_into("<I", self.data, at, len(self.data) - start)
        elif t[0] == "(":
            self.pad(8)
            for sub, item in zip(_types(t[1:-1]), value):
                self.put(sub, item)
        else:
            raise ValueError("no writer for %r" % t)


class _Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def align(self, n):
        self.pos += (-self.pos) % n

    def get(self, t):
        if t in _FIXED:
            self.align(_ALIGN[t])
            size = struct.calcsize("<" + _FIXED[t])
            (v,) = struct.unpack_from("<" + _FIXED[t], self.data, self.pos)
            self.pos += size
            return bool(v) if t == "b" else v
        if t in ("s", "o"):
            self.align(4)
            (n,) = struct.unpack_from("<I", self.data, self.pos)
            v = self.data[self.pos + 4:self.pos + 4 + n].decode(errors="replace")
            self.pos += 4 + n + 1
            return v
        if t == "g":
            n = self.data[self.pos]
            v = self.data[self.pos + 1:self.pos + 1 + n].decode()
            self.pos += n + 2
            return v
        if t == "v":
            sig = self.get("g")
            return self.get(sig)
        if t[0] == "a":
            self.align(4)
            (n,) = struct.unpack_from("<I", self.data, self.pos)
            self.pos += 4
            self.align(_ALIGN[t[1]])
            end = self.pos + n
            items = []
            while self.pos < end:
                items.append(self.get(t[1:]))
            if t[1] == "{":
                return dict(items)
            return items
        if t[0] in "({":
            self.align(8)
            return tuple(self.get(sub) for sub in _types(t[1:-1]))
        raise ValueError("no reader for %r" % t)


class Bus:
    """One connection to a D-Bus bus by its address; method calls only, answered in order."""

    def __init__(self, address, timeout):
        self.sock = self._connect(address, timeout)
        self.serial = 0
        self.buffer = b""
        self._authenticate()
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")

    @staticmethod
    def _connect(address, timeout):
        for part in address.split(";"):
            kind, _, rest = part.partition(":")
            keys = dict(kv.split("=", 1) for kv in rest.split(",") if "=" in kv)
            if kind != "unix":
                continue
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(timeout)
            if "path" in keys:
                s.connect(keys["path"])
            elif "abstract" in keys:
                s.connect("\0" + keys["abstract"])
            else:
                continue
            return s
        raise BusError("no usable address in %r" % address)

    def _authenticate(self):
        uid = str(os.getuid()).encode().hex()
        self.sock.sendall(b"\0AUTH EXTERNAL " + uid.encode() + b"\r\n")
        line = self._line()
        if not line.startswith(b"OK"):
            raise BusError("the bus refused us: %r" % line)
        self.sock.sendall(b"BEGIN\r\n")

    def _line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise BusError("the bus closed the connection")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise BusError("the bus closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _message(self):
        fixed = self._read(16)
        if fixed[0:1] != b"l":
            raise BusError("a big-endian message (not read here)")
        kind = fixed[1]
        body_length, _, fields_length = struct.unpack_from("<III", fixed, 4)
        rest = self._read(fields_length + (-(16 + fields_length) % 8) + body_length)
        data = fixed + rest
        reader = _Reader(data, 12)
        fields = {code: value for code, value in reader.get("a(yv)")}
        reader.align(8)
        body = []
        if fields.get(8):
            body = [reader.get(t) for t in _types(fields[8])]
        return kind, fields, body

    def call(self, destination, path, interface, member, signature="", *args):
        self.serial += 1
        body = _Writer()
        for t, a in zip(_types(signature), args):
            body.put(t, a)
        fields = [(1, ("o", path)), (3, ("s", member)), (6, ("s", destination))]
        if interface:
            fields.append((2, ("s", interface)))
        if signature:
            fields.append((8, ("g", signature)))
        head = _Writer()
        head.data += struct.pack("<BBBBII", ord("l"), METHOD_CALL, 0, 1, len(body.data), self.serial)
        head.put("a(yv)", fields)
        head.pad(8)
        self.sock.sendall(bytes(head.data + body.data))
        while True:
            kind, fields, values = self._message()
            if fields.get(5) != self.serial:
                continue  # a signal or another answer
            if kind == ERROR:
                raise BusError("%s: %s" % (fields.get(4), values[0] if values else ""))
            return values

    def close(self):
        self.sock.close()


class Node:
    """One accessible object, as read at one moment."""

    def __init__(self, name, role, showing, extents, ref, depth):
        self.name, self.role, self.showing, self.ref, self.depth = name, role, showing, ref, depth
        self.x, self.y, self.w, self.h = extents

    def contains(self, other):
        return (self.x <= other.x and self.y <= other.y and other.x + other.w <= self.x + self.w
                and other.y + other.h <= self.y + self.h)

    def __repr__(self):
        return "%s %r at %d,%d %dx%d" % (self.role, self.name, self.x, self.y, self.w, self.h)


class ScreenReader:
    def __init__(self, a11y_address, timeout):
        self.bus = Bus(a11y_address, timeout)

    def applications(self):
        return [tuple(c) for c in self.bus.call(REGISTRY, ROOT_PATH, ACCESSIBLE, "GetChildren")[0]]

    def text(self, ref):
        name, path = ref
        return self.bus.call(name, path, "org.a11y.atspi.Text", "GetText", "ii", 0, -1)[0]

    def _node(self, ref, depth):
        name, path = ref
        get = lambda prop: self.bus.call(name, path, "org.freedesktop.DBus.Properties", "Get", "ss", ACCESSIBLE, prop)[0]
        states = self.bus.call(name, path, ACCESSIBLE, "GetState")[0]
        bits = lambda n: len(states) > n // 32 and bool(states[n // 32] & (1 << (n % 32)))
        role = self.bus.call(name, path, ACCESSIBLE, "GetRoleName")[0]
        try:
            extents = self.bus.call(name, path, "org.a11y.atspi.Component", "GetExtents", "u", SCREEN_COORDS)[0]
        except BusError:
            extents = (0, 0, 0, 0)
        return Node(get("Name"), role, bits(STATE_SHOWING) and bits(STATE_VISIBLE), extents, ref, depth)

    def showing(self, application):
        """Every object of the application on screen: what is not showing is not descended into."""
        found, stack = [], [(tuple(application), 0)]
        while stack:
            ref, depth = stack.pop()
            try:
                node = self._node(ref, depth)
            except BusError:
                continue  # gone while it was read
            if depth > 0 and not node.showing:
                continue
            found.append(node)
            if len(found) > MAX_NODES:
                raise BusError("more than %d accessible objects" % MAX_NODES)
            try:
                children = self.bus.call(ref[0], ref[1], ACCESSIBLE, "GetChildren")[0]
            except BusError:
                continue
            stack.extend((tuple(c), depth + 1) for c in reversed(children))
        return found

    def close(self):
        self.bus.close()
