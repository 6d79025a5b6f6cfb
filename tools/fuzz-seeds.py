#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

The targets read their input through libFuzzer's FuzzedDataProvider: numbers and choices
come from the end of the input, backwards, and byte runs (ConsumeBytes) from the front.
Each seed is written here as the calls the target makes, so that it means something: a
modem session, a few settings, a registry walk. Run it from the repository root after a
change to how a target reads its input.
"""
import os
import random


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order the target consumes them

    def number(self, value, low, high):
        """ConsumeIntegralInRange(low, high) giving value."""
        span = high - low
        value -= low
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        for i in reversed(range(width)):
            self.back.append((value >> (8 * i)) & 0xFF)
        return self

    def byte(self, value):
        return self.number(value, 0, 255)

    def flag(self, on):
        return self.byte(1 if on else 0)

    def run(self, data):
        self.front += data
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def wide_text(seed, text, longest):
    seed.number(len(text), 0, longest)
    for c in text:
        assert ord(c) < 0xF8
        seed.byte(ord(c))


def write(target, name, data):
    folder = os.path.join("tests", "fuzz", "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ParseHexPairs: the text is every byte of the input, one character each.
for name, text in [("spaced", b"41 42 0d 0A"), ("mixed", b"ff FF 00 4x1 414 zz"), ("latin1", b"\xc1\xc2 0D")]:
    write("fuzz_hex_pairs", name, text)

# Speed and frame: the device's control fields, then speed, frame and which goes first.
for name, speed, frame, first in [("usual", "115200", "8n1", True), ("hex_octal", "0x2580", "7E2", False),
                                  ("octal", "010", "5m1", True), ("bad", " -fast", "9x3", False)]:
    s = Seed().number(1, 0, 3).number(2, 0, 3).number(0x1234, 0, 0xFFFF)
    wide_text(s, speed, 40)
    wide_text(s, frame, 6)
    s.flag(first)
    write("fuzz_frame_speed", name, s.bytes())

# WRENLINE_PORTS: the text is the input.
for name, text in [("two", b"COM2:=/dev/ttyUSB0,COM1:=/dev/ttyS0"), ("spaces", b" COM2: = /dev/pts/3 , ,"),
                   ("malformed", b"COM2=/dev/x,com2:=/dev/x,COM3:=/,junk,=/dev/y")]:
    write("fuzz_port_bindings", name, text)

# The byte ring: its size, then operations; a random walk is as good a start as any.
rng = random.Random(7)
for name, ring in [("small", 5), ("kilobyte", 300)]:
    s = Seed().number(ring, 1, 300)
    for _ in range(60):
        s.number(rng.randrange(0, 5), 0, 4)
        s.byte(rng.randrange(0, 256))
    write("fuzz_byte_ring", name, s.bytes())


# The modem: operations, with the bytes it hears at the front.
def hear(seed, text):
    for at in range(0, len(text), 16):
        piece = text[at:at + 16]
        seed.number(15, 0, 15).flag(False).number(len(piece), 1, 16).run(piece)


for name, steps in [
    ("incoming_call", [("rts", True), ("dtr", True), ("hear", b"AT+WRING\r"), ("time", 4500), ("hear", b"ATA\r"),
                       ("hear", b"ATH\r")]),
    ("dial_and_drop", [("dtr", True), ("hear", b"ATE0\rATI\r"), ("hear", b"ATD+4912345;\r"), ("dtr", False)]),
    ("break_and_power", [("brk", True), ("hear", b"AT\r"), ("brk", False), ("power", False), ("hear", b"AT\r"),
                         ("power", True), ("hear", b"at+cfun=0\rAT+CSQ\r")]),
]:
    s = Seed()
    ops = {"dtr": 0, "rts": 1, "brk": 2, "power": 3, "radio": 4}
    for op, arg in steps:
        if op == "hear":
            hear(s, arg)
        elif op == "time":
            s.number(5, 0, 15).flag(False).number(arg, 0, 30000)
        else:
            s.number(ops[op], 0, 15).flag(arg)
    write("fuzz_modem", name, s.bytes())


# The registry: two devices, then the port menu's walk: open, enumerate, open a subkey,
# read its "Name", close both.
def name_text(seed, text, longest):
    seed.number(len(text), 0, longest)
    for c in text:
        seed.byte(0xF0).byte(ord(c))


s = Seed().number(2, 0, 6)
for subkey, device in [("01", "COM1:"), ("02", "COM2:")]:
    name_text(s, subkey, 4)
    s.flag(True)
    name_text(s, device, 24)
s.number(0, 0, 5).flag(False)
for _ in "Drivers\\Active":
    s.flag(False)
s.number(1, 0, 15)
s.number(2, 0, 5).number(0, 0, 1 + 3).flag(True).number(0, 0, 3).number(8, 0, 8).number(1, 0, 15).number(1, 0, 15)
s.flag(True)
s.number(1, 0, 5).number(0, 0, 1 + 3).number(1, 0, 1).flag(False).flag(False).flag(False)
s.number(3, 0, 5).number(1, 0, 2 + 3).number(1, 0, 15).flag(False)
for _ in "Name":
    s.flag(False)
s.flag(True).number(1, 0, 7).number(1, 0, 7).number(60, 0, 60)
s.number(4, 0, 5).number(1, 0, 2 + 3)
s.number(4, 0, 5).number(0, 0, 2 + 3)
write("fuzz_registry", "menu_walk", s.bytes())

# The com-port session: the lengths of the reads, then what a server sends: ser2net's and
# pyserial's opening, an answer to each setting, modem and line notifications, data with
# doubled IACs, and a subnegotiation too long to keep.
IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253


def sub(code, *value):
    body = bytes([44, code]) + bytes(value)
    return bytes([IAC, SB]) + body.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


opening = bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44, IAC, WILL, 44])
answers = sub(101, 0, 1, 0xC2, 0) + sub(102, 8) + sub(103, 1) + sub(104, 1) + sub(105, 1) + sub(105, 8)
for name, cuts, stream in [
        ("opening", [3, 7, 1], opening + answers),
        ("lines", [5, 5, 5, 5], sub(107, 0x11) + sub(107, 0x74) + sub(107, 0x34) + sub(106, 0x18)),
        ("data", [2, 1], b"AT\r\n\xff\xff\xff\xffOK" + sub(108) + b"x" + sub(109)),
        ("oversized", [40, 1], bytes([IAC, SB, 44, 101]) + bytes(200) + bytes([IAC, SE]) + b"after"),
        ("unknown", [1, 1, 1], bytes([IAC, DO, 99, IAC, WILL, 98, IAC, 241, IAC, SB, 44, 101, 0, IAC, WILL, 7]))]:
    s = Seed().number(len(cuts), 0, 16).run(bytes(cuts) + stream)
    write("fuzz_telnet", name, s.bytes())
