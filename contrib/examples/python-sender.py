#!/usr/bin/env python3
"""Sends one message over UDP with Python's own logging.SysLogHandler.

    python3 python-sender.py [--host HOST] [--port PORT] MESSAGE

qdsyslog32 prints it as "<<ADDRESS:PORT>> |<14>MESSAGE": 14 is the priority
of facility user and level INFO, which the handler puts in front.
"""

import argparse
import logging
import logging.handlers
import socket


def main():
    parser = argparse.ArgumentParser(description="Send MESSAGE to a syslog receiver over UDP.")
    parser.add_argument("--host", default="127.0.0.1", help="the receiver's address (default: %(default)s)")
    parser.add_argument("--port", type=int, default=514, help="the receiver's UDP port (default: %(default)s)")
    parser.add_argument("message", help="the text to send")
    arguments = parser.parse_args()

    handler = logging.handlers.SysLogHandler(address=(arguments.host, arguments.port),
                                             socktype=socket.SOCK_DGRAM)
    # By default the handler ends every message with a NUL byte, which some
    # old syslog daemons expected. qdsyslog32 prints every byte it receives,
    # so the NUL would show at the end of each line and in the protocol file.
    handler.append_nul = False

    logger = logging.getLogger("python-sender")
    logger.propagate = False
    logger.setLevel(logging.INFO)
    logger.addHandler(handler)
    logger.info(arguments.message)
    handler.close()


if __name__ == "__main__":
    main()
