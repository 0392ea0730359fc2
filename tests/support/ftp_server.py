"""A terminal's FTP service for tests: anonymous read access to a folder, active and passive mode.

usage: ftp_server.py HOST PORT ROOT COMMAND_LOG

Prints READY on stdout once it listens. Every command received is appended to COMMAND_LOG, one line
each (PASS with its argument as sent). A file whose name begins with "broken" is cut off after half of
its bytes and the transfer reported aborted (426), as a terminal does when it loses the file mid-way.
"""
import errno
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, _FileReadWriteError
from pyftpdlib.servers import FTPServer


class CutProducer:
    """Sends the first half of the file, then fails the transfer."""

    buffer_size = 65536

    def __init__(self, file, limit):
        self.file = file
        self.left = limit

    def more(self):
        if self.left <= 0:
            raise _FileReadWriteError(errno.EIO, "Input/output error")  # reported as 426, no traceback
        chunk = self.file.read(min(self.buffer_size, self.left))
        self.left -= len(chunk)
        return chunk


class Handler(FTPHandler):
    command_log = None

    def pre_process_command(self, line, cmd, arg):
        with open(self.command_log, "a", encoding="utf-8", errors="replace") as log:
            log.write(line + "\n")
        return super().pre_process_command(line, cmd, arg)

    def ftp_RETR(self, file):
        if not os.path.basename(file).startswith("broken"):
            return super().ftp_RETR(file)
        try:
            fd = self.run_as_current_user(self.fs.open, file, "rb")
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        size = os.path.getsize(file)
        self.use_sendfile = False  # sendfile would send the whole file past the producer
        self.push_dtp_data(CutProducer(fd, size // 2), isproducer=True, file=fd, cmd="RETR")
        return file


def main():
    host, port, root, command_log = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    Handler.authorizer = authorizer
    Handler.command_log = command_log
    Handler.banner = "test terminal ready"
    server = FTPServer((host, port), Handler)
    print("READY", flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
