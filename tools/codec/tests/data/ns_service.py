"""A service that breaks the protocol, for the tests of amrns_encoder's
service route; standard library only, one connection at a time.

usage: ns_service.py MODE SOCKET

MODE: version  answers the hello with protocol version 3
      silent   never answers the hello
      dies     answers the hello, reads the request, then exits (status 0)
      short    replies with half the request's samples
      rates    says it accepts 16000 Hz only
      early    answers the request with an error after its first bytes
               and closes the connection
      swap     speaks version 2 and answers each request with the reply to
               the one before it (the first one's own), item name and all
      huge     announces a reply of 1 GiB and sends nothing more
      escape   a name and an error text with terminal control sequences
      full     never accepts, its backlog filled by connections of its own
      garbled  prints a line with terminal control sequences and exits 2
Every mode but swap speaks version 1, whatever the client's hello says.
Removes SOCKET when SIGTERM ends it.
"""

import os
import signal
import socket
import struct
import sys
import time


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(connection):
    length, kind = struct.unpack("<IB", read_exactly(connection, 5))
    return kind, read_exactly(connection, length - 1)


def message(kind, body):
    return struct.pack("<IB", len(body) + 1, kind) + body


def hello_reply(version, rates, name=b"broken"):
    body = struct.pack("<IiH", version, -1, len(rates)) + b"".join(struct.pack("<I", r) for r in rates)
    identity = struct.pack("<H", 0) if version == 2 else b""
    return message(2, body + struct.pack("<H", len(name)) + name + identity)


_previous = {}  # swap: the reply to the request before


def serve(mode, connection):
    _, hello = read_message(connection)
    if mode == "silent":
        time.sleep(60)
        return
    if mode == "swap":
        (asked,) = struct.unpack("<I", hello)
        connection.sendall(hello_reply(min(asked, 2), [8000]))
        if asked < 2:
            return
        _, body = read_message(connection)
        rate, count, item_length = struct.unpack_from("<IIH", body)
        item = body[10 : 10 + item_length]
        own = struct.pack("<II", rate, count) + struct.pack("<H", item_length) + item + body[10 + item_length :]
        connection.sendall(message(4, _previous.get("reply", own)))
        _previous["reply"] = own
        return
    name = b"bro\x1b[31mken" if mode == "escape" else b"broken"
    connection.sendall(hello_reply(3 if mode == "version" else 1, [16000] if mode == "rates" else [8000], name))
    if mode == "early":
        read_exactly(connection, 5)
        text = b"item too long for this service"
        connection.sendall(message(5, struct.pack("<I", len(text)) + text))
        return
    kind, body = read_message(connection)
    if mode == "dies":
        os._exit(0)
    if mode == "huge":
        connection.sendall(struct.pack("<IB", 1 << 30, 4))
        time.sleep(10)
        return
    if mode == "escape":
        text = b"\x1b[2Jscreen wiped\x07"
        connection.sendall(message(5, struct.pack("<I", len(text)) + text))
        return
    rate, count, item_length = struct.unpack_from("<IIH", body)
    half = count // 2
    samples = body[10 + item_length : 10 + item_length + 2 * half]
    connection.sendall(message(4, struct.pack("<II", rate, half) + samples))


def main():
    mode, path = sys.argv[1:3]
    if mode == "garbled":
        print("\x1b[31mno model\x1b[0m\tloaded", flush=True)
        sys.exit(2)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(0 if mode == "full" else 8)

    def end(signum, frame):
        os.unlink(path)
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
    waiting = []
    while mode == "full" and len(waiting) < 64:
        waiting.append(socket.socket(socket.AF_UNIX, socket.SOCK_STREAM))
        waiting[-1].setblocking(False)
        try:
            waiting[-1].connect(path)
        except BlockingIOError:
            while True:
                time.sleep(60)
    while True:
        connection, _ = listener.accept()
        try:
            serve(mode, connection)
        except EOFError:
            pass
        finally:
            connection.close()


if __name__ == "__main__":
    main()
