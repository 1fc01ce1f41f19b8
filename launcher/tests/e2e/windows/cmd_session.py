#!/usr/bin/env python3
"""Types command lines into an interactive cmd under wine, on a terminal of its own, as a user
would: each line only once the prompt is back. Prints what the terminal showed, without the
console's cursor sequences and CRs.
Usage: cmd_session.py WINE LINE...   (an "exit" line ends the session)
Fails (status 1) when the prompt does not come back within 60 s of a line."""
import os
import pty
import re
import select
import sys
import time
import tty

ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")
PROMPT = re.compile(rb"[A-Z]:\\[^\n>]*>$")


def main():
    wine, lines = sys.argv[1], sys.argv[2:]
    pid, fd = pty.fork()
    if pid == 0:
        # Raw from the start: wine's console would otherwise meet lines typed before it took
        # over the terminal already echoed and with their CR turned into LF.
        tty.setraw(0)
        os.execv(wine, [wine, "cmd"])
    shown = b""

    def read(timeout, until_prompt):
        nonlocal shown
        start = len(shown)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                clean = ESCAPES.sub(b"", chunk)
                shown += clean
                sys.stdout.buffer.write(clean)
                sys.stdout.flush()
            if until_prompt and PROMPT.search(shown[start:].rstrip(b" ")):
                return True
        return False

    ok = read(60, True)
    for line in lines:
        if not ok:
            break
        os.write(fd, line.encode() + b"\r")
        ok = read(60, line != "exit") or line == "exit"
    if line == "exit":
        read(10, False)
    os.waitpid(pid, 0)
    if not ok:
        sys.stdout.write("\n(the prompt did not come back)\n")
        sys.exit(1)


if __name__ == "__main__":
    main()
