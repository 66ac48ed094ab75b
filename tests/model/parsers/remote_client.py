#!/usr/bin/python3
"""A remote user's client for the dispatcher tests: connects to
127.0.0.1:<port> once per case, runs the named cases in order and prints one
line per case."""
import select
import socket
import struct
import sys
import time


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def reply(sock, message):
    sock.sendall(message)
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def waiting(sock):
    """Bytes the server has sent that were not read yet (without waiting)."""
    readable, _, _ = select.select([sock], [], [], 0)
    return len(sock.recv(65536, socket.MSG_PEEK)) if readable else 0


def closed_by_server(sock, timeout=10.0):
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def reset(sock):
    """Closes with a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def case_slow(port):
    with connect(port) as s:
        early = 0
        for b in b"FOO:BAR":
            s.sendall(bytes([b]))
            time.sleep(0.05)
            early += waiting(s)
        return "slow %d %r" % (early, reply(s, b"\n"))


def case_garbage(port):
    with connect(port) as s:
        return "garbage %r" % reply(s, b"\x00\xff\x01:\x00READ\x00\x80\n")[-8:]


def case_reset(port):
    s = connect(port)
    s.sendall(b"READ:SYS:TI")
    time.sleep(0.02)
    reset(s)
    return "reset"


def case_long(port):
    s = connect(port)
    line = b"x" * (2 << 20) + b"\n"
    try:
        s.sendall(line)
    except (ConnectionResetError, BrokenPipeError):
        pass
    result = "long %s" % ("closed" if closed_by_server(s) else "open")
    s.close()
    return result


def case_big(port):
    s = connect(port)
    s.sendall(b"BIG\n")
    got = 0
    while got < 65536:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += len(chunk)
    reset(s)
    return "big %s" % ("partly read" if got >= 65536 else "short %d" % got)


def case_next(port):
    with connect(port) as s:
        return "next %r" % reply(s, b"FOO:BAR\n")


def main():
    port = int(sys.argv[1])
    for name in sys.argv[2:]:
        print(globals()["case_" + name](port), flush=True)


if __name__ == "__main__":
    main()
