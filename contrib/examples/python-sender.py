#!/usr/bin/env python3
"""Sends messages over UDP, or TCP, with Python's own logging.SysLogHandler.

    python3 python-sender.py [--host HOST] [--port PORT] [--tcp] MESSAGE...

qdsyslog32 prints each as "<<ADDRESS:PORT>> |<14>MESSAGE": 14 is the priority
of facility user and level INFO, which the handler puts in front. Over TCP
(--tcp, all messages over one connection) the handler ends each message
with a NUL byte: start the receiver with -TCP -framing nul.
"""

import argparse
import logging
import logging.handlers
import socket


def main():
    parser = argparse.ArgumentParser(description="Send each MESSAGE to a syslog receiver over UDP or TCP.")
    parser.add_argument("--host", default="127.0.0.1", help="the receiver's address (default: %(default)s)")
    parser.add_argument("--port", type=int, default=514, help="the receiver's port (default: %(default)s)")
    parser.add_argument("--tcp", action="store_true", help="send over TCP instead of UDP")
    parser.add_argument("message", nargs="+", help="the texts to send, one message each")
    arguments = parser.parse_args()

    handler = logging.handlers.SysLogHandler(address=(arguments.host, arguments.port),
                                             socktype=socket.SOCK_STREAM if arguments.tcp else socket.SOCK_DGRAM)
    # By default the handler ends every message with a NUL byte, which some
    # old syslog daemons expected. Over UDP qdsyslog32 prints every byte it
    # receives, so the NUL would show at the end of each line and in the
    # protocol file; over TCP it is where -framing nul ends a message.
    handler.append_nul = arguments.tcp

    logger = logging.getLogger("python-sender")
    logger.propagate = False
    logger.setLevel(logging.INFO)
    logger.addHandler(handler)
    for message in arguments.message:
        logger.info(message)
    handler.close()


if __name__ == "__main__":
    main()
