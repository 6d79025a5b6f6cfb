#!/usr/bin/env python3
"""A far side for the network port's tests: pyserial's own RFC 2217 server
(serial.rfc2217.PortManager) in front of a test port whose modem lines the test drives.

It listens on 127.0.0.1 at a port the system picks and says "port N". Then, for each
connection in turn, it runs the PortManager over the socket. The test port records what
the client does to it, one line each on standard output:
    dtr 1 | rts 0 | break 1 | baud 9600 | bytesize 7 | parity E | stopbits 2 |
    xonxoff 1 | rtscts 0 | data <hex> | connected | disconnected
and takes commands on standard input, one a line:
    lines CTS DSR RI CD   the four modem lines' levels (0 or 1), notified at once; then
                          "lines done T", T the monotonic clock (ns) when they changed
    send <hex>            bytes to the client, 0xFF doubled as Telnet wants
    raw <hex>             bytes to the client as they stand (malformed Telnet included)
    close                 ends the connection
    flood N               N bytes of a counting pattern to the client, then "flooded"
"""
import binascii
import socket
import sys
import threading
import time

import serial.rfc2217

out_lock = threading.Lock()


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


class TestPort:
    """What PortManager reads and sets of a serial port; every setting is reported."""

    def __init__(self):
        self.__dict__["cts"] = False
        self.__dict__["dsr"] = False
        self.__dict__["ri"] = False
        self.__dict__["cd"] = False
        for name, value in (("baudrate", 9600), ("bytesize", 8), ("parity", "N"), ("stopbits", 1),
                            ("xonxoff", False), ("rtscts", False), ("dtr", False), ("rts", False),
                            ("break_condition", False)):
            self.__dict__[name] = value

    def __setattr__(self, name, value):
        self.__dict__[name] = value
        shown = {"break_condition": "break"}.get(name, name)
        if isinstance(value, bool):
            value = int(value)
        say("%s %s" % (shown, value))

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass


state = {"conn": None, "manager": None}
port = TestPort()


def serve(listener):
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Connection(sock)
        manager = serial.rfc2217.PortManager(port, conn)
        state["conn"], state["manager"] = conn, manager
        say("connected")
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                payload = b"".join(manager.filter(data))
                if payload:
                    say("data " + binascii.hexlify(payload).decode())
        except OSError:
            pass
        state["conn"] = None
        sock.close()
        say("disconnected")


def flood(conn, count):
    pattern = bytes(range(256))
    sent = 0
    while sent < count:
        chunk = pattern[: min(256, count - sent)]
        conn.write(chunk.replace(b"\xff", b"\xff\xff"))
        sent += len(chunk)
    say("flooded")


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
    say("port %d" % listener.getsockname()[1])
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        conn, manager = state["conn"], state["manager"]
        if words[0] == "lines":
            for name, value in zip(("cts", "dsr", "ri", "cd"), words[1:5]):
                port.__dict__[name] = value == "1"
            changed = time.monotonic_ns()
            if manager:
                manager.check_modem_lines()
            say("lines done %d" % changed)
        elif words[0] == "send" and conn:
            conn.write(binascii.unhexlify(words[1]).replace(b"\xff", b"\xff\xff"))
        elif words[0] == "raw" and conn:
            conn.write(binascii.unhexlify(words[1]))
        elif words[0] == "close" and conn:
            conn.sock.shutdown(socket.SHUT_RDWR)
        elif words[0] == "flood" and conn:
            flood(conn, int(words[1]))


if __name__ == "__main__":
    main()
