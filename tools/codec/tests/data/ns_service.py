"""A service that breaks the protocol, for the tests of amrns_encoder's
service route; standard library only, one connection at a time.

usage: ns_service.py MODE SOCKET

MODE: version  answers the hello with protocol version 2
      silent   never answers the hello
      dies     answers the hello, reads the request, then exits (status 0)
      short    replies with half the request's samples
      rates    says it accepts 16000 Hz only
      early    answers the request with an error after its first bytes
               and closes the connection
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


def hello_reply(version, rates):
    name = b"broken"
    body = struct.pack("<IiH", version, -1, len(rates)) + b"".join(struct.pack("<I", r) for r in rates)
    return message(2, body + struct.pack("<H", len(name)) + name)


def serve(mode, connection):
    read_message(connection)  # the hello
    if mode == "silent":
        time.sleep(60)
        return
    connection.sendall(hello_reply(2 if mode == "version" else 1, [16000] if mode == "rates" else [8000]))
    if mode == "early":
        read_exactly(connection, 5)
        text = b"item too long for this service"
        connection.sendall(message(5, struct.pack("<I", len(text)) + text))
        return
    kind, body = read_message(connection)
    if mode == "dies":
        os._exit(0)
    rate, count, item_length = struct.unpack_from("<IIH", body)
    half = count // 2
    samples = body[10 + item_length : 10 + item_length + 2 * half]
    connection.sendall(message(4, struct.pack("<II", rate, half) + samples))


def main():
    mode, path = sys.argv[1:3]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)

    def end(signum, frame):
        os.unlink(path)
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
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
