#!/usr/bin/python3
"""A scripted remote instrument for the remote-unit HAL tests.

Listens on a free loopback port for the instrument connection and on a second
one for the test's control connection, and prints both ports on one line.
Every line the instrument side receives is forwarded to the control side as
"GOT <line>"; every line the control side sends is written to the instrument
side as it stands (with its line end). Ends when the control side closes.
"""
import selectors
import socket
import sys


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    return s


def main():
    unit = listener()
    control = listener()
    print(unit.getsockname()[1], control.getsockname()[1], flush=True)
    ctl, _ = control.accept()
    sel = selectors.DefaultSelector()
    sel.register(unit, selectors.EVENT_READ, "accept")
    sel.register(ctl, selectors.EVENT_READ, "control")
    peer = None
    pending = b""
    from_unit = b""
    while True:
        for key, _ in sel.select():
            if key.data == "accept":
                if peer is not None:
                    sel.unregister(peer)
                    peer.close()
                peer, _ = unit.accept()
                sel.register(peer, selectors.EVENT_READ, "peer")
                ctl.sendall(b"CONNECTED\n")
                if pending:
                    peer.sendall(pending)
                    pending = b""
            elif key.data == "control":
                data = ctl.recv(65536)
                if not data:
                    return
                if peer is None:
                    pending += data
                else:
                    peer.sendall(data)
            else:
                data = peer.recv(65536)
                if not data:
                    sel.unregister(peer)
                    peer.close()
                    peer = None
                    ctl.sendall(b"CLOSED\n")
                    continue
                from_unit += data
                while b"\n" in from_unit:
                    line, from_unit = from_unit.split(b"\n", 1)
                    ctl.sendall(b"GOT " + line.rstrip(b"\r") + b"\n")


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (ConnectionError, BrokenPipeError):
        sys.exit(0)
