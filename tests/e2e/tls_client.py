#!/usr/bin/env python3
"""A syslog sender over TLS with Python's ssl, for the end-to-end tests.

    tls_client.py --port PORT [options] MESSAGE...

Each MESSAGE goes out octet-counted ("LEN SP MSG", RFC 5425) or ended by LF
(--framing lf). Exit codes: 0 sent (or refused, with --expect-refused),
2 a handshake or a send failed, 3 the server's certificate is not the one
pinned.
"""

import argparse
import hashlib
import os
import signal
import socket
import ssl
import sys
import threading
import time


def framed(message, framing):
    data = message.encode()
    if framing == "lf":
        return data + b"\n"
    return str(len(data)).encode() + b" " + data


def fingerprint(der):
    digest = hashlib.sha256(der).hexdigest().upper()
    return "SHA-256:" + ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def context(arguments):
    made = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    if arguments.ca:
        made.load_verify_locations(arguments.ca)
        made.check_hostname = False
        made.verify_mode = ssl.CERT_REQUIRED
    else:
        made.check_hostname = False
        made.verify_mode = ssl.CERT_NONE
    if arguments.version:
        version = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
                   "1.3": ssl.TLSVersion.TLSv1_3}[arguments.version]
        if version == ssl.TLSVersion.TLSv1_1:
            made.set_ciphers("DEFAULT:@SECLEVEL=0")
        made.minimum_version = version
        made.maximum_version = version
    if arguments.cert:
        made.load_cert_chain(arguments.cert)
    return made


def connect(arguments):
    raw = socket.create_connection(("127.0.0.1", arguments.port), timeout=30)
    wrapped = context(arguments).wrap_socket(raw, server_hostname="localhost")
    server = fingerprint(wrapped.getpeercert(binary_form=True))
    if arguments.pin and arguments.pin != server:
        print("pinned", arguments.pin, "but the server showed", server, file=sys.stderr)
        sys.exit(3)
    return wrapped, server


def expect_refused(arguments):
    """The handshake fails, or the server ends the connection before a byte of ours is taken."""
    try:
        connection, _ = connect(arguments)
        connection.settimeout(30)
        # TLS 1.3 tells a refused client certificate only after the client
        # has finished: the server's alert or close comes with the first read.
        connection.sendall(framed("nach der Abweisung", arguments.framing))
        data = connection.recv(100)
        if data:
            print("the server sent data", data, file=sys.stderr)
            return 2
    except (ssl.SSLError, OSError) as error:
        print("refused:", error)
        return 0
    print("refused: the server closed")
    return 0


def stream(arguments, index, failures):
    try:
        connection, _ = connect(arguments)
        number = 0
        ends = time.monotonic() + arguments.seconds
        while arguments.seconds == 0 or time.monotonic() < ends:
            batch = b"".join(framed("s%d-%06d %s" % (index, number + i, "x" * 40), arguments.framing)
                             for i in range(50))
            connection.sendall(batch)
            number += 50
            if arguments.pause:
                time.sleep(arguments.pause)
            if arguments.count and number >= arguments.count:
                break
        connection.unwrap()
        connection.close()
        print("connection %d sent %d" % (index, number), flush=True)
    except (ssl.SSLError, OSError) as error:
        # The receiver's stop ends streaming connections: what was sent by
        # then is what counts.
        print("connection %d ended: %s" % (index, error), flush=True)
        failures.append(error)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--framing", choices=["octet", "lf"], default="octet")
    parser.add_argument("--version", choices=["1.1", "1.2", "1.3"])
    parser.add_argument("--cert", help="PEM file of the client's certificate and key")
    parser.add_argument("--ca", help="verify the server against this CA file")
    parser.add_argument("--pin", help="the server's SHA-256 fingerprint as the receiver names it")
    parser.add_argument("--print-fingerprint", action="store_true")
    parser.add_argument("--expect-refused", action="store_true")
    parser.add_argument("--without-close-notify", action="store_true",
                        help="end with a TCP close alone, no close_notify")
    parser.add_argument("--together", action="store_true",
                        help="the messages and the end (close_notify, or the broken record) in one TCP segment")
    parser.add_argument("--broken-record", action="store_true",
                        help="after the messages a record no key decrypts; wait for the receiver's end")
    parser.add_argument("--stop-mid-message", action="store_true",
                        help="send the messages, then half of one, and stop this process (SIGSTOP)")
    parser.add_argument("--connections", type=int, default=0, help="stream on this many connections at once")
    parser.add_argument("--count", type=int, default=0, help="streaming: messages per connection (0: no end)")
    parser.add_argument("--seconds", type=float, default=0, help="streaming: for this long (0: no end)")
    parser.add_argument("--pause", type=float, default=0, help="streaming: seconds to wait after each 50 messages")
    parser.add_argument("message", nargs="*")
    arguments = parser.parse_args()

    if arguments.expect_refused:
        return expect_refused(arguments)

    if arguments.connections:
        failures = []
        threads = [threading.Thread(target=stream, args=(arguments, i, failures)) for i in range(arguments.connections)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return 2 if failures else 0

    try:
        connection, server = connect(arguments)
    except (ssl.SSLError, OSError) as error:
        print("handshake failed:", error, file=sys.stderr)
        return 2
    if arguments.print_fingerprint:
        print(server)
    print("local_port=%d version=%s cipher=%s" % (connection.getsockname()[1], connection.version(),
                                                  connection.cipher()[0]), flush=True)
    if arguments.together:
        # Held back until uncorked, so that the receiver finds it all at once.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    for message in arguments.message:
        connection.sendall(framed(message, arguments.framing))
    if arguments.broken_record:
        os.write(connection.fileno(), b"\x17\x03\x03\x00\x20" + b"\x00" * 32)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
        connection.settimeout(30)
        try:
            while connection.recv(100):
                pass
        except (ssl.SSLError, OSError) as error:
            print("ended:", error)
        print("the receiver ended the connection", flush=True)
        return 0
    if arguments.stop_mid_message:
        half = framed("halb gesendet", arguments.framing)
        connection.sendall(half[: len(half) // 2])
        print("stopping", flush=True)
        os.kill(os.getpid(), signal.SIGSTOP)
        return 0
    if arguments.without_close_notify:
        connection.shutdown(socket.SHUT_RDWR)
        connection.close()
        return 0
    # close_notify, and the receiver's answer to it.
    if arguments.together:
        # Sent without waiting for the answer, then the segment goes.
        connection.setblocking(False)
        try:
            connection.unwrap()
        except ssl.SSLWantReadError:
            pass
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
    connection.settimeout(30)
    connection.unwrap()
    print("close_notify answered", flush=True)
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
