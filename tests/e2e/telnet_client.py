"""A telnet caller for the end-to-end tests: Varok served on a local port by
socat, driven the way a BBS terminal would drive it.

The caller negotiates like a terminal program (it agrees to the server's
ECHO, SUPPRESS-GO-AHEAD and BINARY, does SUPPRESS-GO-AHEAD and BINARY itself
when asked, offers window size as terminals do, and refuses everything
else), takes every IAC command out of what it receives and keeps the decoded
byte stream. In screen mode that stream feeds a small model of the 80 x 25
ANSI screen, which the tests query. When a ZMODEM sender starts (the ZRQINIT
header) the decoded bytes are held back from the screen; receive() hands
them to a real `rz` in a folder of the test's and carries rz's answers back
with 0xFF doubled, until the sender's closing "OO" has gone to rz and rz has
exited; then the stream is the screen's again.

Below the caller, what the tests share about Varok's own screens: the
texts of its rows, the panes' areas, and the moves every test makes (a
call, tagging, a download), so that a change to the browser's screen is
one change here.

Python 3 standard library only. As a program it runs one listener: see
main() at the end.
"""

import contextlib
import os
import select
import signal
import socket
import subprocess
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, NAWS = 0, 1, 3, 31

# What the caller agrees to: the server may ECHO, SGA and BINARY; the caller
# itself does SGA, BINARY and (on its own offer) NAWS.
HIM_OK = {ECHO, SGA, BINARY}
US_OK = {SGA, BINARY, NAWS}

ZRQINIT = b"**\x18B00"  # a ZMODEM sender's first header
ABORT = b"\x18" * 8 + b"\x08" * 8  # what a terminal's abort key sends mid-transfer
ZFIN = b"**\x18B08"  # its closing header, answered by the receiver's own
OVER_AND_OUT = b"OO"  # the sender's last bytes after the receiver's ZFIN

DEFAULT_TIMEOUT = 30.0


class Screen:
    """The caller's 80 x 25 screen as an ANSI-BBS terminal shows it: cursor
    moves, clears and erases, line and character inserts and deletes, and
    code page 437 characters; colours are not kept. It answers a cursor
    position request (ESC [ 6 n) as such a terminal does; the answers wait
    in `answers` for the caller to send."""

    COLS, ROWS = 80, 25

    def __init__(self):
        self.cells = [[" "] * self.COLS for _ in range(self.ROWS)]
        self.col = self.row = 0
        self.escape = None  # bytes of an escape sequence not yet complete
        self.answers = bytearray()

    def feed(self, data):
        for b in data:
            if self.escape is not None:
                self._escape_byte(b)
            elif b == 0x1B:
                self.escape = bytearray()
            elif b == 13:
                self.col = 0
            elif b == 10:
                self.row = min(self.row + 1, self.ROWS - 1)
            elif b == 8:
                self.col = max(self.col - 1, 0)
            elif b >= 32:
                self._put(bytes([b]).decode("cp437"))

    def _put(self, ch):
        self.cells[self.row][self.col] = ch
        self.col = min(self.col + 1, self.COLS - 1)

    def _escape_byte(self, b):
        self.escape.append(b)
        if len(self.escape) == 1 and b != ord("["):
            self.escape = None  # a two-byte sequence: nothing the screen keeps
        elif len(self.escape) > 1 and 0x40 <= b <= 0x7E:
            params = self.escape[1:-1].decode("ascii", "replace")
            self.escape = None
            self._csi(params, chr(b))

    def _csi(self, params, final):
        nums = [int(p) if p.isdigit() else 0 for p in params.split(";")]
        first = nums[0] or 1
        if final in "Hf":
            row = nums[0] if nums[0] else 1
            col = nums[1] if len(nums) > 1 and nums[1] else 1
            self.row = min(max(row, 1), self.ROWS) - 1
            self.col = min(max(col, 1), self.COLS) - 1
        elif final == "J" and nums[0] == 2:
            for r in range(self.ROWS):
                self._clear(r, 0)
        elif final == "K":
            self._clear(self.row, self.col)
        elif final == "X":
            for c in range(self.col, min(self.col + first, self.COLS)):
                self.cells[self.row][c] = " "
        elif final == "@":
            line = self.cells[self.row]
            line[self.col:] = [" "] * first + line[self.col:self.COLS - first]
        elif final in "LM":
            blank = [[" "] * self.COLS for _ in range(first)]
            rows = self.cells
            if final == "L":
                rows[self.row:] = blank + rows[self.row:self.ROWS - first]
            else:
                rows[self.row:] = rows[self.row + first:] + blank
            rows[:] = rows[:self.ROWS]
        elif final == "n" and params == "6":
            self.answers += f"\x1b[{self.row + 1};{self.col + 1}R".encode()
        elif final in "ABCD":
            dr, dc = {"A": (-first, 0), "B": (first, 0), "C": (0, first), "D": (0, -first)}[final]
            self.row = min(max(self.row + dr, 0), self.ROWS - 1)
            self.col = min(max(self.col + dc, 0), self.COLS - 1)

    def _clear(self, row, from_col):
        for c in range(from_col, self.COLS):
            self.cells[row][c] = " "

    def row_text(self, row, left=1, right=80):
        """Row ROW (1-based) from column LEFT to RIGHT, trailing blanks dropped."""
        return "".join(self.cells[row - 1][left - 1:right]).rstrip()

    def text(self, left=1, top=1, right=80, bottom=25):
        return "\n".join(self.row_text(r, left, right) for r in range(top, bottom + 1))


class TimedOut(Exception):
    pass


class Caller:
    """One telnet connection to Varok."""

    def __init__(self, port, host="127.0.0.1", timeout=DEFAULT_TIMEOUT, offer_naws=True):
        self.timeout = timeout
        self.sock = self._connect(host, port, timeout)
        self.screen = Screen()
        self.him = {}  # options the server has agreed to do
        self.us = {}  # options the caller has agreed to do
        self.refused = []  # (command, option) the server answered our offers with
        self.closed = False  # the server closed the connection
        self._state = "data"  # the IAC decoder's state, kept across reads
        self._held = bytearray()  # decoded bytes not yet on the screen
        self._zmodem = False  # a ZMODEM sender has started; bytes wait for rz
        self.binary_at_transfer = None  # BINARY both ways when the last transfer began
        if offer_naws:
            self._send_raw(bytes([IAC, WILL, NAWS]))

    @staticmethod
    def _connect(host, port, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                sock = socket.create_connection((host, port), timeout=timeout)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return sock
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    # --- the wire -------------------------------------------------------

    def _send_raw(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            self.closed = True

    def send(self, keys):
        """Sends keys (str or bytes) as typed, 0xFF doubled."""
        if isinstance(keys, str):
            keys = keys.encode("latin-1")
        self._send_raw(keys.replace(b"\xff", b"\xff\xff"))

    def _read(self, timeout):
        """Reads what arrives within timeout seconds and decodes it; the
        decoded bytes, b"" when nothing came."""
        if self.closed:
            return b""
        ready, _, _ = select.select([self.sock], [], [], max(timeout, 0))
        if not ready:
            return b""
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, OSError):
            data = b""
        if not data:
            self.closed = True
            return b""
        return self._decode(data)

    def _decode(self, data):
        if self._state == "data" and IAC not in data:
            return data  # the common case, and the bulk of a transfer
        out = bytearray()
        for b in data:
            state = self._state
            if state == "data":
                if b == IAC:
                    self._state = "iac"
                else:
                    out.append(b)
            elif state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self._state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self._state = b
                elif b == SB:
                    self._state = "sb"  # nothing the caller asked for: skipped
                else:
                    self._state = "data"  # a two-byte command: nothing to keep
            elif state == "sb":
                if b == IAC:
                    self._state = "sb-iac"
            elif state == "sb-iac":
                self._state = "data" if b == SE else "sb"
            else:
                self._state = "data"
                self._negotiate(state, b)
        return bytes(out)

    def _negotiate(self, command, option):
        """Answers one WILL/WONT/DO/DONT so that no request loops: a change
        of state is confirmed once, an unchanged one is not answered."""
        if command == WILL:
            if option in HIM_OK:
                if not self.him.get(option):
                    self.him[option] = True
                    self._send_raw(bytes([IAC, DO, option]))
            else:
                self._send_raw(bytes([IAC, DONT, option]))
        elif command == WONT:
            if self.him.get(option):
                self.him[option] = False
                self._send_raw(bytes([IAC, DONT, option]))
        elif command == DO:
            if option in US_OK:
                if not self.us.get(option):
                    self.us[option] = True
                    self._send_raw(bytes([IAC, WILL, option]))
                if option == NAWS:
                    self._send_raw(bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]))
            else:
                self._send_raw(bytes([IAC, WONT, option]))
        elif command == DONT:
            if option == NAWS and not self.us.get(option):
                self.refused.append((DONT, option))
            if self.us.get(option):
                self.us[option] = False
                self._send_raw(bytes([IAC, WONT, option]))

    def binary_both_ways(self):
        return bool(self.him.get(BINARY) and self.us.get(BINARY))

    # --- screen mode ----------------------------------------------------

    def _to_screen(self, data):
        """Feeds decoded bytes to the screen, up to a ZMODEM sender's start;
        a tail that may be the start of one is held back. What the screen
        answers goes to the server."""
        self._held += data
        if self._zmodem:
            return
        at = -1 if getattr(self, "_ignore_zmodem", False) else self._held.find(ZRQINIT)
        if at >= 0:
            self.screen.feed(self._held[:at])
            del self._held[:at]
            self._zmodem = True
        else:
            keep = 0
            for n in range(len(ZRQINIT) - 1, 0, -1):
                if self._held.endswith(ZRQINIT[:n]):
                    keep = n
                    break
            self.screen.feed(self._held[: len(self._held) - keep])
            del self._held[: len(self._held) - keep]
        if self.screen.answers:
            self.send(bytes(self.screen.answers))
            self.screen.answers.clear()

    def pump(self, timeout):
        """Reads and decodes for at most timeout seconds."""
        data = self._read(timeout)
        if data:
            self._to_screen(data)
        return bool(data)

    def wait(self, predicate, what, timeout=None):
        """Reads until predicate(screen) holds; TimedOut (with the screen)
        when it does not within the time-out."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not predicate(self.screen):
            if self._zmodem:
                raise TimedOut(f"a ZMODEM transfer started while waiting for {what}")
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                why = "the connection closed" if self.closed else "timed out"
                raise TimedOut(f"{why} waiting for {what}; the screen:\n{self.screen.text()}")
            self.pump(min(left, 0.5))

    def wait_for(self, text, left=1, top=1, right=80, bottom=25, timeout=None):
        """Waits until TEXT shows in the screen area given (1-based, inclusive)."""
        self.wait(lambda s: text in s.text(left, top, right, bottom), repr(text), timeout)

    def wait_row(self, row, text, timeout=None):
        """Waits until row ROW reads exactly TEXT (trailing blanks dropped)."""
        self.wait(lambda s: s.row_text(row) == text, f"row {row} to read {text!r}", timeout)

    def wait_closed(self, timeout=None):
        """Reads until the server closes the connection."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimedOut("the server did not close the connection")
            self.pump(min(left, 0.5))

    def hang_up(self):
        """Drops the connection as a caller's modem would."""
        self.sock.close()
        self.closed = True

    # --- ZMODEM ---------------------------------------------------------

    def wait_transfer(self, timeout=None):
        """Reads until a ZMODEM sender has started."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self._zmodem:
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise TimedOut(f"no ZMODEM transfer started; the screen:\n{self.screen.text()}")
            self.pump(min(left, 0.5))

    def ignore_transfer(self):
        """Shows a ZMODEM sender's bytes as screen bytes from now on, as a
        terminal without ZMODEM does."""
        self._zmodem = False
        rest = bytes(self._held)
        self._held.clear()
        self.screen.feed(rest)
        self._ignore_zmodem = True

    def receive(self, folder, timeout=None, log=None, interrupt=None, answers=None):
        """Waits for a ZMODEM sender, runs `rz --binary` in folder on the
        decoded stream until it exits, and returns its exit status. The
        screen is blank afterwards until the server draws it again.
        interrupt: (BYTES, ACTION); once rz has been given BYTES, rz is
        stopped and None is returned, after ACTION: "abort" sends what a
        terminal's abort key sends, "hang-up" drops the line, a callable is
        called, "rz" has rz itself interrupted (SIGINT), as a caller stops a
        download: rz sends the receiver's cancel and exits, and its status
        is returned. What the sender still sends lands on the blank screen.
        answers: a callable given each piece rz writes, whose result goes to
        the sender in its place, as a line or a receiver of its own might
        alter it."""
        deadline = time.monotonic() + (timeout or self.timeout)
        self.wait_transfer(timeout)
        self.binary_at_transfer = self.binary_both_ways()
        rz = subprocess.Popen(["rz", "--binary"], cwd=folder, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=log or subprocess.DEVNULL)
        try:
            status = self._relay(rz, deadline, interrupt, answers)
        finally:
            if rz.poll() is None:
                rz.kill()
                rz.wait()
        # What the transfer left on the caller's screen is unknown, so the
        # model starts blank: what a test waits for next must have been
        # drawn after the transfer.
        self._zmodem = False
        self.screen = Screen()
        rest = bytes(self._held)
        self._held.clear()
        self._to_screen(rest)
        return status

    def _relay(self, rz, deadline, interrupt=None, answers=None):
        """Carries bytes between the connection and rz. Bytes after the
        sender's closing "OO" never reach rz; they stay in self._held for
        the screen. With interrupt (see receive), once rz has been given
        that many bytes; what an interrupted rz then gave up is dropped, not
        shown."""
        stream = self._held  # every byte since the sender's start
        given = 0  # how many of them rz has been given
        interrupted = False
        end = None  # where the transfer's bytes end, once known
        zfin, scanned = -1, 0
        rz_in, rz_out = rz.stdin.fileno(), rz.stdout.fileno()
        os.set_blocking(rz_in, False)
        while True:
            if time.monotonic() > deadline:
                raise TimedOut("the ZMODEM transfer did not finish")
            limit = len(stream) if end is None else end
            readers = [rz_out] + ([self.sock] if end is None and not self.closed else [])
            writers = [rz_in] if not rz.stdin.closed and given < limit else []
            ready_r, ready_w, _ = select.select(readers, writers, [], 0.5)
            if rz_out in ready_r:
                answer = os.read(rz_out, 65536)
                if not answer:
                    break  # rz has closed its output: it is done
                if answers:
                    answer = answers(answer)
                self._send_raw(answer.replace(b"\xff", b"\xff\xff"))
            if self.sock in ready_r:
                stream += self._read(0)
            if end is None:
                if zfin < 0:
                    zfin = stream.find(ZFIN, max(scanned - len(ZFIN), 0))
                    scanned = len(stream)
                oo = stream.find(OVER_AND_OUT, zfin + len(ZFIN)) if zfin >= 0 else -1
                if oo >= 0:
                    end = oo + len(OVER_AND_OUT)
            limit = len(stream) if end is None else end
            if rz_in in ready_w and given < limit:
                try:
                    given += os.write(rz_in, bytes(stream[given:min(limit, given + 65536)]))
                except BrokenPipeError:
                    rz.stdin.close()
            if not rz.stdin.closed and given == limit and (end is not None or self.closed):
                rz.stdin.close()
            if interrupt and interrupt[1] == "rz" and given >= interrupt[0] and not interrupted:
                rz.send_signal(signal.SIGINT)
                interrupted = True
            elif interrupt and interrupt[1] != "rz" and given >= interrupt[0]:
                action = interrupt[1]
                if action == "abort":
                    self._send_raw(ABORT)
                elif action == "hang-up":
                    self.hang_up()
                else:
                    action()
                del stream[:given]
                return None
        del stream[:len(stream) if interrupted else given]
        return rz.wait()


# --- the browser -----------------------------------------------------------

TITLE = " " * 34 + "Varok v1.0"  # row 1
# Row 23 with the tree active, and with the file pane active.
TREE_HELP = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags"
FILE_HELP = TREE_HELP + " [V]iew"
KEYS_HELP = "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit"  # row 24
VIEW_HELP = "[8]UpArr [2]DnArr [9]PgUp [3]PgDn [7]Home [1]End [F]ind [R]epeat [ESC]Exit"  # the pager's row 24
# The panes inside the frame, as areas for Caller.wait_for and Screen.text.
TREE = dict(left=2, top=4, right=39, bottom=21)
FILES = dict(left=41, top=4, right=78, bottom=21)

@contextlib.contextmanager
def call(program, env=None):
    """A call to PROGRAM served once (env as for Listener): (listener,
    caller) once Varok's main screen is up; the listener is stopped however
    the call ends."""
    listener = Listener(program, env=env)
    try:
        c = Caller(listener.port)
        c.wait_row(23, TREE_HELP)
        yield listener, c
    finally:
        listener.stop()


def leave(listener, c):
    """ESC from the tree: Varok closes the line and exits 0."""
    c.send("\x1b")
    c.wait_closed()
    status = listener.process.wait(30)
    assert status == 0, f"{os.path.basename(listener.program)}: varok exited {status} after ESC"


def session(program, body):
    """A whole call to PROGRAM: body(caller) on the main screen, then ESC;
    what body returned."""
    with call(program) as (listener, c):
        result = body(c)
        leave(listener, c)
    return result


def in_file_pane(c, text):
    """Waits until the file pane shows TEXT."""
    c.wait_for(text, **FILES)


def tag_in(c, directory_down, names):
    """Moves the tree highlight DIRECTORY_DOWN directories down, tags the
    first len(names) files there in the file pane and goes back to the
    tree."""
    c.send("2" * directory_down)
    in_file_pane(c, names[0])
    c.send("\t")
    c.wait_row(23, FILE_HELP)
    c.send("T" * len(names))
    for name in names:
        in_file_pane(c, f"* {name}")
    c.send("\t")
    c.wait_row(23, TREE_HELP)


def download(c, key, folder, timeout=None, before=None, answers=None):
    """Presses KEY in the tree and has rz take the download it starts into
    FOLDER (made if need be; rz's messages go to FOLDER.log); rz must end
    well. Returns once the main screen is back. before: called once the
    sender has started, before rz answers it; answers: as for
    Caller.receive."""
    os.makedirs(folder, exist_ok=True)
    c.send(key)
    if before:
        c.wait_transfer(timeout)
        before()
    with open(f"{folder}.log", "wb") as log:
        status = c.receive(folder, timeout=timeout, log=log, answers=answers)
    assert status == 0, f"{key} into {folder}: rz exited {status}"
    c.wait_row(1, TITLE)
    c.wait_row(23, TREE_HELP)


# --- serving -----------------------------------------------------------


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port, pid):
    """True when process pid listens on 127.0.0.1:port. The socket's inode
    from /proc/net/tcp must be one of the process's descriptors, so another
    process that took the port is never mistaken for ours."""
    want = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as f:
        inodes = {fields[9] for fields in (line.split() for line in f.readlines()[1:])
                  if fields[1] == want and fields[3] == "0A"}
    if not inodes:
        return False
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") in {f"socket:[{i}]" for i in inodes}:
                return True
        except FileNotFoundError:
            pass
    return False


class Listener:
    """socat listening on a free local port and running PROGRAM (no
    arguments, no shell) on each connection, with the socket as its standard
    input and output. once: the one connection, and socat becomes PROGRAM,
    so process.pid is the program's. Otherwise socat forks per connection.
    env: variables added to PROGRAM's environment."""

    def __init__(self, program, once=True, env=None, attempts=20, timeout=DEFAULT_TIMEOUT):
        env = dict(os.environ, **(env or {}))
        self.program = program
        for _ in range(attempts):
            self.port = _free_port()
            listen = f"TCP-LISTEN:{self.port},bind=127.0.0.1,reuseaddr"
            if not once:
                listen += ",fork"
            self.process = subprocess.Popen(["socat", listen, f"EXEC:{program},nofork"], env=env)
            deadline = time.monotonic() + timeout
            while self.process.poll() is None and not _listening(self.port, self.process.pid):
                if time.monotonic() > deadline:
                    self.stop()
                    raise TimedOut("socat did not start listening")
                time.sleep(0.02)
            if self.process.poll() is None:
                return
            # Another process took the port between the probe and socat's bind.
        raise RuntimeError("no free port for socat")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def main():
    """telnet_client.py PROGRAM: serves PROGRAM once and prints the port;
    for trying the caller by hand."""
    listener = Listener(sys.argv[1])
    print(listener.port, flush=True)
    listener.process.wait()


if __name__ == "__main__":
    main()
