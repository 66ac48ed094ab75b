#!/usr/bin/python3
"""A remote user's file-transfer client: connects to 127.0.0.1:<port>, runs
every case over one connection, computing the blocks' CRC-16/X-25 and the
compressed payloads itself, and prints "ok <case>" or "FAIL <case>: ..."."""
import socket
import struct
import sys
import zlib


def crc16_x25(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def block(payload):
    c = crc16_x25(payload)
    return (payload + bytes([c & 0xFF, c >> 8])).hex()


def unblock(text):
    raw = bytes.fromhex(text)
    payload, check = raw[:-2], raw[-2] | (raw[-1] << 8)
    assert crc16_x25(payload) == check, "reply check does not match"
    return payload


class Link:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""

    def ask(self, text):
        self.sock.sendall(text.encode() + b"\n")
        while b"\n" not in self.buf:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("connection closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()


def main():
    assert crc16_x25(b"123456789") == 0x906E
    link = Link(int(sys.argv[1]))
    data = bytes(range(256)) * 4
    results = []

    def case(name, ok, detail=""):
        results.append(("ok " if ok else "FAIL ") + name + ("" if ok else ": " + detail))

    # Below the engineer only the data folders take writes.
    r = link.ask("SET:FILE:py/data.bin:DATA:" + block(data))
    case("write before log-in refused", r.endswith(":DENIED"), r)
    r = link.ask("SET:SYS:USER:ENG:" + sys.argv[2])
    case("log-in", r.endswith(":VALID"), r)
    r = link.ask("SET:FILE:py/data.bin:DATA:" + block(data))
    case("write", r.endswith(":VALID"), r)
    r = link.ask("READ:FILE:py/data.bin:DATA")
    case("read", unblock(r.rsplit(":", 1)[1]) == data, r[:80])
    bad = block(b"changed")
    r = link.ask("SET:FILE:py/data.bin:DATA:" + bad[:-1] + ("0" if bad[-1] != "0" else "1"))
    case("check mismatch", r.endswith(":DENIED"), r)
    r = link.ask("READ:FILE:empty:DATA")
    case("empty file", r.endswith(":DATA:0000"), r)
    r = link.ask("SET:FILE:one:DATA:" + block(b"1"))
    case("one byte refused", r.endswith(":INVALID"), r)
    link.ask("SET:FILE:head:DATA:" + block(b"h" * 300))
    r = link.ask("SET:FILE:head:ADD:100:DATA:" + block(b"PACKET"))
    back = unblock(link.ask("READ:FILE:head:DATA").rsplit(":", 1)[1])
    case("add keeps head", r.endswith(":VALID") and back == b"h" * 100 + b"PACKET" + b"h" * 194, r)
    spaced = " ".join(block(b"UPPER").upper()[i:i + 2] for i in range(0, 14, 2))
    r = link.ask("SET:FILE:upper:DATA:" + spaced)
    back = unblock(link.ask("READ:FILE:upper:DATA").rsplit(":", 1)[1])
    case("upper case with blanks", r.endswith(":VALID") and back == b"UPPER", r)
    text = b"T(K), R(Ohm)\n" * 40
    r = link.ask("SET:FILE:curve:CDAT:" + block(struct.pack(">I", len(text)) + zlib.compress(text)))
    packed = unblock(link.ask("READ:FILE:curve:CDAT").rsplit(":", 1)[1])
    case("compressed", r.endswith(":VALID") and zlib.decompress(packed[4:]) == text
         and struct.unpack(">I", packed[:4])[0] == len(text), r)
    r = link.ask("SET:FILE:curve:CDAT:" + block(b"\x00\x00\x00\x10garbage, not zlib"))
    back = unblock(link.ask("READ:FILE:curve:DATA").rsplit(":", 1)[1])
    case("garbage compressed keeps file", r.endswith(":INVALID") and back == text, r)
    for name in ("../x", ".eng_pass", "/etc/passwd", "smtp"):
        r = link.ask("READ:FILE:" + name + ":DATA")
        case("refused " + name, r.endswith(":DENIED"), r)
    for line in results:
        print(line)


if __name__ == "__main__":
    main()
