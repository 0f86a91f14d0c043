#!/usr/bin/env python3
"""Writes a download ticket into a spool as the door does, for the web
server's tests: each FILE is LETTER:DRIVE_DIR:REL (a file beneath a drive)
or -:PATH (a file of the spool itself, which must be the ticket's own
ID.N, N its place on the ticket). Prints the ticket's ID.

usage: make_ticket.py SPOOL EXPIRES_IN_SECONDS FILE...
"""
import base64
import os
import sys
import time


def encoded(text):
    data = text.encode() if isinstance(text, str) else text
    if not data:
        return "%"
    return "".join(chr(b) if 0x20 < b < 0x7F and b != 0x25 else "%%%02X" % b for b in data)


def main():
    spool, expires_in = sys.argv[1], int(sys.argv[2])
    ticket_id = os.environ.get("TICKET_ID") or base64.urlsafe_b64encode(os.urandom(16)).decode().rstrip("=")
    lines = ["varok-ticket 1", "id " + ticket_id, "expires %d" % (int(time.time()) + expires_in),
             "node 3", "session 00c0ffee00c0ffee", "alias " + encoded("Test Caller")]
    for index, file_arg in enumerate(sys.argv[3:]):
        letter, rest = file_arg.split(":", 1)
        if letter == "-":
            path, rel = rest, "%s.%d" % (ticket_id, index)
            name = "TAGLIST.ZIP"
        else:
            drive, rel = rest.split(":", 1)
            path = os.path.join(drive, rel)
            name = rel
        st = os.stat(path)
        lines.append("file %s %d %d %d %d %d %s %s %s %s ." % (
            letter, st.st_size, st.st_mtime_ns // 10**9, st.st_mtime_ns % 10**9, st.st_dev, st.st_ino,
            encoded(rel), encoded(os.path.abspath(path)), encoded(letter + ":\\" + rel.upper().replace("/", "\\")),
            encoded(name)))
    lines.append("end")
    temporary = os.path.join(spool, ".tmp-" + ticket_id)
    with open(temporary, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(temporary, 0o640)
    os.rename(temporary, os.path.join(spool, ticket_id + ".ticket"))
    print(ticket_id)


main()
