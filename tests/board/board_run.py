"""Shared steps of the board's Python tests: a board of the test's own on a free port of 127.0.0.1,
its answers read off raw sockets, the checks and their tally, the descriptors a crowd needs."""
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

failures = []
SKIP = 77  # what ctest is told a test that cannot run here exits with


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def done():
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)
    sys.exit(0)


def skip(why):
    print("SKIPPED: " + why, flush=True)
    sys.exit(SKIP)


def today_path():
    return time.strftime("/api/boards/%Y-%m-%d", time.gmtime())


def die_with_parent():
    """Run in a child before exec: it is killed when the test dies, also by ctest's timeout."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Board:
    """A board on a free port with a scratch database, stopped at the end; `address` is where it
    listens, `options` are murvo-board's own, `tick_ms` its races' clock (quicker than the rules'
    only in tests)."""

    def __init__(self, program, *options, address="127.0.0.1", run=None, tick_ms=None):
        self.dir = tempfile.TemporaryDirectory()
        self.address = address
        out_path = os.path.join(self.dir.name, "out")
        out = open(out_path, "w+")
        self.err_path = os.path.join(self.dir.name, "err")
        command = [program, "--port", "0", "--address", address, "--database",
                   "sqlite:" + self.dir.name + "/b.sqlite", "--per-minute", "1000000", *options]
        env = dict(os.environ)
        if tick_ms:
            env["MURVO_BOARD_TEST_TICK_MS"] = str(tick_ms)
        self.proc = subprocess.Popen((run or []) + command, stdout=out, stderr=open(self.err_path, "w"),
                                     preexec_fn=die_with_parent, env=env)
        mark = "http://%s:" % address
        for _ in range(600):
            out.seek(0)
            line = out.read()
            if mark in line:
                self.port = int(line.split(mark)[1].split("/")[0])
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        print(open(self.err_path).read())
        raise SystemExit("FAIL: the board did not start")

    def url(self, path=""):
        return "http://%s:%d%s" % (self.address, self.port, path)

    def connect(self, timeout=30):
        s = socket.create_connection((self.address, self.port), timeout=timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def sockets(self):
        """How many sockets the board's process holds open now."""
        n = 0
        fds = "/proc/%d/fd" % self.proc.pid
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)).startswith("socket:"):
                    n += 1
            except OSError:
                pass
        return n

    def stop(self):
        self.proc.terminate()
        code = self.proc.wait(timeout=60)
        check(code == 0, "the board stops cleanly on SIGTERM (%s)" % code)
        if code != 0:
            print(open(self.err_path).read()[-4000:])
        self.dir.cleanup()


def read_answer(s, pending=b""):
    """One answer off `s`: (status, headers, body, what is left), or None when the peer closed."""
    data = pending
    while b"\r\n\r\n" not in data:
        more = s.recv(65536)
        if not more:
            return None
        data += more
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        more = s.recv(65536)
        if not more:
            return None
        rest += more
    return status, headers, rest[:length], rest[length:]


def get(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: board\r\n%s\r\n" % (path, extra)).encode()


def post(path, body, extra=""):
    return ("POST %s HTTP/1.1\r\nHost: board\r\nContent-Type: application/json\r\nContent-Length: %d\r\n%s\r\n"
            % (path, len(body), extra)).encode() + body


def descriptors(need):
    """Raises this process's open files' limit, soft and hard, to at least `need` (a board started
    from here inherits it); False when it cannot."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= need:
        return True
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(need, soft), max(need, hard)))
        return True
    except (ValueError, OSError):
        return False
