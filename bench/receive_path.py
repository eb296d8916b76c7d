#!/usr/bin/env python3
"""The receive path of the whole program, measured from outside.

Each program under test runs on a desktop of its own: a private Xvfb, a
private session bus (dbus-daemon --session) and a pseudo-terminal as the
board. Side by side, all started at once and measured in turn, test by test:

  - Quindrel (and, with --baseline, another build of it);
  - CuteCom, when `cutecom` is installed (its log is cleared between tests);
  - `cat` on its pty: a bare reader, the floor;
  - for the idle figure only, a bare Qt window with a 10 ms timer.

It prints, as Markdown tables:

  - CPU % of a core while text arrives at 92,160 and 300,000 chars/s, as
    80-character CR LF lines and with no line break, handed to the pty in
    1 ms pieces (as USB serial adapters do) and in 10 ms pieces; the
    program's, its X server's and its bus daemon's in separate columns, and
    the program's as ratios to the floor and to CuteCom;
  - a 10 MB flood offered at once: the time until the pty has taken the last
    byte and the time until it is shown, that is until the program and its
    X server are quiet again, and the CPU they and the bus used meanwhile;
  - CPU % while connected and idle, beside the bare 10 ms timer window,
    all over the same seconds;
  - during a flood, a load button's release to its frame on the wire, over
    20 clicks (the console only);
  - resident memory after 300 MB received and after Clear Log, against the
    receive log's 64 MiB bound (the console only);
  - with `quindrel-ctl watch` running: the CPU, and whether every byte
    received reached the client, in order.

CPU is utime + stime from /proc/<pid>/stat over the interval (in clock
ticks, 10 ms each), summed over the process and what it started. "Quiet"
is: for --quiet seconds neither the program nor its X server ran (or
waited to run) more than a tenth of any 5 ms sample, by their threads'
schedstat, and the pty holds nothing unread.

  bench/receive_path.py [--quindrel PATH] [--baseline PATH] [--ctl PATH]
                        [--seconds N] [--idle N] [--flood-mb N]
                        [--memory-mb N] [--clicks N] [--no-cutecom]
                        [--json FILE] [-- extra console arguments]

Needs Xvfb, xdotool and dbus-daemon (scripts/deps.sh bench installs them
and CuteCom). Figures, not pass or fail.
"""

import argparse
import fcntl
import json
import math
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build")
CLOCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
MIB = 1 << 20
LOG_BOUND_MIB = 64  # the receive log's default bound

RATES = (92160, 300000)  # 921600 baud 8N1, and a faster line
TRICKLE = 960  # 9600 baud 8N1, the everyday board
PIECES = (0.001, 0.01)  # what a USB adapter hands over, and the poll's tick
SHAPES = (("lines", "lines"), ("noline", "no line break"))


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def stream(shape, size):
    """Printable text, in 80-character CR LF lines or with no break."""
    line = bytes(32 + (i * 7) % 95 for i in range(80))
    unit = line + b"\r\n" if shape == "lines" else line
    return (unit * (size // len(unit) + 1))[:size]


# --- what a process costs ---------------------------------------------------


def _stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def _children():
    """Parent pid -> child pids, for every process."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            parent = int(_stat(entry)[1])
        except (OSError, IndexError):
            continue
        out.setdefault(parent, []).append(int(entry))
    return out


def ticks(pid, tree=True):
    """utime + stime of a process in clock ticks; with `tree`, of everything
    it started too: the live descendants' own and what each has reaped."""
    pids = [pid]
    if tree:
        children = _children()
        i = 0
        while i < len(pids):
            pids += children.get(pids[i], [])
            i += 1
    total = 0
    for p in pids:
        try:
            fields = _stat(p)
        except OSError:
            continue  # ended meanwhile
        total += int(fields[11]) + int(fields[12])
        if tree:
            total += int(fields[13]) + int(fields[14])
    return total


def resident_mib(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / MIB


def holds(pid, path):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


# --- a desktop of its own ---------------------------------------------------


class Display:
    def __init__(self, screen="1280x1024"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", screen + "x24",
             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        self.name = ":" + _read_line(r, "Xvfb")
        os.close(r)

    def xdotool(self, env, *args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True,
                              text=True).stdout.strip()

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Bus:
    """A private session bus, as a desktop login has; started with the
    display in its environment, so what it activates (the accessibility
    bus) finds that display and not another."""

    def __init__(self, env):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
            pass_fds=(w,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.address = _read_line(r, "dbus-daemon")
        os.close(r)

    def close(self):
        # What it started (the accessibility bus) goes with it.
        children = _children()
        pids, i = [self.proc.pid], 0
        while i < len(pids):
            pids += children.get(pids[i], [])
            i += 1
        for p in reversed(pids[1:]):
            try:
                os.kill(p, 15)
            except OSError:
                pass
        self.proc.terminate()
        self.proc.wait()


def _read_line(fd, what):
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(what + " did not start")
        text += chunk
    return text.decode().strip()


class Board:
    """The far end of the line: a pty master. The slave stays open here too,
    so that its unread input can be asked for."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.heard = bytearray()
        self.lock = threading.Lock()

    def unread(self):
        """Bytes the program has not taken from the pty yet."""
        return int.from_bytes(fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4), "little")

    def drain_input(self):
        """What the program has written, without waiting."""
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.heard += data

    def wait_for(self, needle, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.drain_input()
            with self.lock:
                if needle in self.heard:
                    return True
            select.select([self.master], [], [], 0.01)
        return False

    def offer(self, data, reader=None):
        """Writes all of `data` as fast as the pty takes it; False when the
        `reader` process ended first."""
        view = memoryview(data)
        while view:
            _, writable, _ = select.select([], [self.master], [], 0.05)
            if not writable:
                if reader and reader.poll() is not None:
                    return False
                continue
            try:
                n = os.write(self.master, view[:65536])
            except BlockingIOError:
                continue
            view = view[n:]
        return True

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Rig:
    """One program's desktop: its X server, its bus, its board. With `share`,
    the X server and the bus are that rig's, and the program has its own
    home, board and folder on that desktop."""

    def __init__(self, share=None, screen="1280x1024"):
        self.work = tempfile.mkdtemp(prefix="quindrel-bench-")
        self.owner = share is None
        self.display = Display(screen) if self.owner else share.display
        runtime = os.path.join(self.work, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, DISPLAY=self.display.name, HOME=self.work,
                        XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(self.work, ".config"))
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "LD_PRELOAD"):
            self.env.pop(name, None)
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        self.bus = Bus(self.env) if self.owner else share.bus
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.board = Board()

    def xdotool(self, *args):
        return self.display.xdotool(self.env, *args)

    def window(self, title, pid=None, timeout=20):
        """The window of that title (of that process, on a shared desktop)."""
        found = []
        by_pid = ["--all", "--pid", str(pid)] if pid else []
        wait_until(lambda: found.append(self.xdotool("search", "--onlyvisible", *by_pid,
                                                     "--name", title))
                   or found[-1], timeout)
        if not found or not found[-1]:
            raise RuntimeError("no window " + title)
        return found[-1].split()[0]

    def position(self, window):
        """The window's top-left corner on the screen."""
        shell = dict(line.split("=", 1) for line in
                     self.xdotool("getwindowgeometry", "--shell", window).splitlines())
        return int(shell["X"]), int(shell["Y"])

    def close(self):
        self.board.close()
        if self.owner:
            self.bus.close()
            self.display.close()
        shutil.rmtree(self.work, ignore_errors=True)


# --- the programs -----------------------------------------------------------


class Subject:
    name = ""
    reads = True  # the idle timer window reads nothing
    window = None

    def __init__(self, rig):
        self.rig = rig
        self.proc = None
        # Where the window stands against where it opened: what clicks add.
        self.offset = (0, 0)

    def move_to(self, x, y):
        """Moves the window (no window manager is there to do it)."""
        before = self.rig.position(self.window)
        self.rig.xdotool("windowmove", "--sync", self.window, str(x), str(y))
        after = self.rig.position(self.window)
        self.offset = (self.offset[0] + after[0] - before[0], self.offset[1] + after[1] - before[1])

    def point(self, x, y):
        """A point of the window as it opened, where it stands now."""
        return str(x + self.offset[0]), str(y + self.offset[1])

    def pids(self):
        return {"program": self.proc.pid, "X": self.rig.display.proc.pid,
                "bus": self.rig.bus.proc.pid}

    def clear_log(self):
        pass

    def connected(self):
        return wait_until(lambda: holds(self.proc.pid, self.rig.board.path), 10)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Floor(Subject):
    """A bare reader: what reading the pty costs and nothing else."""

    name = "cat"

    def __init__(self, rig):
        super().__init__(rig)
        self.proc = subprocess.Popen(["cat", rig.board.path], env=rig.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not self.connected():
            raise RuntimeError("cat did not open the pty")


class TimerWindow(Subject):
    name = "10 ms timer window"
    reads = False

    def __init__(self, rig, binary, at=None):
        super().__init__(rig)
        self.proc = subprocess.Popen([binary], cwd=rig.work, env=rig.env,
                                     stderr=subprocess.DEVNULL)
        self.window = rig.window("^Timer window$", self.proc.pid)
        if at:
            self.move_to(*at)


class Quindrel(Subject):
    def __init__(self, rig, name, binary, extra, ctl, at=None):
        super().__init__(rig)
        self.name = name
        self.ctl = ctl
        config = os.path.join(rig.env["XDG_CONFIG_HOME"], "quindrel")
        os.makedirs(config)
        os.symlink(rig.board.path, os.path.join(config, "com1"))
        with open(os.path.join(rig.work, "Setting.ini"), "wb") as f:
            f.write(settings_file(1, [b"921600", b"N", b"8", b"1"], 1))
        self.proc = subprocess.Popen([binary, *extra], cwd=rig.work, env=rig.env,
                                     stderr=subprocess.DEVNULL)
        self.window = rig.window("^Quindrel 1.0$", self.proc.pid)
        if at:
            self.move_to(*at)
        time.sleep(0.5)  # the first activation; nothing to observe from here
        rig.xdotool("windowfocus", "--sync", self.window)
        rig.xdotool("key", "alt+s", "c")
        if not rig.board.wait_for(b"T0000") or not self.connected():
            raise RuntimeError(f"{name} did not connect")
        self.show_page(1)  # the receive log in view
        self.on_bus = self.bus_status()

    def bus_status(self):
        """Whether the console answers on its session bus."""
        if not self.ctl:
            return None
        done = subprocess.run([self.ctl, "status"], env=self.rig.env, capture_output=True,
                              text=True, timeout=20)
        return done.returncode == 0 and "connection: connected" in done.stdout

    def show_page(self, page):
        x, y = 308 + 4 + 114 * page + 57, 189 + 19
        self.rig.xdotool("mousemove", *self.point(x, y), "click", "1")

    def press_load(self, on):
        # Load 0's "1" and "0" buttons, in screen pixels. A button acts on
        # its release; xdotool's own "click" waits 100 ms in between.
        x, y = 308 + 12 + 20 + 16, 189 + 44 + (80 if on else 112) + 12
        self.rig.xdotool("mousemove", *self.point(x, y), "mousedown", "1")

    def release_load(self):
        self.rig.xdotool("mouseup", "1")

    def clear_log(self):
        self.rig.xdotool("windowfocus", "--sync", self.window)
        self.rig.xdotool("key", "alt+s", "l")


class CuteCom(Subject):
    name = "CuteCom"

    def __init__(self, rig, ptymodem, at=None):
        super().__init__(rig)
        conf = os.path.join(rig.env["XDG_CONFIG_HOME"], "CuteCom")
        os.makedirs(conf)
        with open(os.path.join(conf, "CuteCom5.conf"), "w") as f:
            f.write("[sessions]\n1\\BaudRate=921600\n1\\DataBits=8\n"
                    f"1\\Device={rig.board.path}\n1\\FlowControl=0\n1\\OpenMode=3\n"
                    "1\\Parity=0\n1\\StopBits=1\n1\\autoReconnect=false\n"
                    "1\\name=Default\n1\\showCtrlCharacters=false\n"
                    "1\\showTimestamp=false\nsize=1\n")
        env = dict(rig.env)
        # CuteCom reads the modem lines at open, which a pty refuses; it
        # would show an error and close the port. The preload answers as an
        # adapter does.
        if ptymodem:
            env["LD_PRELOAD"] = ptymodem
        self.proc = subprocess.Popen(["cutecom"], cwd=rig.work, env=env,
                                     stderr=subprocess.DEVNULL)
        self.window = rig.window("^CuteCom", self.proc.pid)
        if at:
            self.move_to(*at)
        time.sleep(0.5)
        rig.xdotool("windowfocus", "--sync", self.window)
        rig.xdotool("key", "alt+o")
        if not self.connected():
            raise RuntimeError("CuteCom did not open the pty")
        time.sleep(0.5)  # an error at open shows at once
        if rig.xdotool("search", "--onlyvisible", "--all", "--pid", str(self.proc.pid),
                        "--name", "Error"):
            raise RuntimeError("CuteCom shows an error: the port is not usable")

    def clear_log(self):
        self.rig.xdotool("windowfocus", "--sync", self.window)
        self.rig.xdotool("key", "alt+l")  # the "Clear" button


def settings_file(port, texts, delay):
    import struct
    out = bytearray()
    out += (struct.pack("<Hd", 5, port)).ljust(128, b"\0")
    for t in texts:
        out += (struct.pack("<HH", 8, len(t)) + t).ljust(128, b"\0")
    out += struct.pack("<i", delay)
    return bytes(out)


# --- the measurements -------------------------------------------------------


def machine_ticks():
    """Busy and total clock ticks of all CPUs together, every process's."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:9]]
    return sum(fields) - fields[3] - fields[4], sum(fields)


class Meter:
    """CPU of a subject's program, X server and bus over an interval, and
    how busy the whole machine was meanwhile. A part may be several
    processes (sixteen programs on one desktop), given as a list."""

    def __init__(self, subject, extra=None):
        self.pids = dict(subject.pids() if subject else {}, **(extra or {}))
        self.start_ticks = {k: self._ticks(p) for k, p in self.pids.items()}
        self.start_machine = machine_ticks()
        self.start = time.monotonic()

    @staticmethod
    def _ticks(pids):
        return sum(ticks(p) for p in pids) if isinstance(pids, list) else ticks(pids)

    def percent(self, end=None):
        wall = (end or time.monotonic()) - self.start
        out = {k: 100 * (self._ticks(p) - self.start_ticks[k]) / CLOCK / wall
               for k, p in self.pids.items()}
        busy, total = (b - a for a, b in zip(self.start_machine, machine_ticks()))
        out["machine"] = 100 * busy / max(total, 1)
        return out


def wanted_ns(pid):
    """Nanoseconds a process has run or waited for a CPU, over its threads
    (schedstat: precise where stat counts 10 ms ticks)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                ran, waited = f.read().split()[:2]
            total += int(ran) + int(waited)
        except (OSError, ValueError):
            pass  # a thread that has just ended
    return total


def last_activity(subject, window, timeout=120):
    """Waits until the program and its X server are quiet: for `window`
    seconds neither ran nor waited for a CPU more than a tenth of the time
    in any 5 ms sample (an idle poll is far below; a frame painted is
    above), and the pty holds nothing unread. Waiting counts, so that a
    program held up on a busy machine is not taken for quiet. Returns the
    end of the last busy sample (None if they never went quiet)."""
    pids = (subject.proc.pid, subject.rig.display.proc.pid)
    before = [wanted_ns(p) for p in pids]
    last = then = time.monotonic()
    deadline = last + timeout
    while True:
        time.sleep(0.005)
        now = time.monotonic()
        seen = [wanted_ns(p) for p in pids]
        busy = any(b - a > 0.1 * (now - then) * 1e9 for a, b in zip(before, seen))
        before, then = seen, now
        if busy or subject.rig.board.unread():
            last = now
        elif now - last >= window:
            return last
        if now > deadline:
            return None


def settle(subject, args):
    subject.rig.board.drain_input()
    last_activity(subject, args.quiet * 3, timeout=60)


def fresh(subject, what, args):
    """Before a test: its name on stderr, the log cleared, the program quiet."""
    log(f"{subject.name}: {what}")
    subject.clear_log()
    settle(subject, args)
    return subject


def pace(boards, data, rate, piece, seconds, start):
    """Writes `data` to every one of `boards` at `rate` chars/s, in pieces
    `piece` seconds apart from `start`, for `seconds`; what each took (less
    when its program fell behind and the pty filled) and when it ended."""
    sent = [0] * len(boards)
    k = 0
    while True:
        k += 1
        at = start + k * piece
        pause = at - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        if at - start > seconds:
            break
        offered = min(len(data), round(rate * piece * k))
        for i, b in enumerate(boards):
            if sent[i] < offered:
                try:
                    sent[i] += os.write(b.master, data[sent[i]:offered])
                except BlockingIOError:
                    pass  # full: the rest goes with the next piece
    return sent, time.monotonic()


def paced(subject, shape, rate, piece, seconds, extra_pids=None):
    """Feeds `rate` chars/s in pieces `piece` seconds apart; the CPU meanwhile
    and the rate the pty took (lower when the program fell behind)."""
    board = subject.rig.board
    data = stream(shape, int(rate * seconds) + 65536)
    meter = Meter(subject, extra_pids)
    (sent,), end = pace([board], data, rate, piece, seconds, meter.start)
    row = meter.percent(end)
    row["achieved"] = sent / (end - meter.start) / rate
    board.drain_input()
    return row, data[:sent]


def flood(subject, shape, megabytes, args):
    data = stream(shape, int(megabytes * 1e6))
    meter = Meter(subject)
    subject.rig.board.offer(data)
    accepted = time.monotonic()
    last = last_activity(subject, args.quiet)
    shown = max(accepted, last) if last else float("inf")
    row = meter.percent(shown if last else None)
    row.update(accepted=accepted - meter.start, shown=shown - meter.start)
    return row


def idle(subjects, seconds):
    meters = {k: Meter(s) for k, s in subjects.items()}
    time.sleep(seconds)
    return {k: m.percent() for k, m in meters.items()}


def click_latencies(subject, clicks):
    board = subject.rig.board
    data = stream("lines", 1 << 20)
    subject.show_page(0)
    # The flood comes from a process of its own, so that it shares nothing
    # with the clock that times the clicks.
    flooder = os.fork()
    if flooder == 0:
        try:
            while True:
                board.offer(data)
        except OSError:
            pass
        os._exit(0)
    time.sleep(0.5)
    waits = []
    try:
        for i in range(clicks):
            on = i % 2 == 0
            frame = b"T0100" if on else b"T0000"
            with board.lock:
                board.heard.clear()
            subject.press_load(on)
            start = time.monotonic()
            subject.release_load()
            if board.wait_for(frame, timeout=3):
                waits.append(time.monotonic() - start)
            else:
                waits.append(float("inf"))
            time.sleep(0.05)
    finally:
        os.kill(flooder, 9)
        os.waitpid(flooder, 0)
    subject.show_page(1)
    return waits


def xdotool_seconds(subject, runs=20):
    """What running xdotool alone takes, to read the click figures against."""
    start = time.monotonic()
    for _ in range(runs):
        subject.rig.xdotool("mouseup", "1")
    return (time.monotonic() - start) / runs


def together(groups, seconds, rate, piece=PIECES[0]):
    """`rate` chars/s of lines, in pieces `piece` seconds apart, to every
    board of every group at once for `seconds`: each group's CPU over the same
    time (a group may have no board: a timer window, measured beside the
    others) and the least share of the stream any of its programs took."""
    data = stream("lines", int(rate * seconds) + 65536)
    boards = [b for g in groups.values() for b in g["boards"]]
    meters = {k: Meter(None, g["pids"]) for k, g in groups.items()}
    start = time.monotonic()
    sent, end = pace(boards, data, rate, piece, seconds, start)
    out = {k: m.percent(end) for k, m in meters.items()}
    taken = dict(zip(map(id, boards), sent))
    for k, g in groups.items():
        shares = [taken[id(b)] / (rate * (end - start)) for b in g["boards"]]
        out[k]["achieved"] = min(shares) if shares else None
    for b in boards:
        b.drain_input()
    return out


def trickle(subjects, seconds):
    """The 9600-baud trickle to every reader at once, the timer window beside."""
    groups = {k: {"boards": [s.rig.board] if s.reads else [], "pids": s.pids()}
              for k, s in subjects.items()}
    return together(groups, seconds, TRICKLE)


MANY = 16
MANY_CELL = (720, 640)  # a place on the screen for each window, 4 by 4


def start_many(make, count=MANY):
    """`count` programs on one desktop (one X server, one bus), each with its
    own board and home, their windows side by side."""
    columns = 4
    rows = (count + columns - 1) // columns
    first = Rig(screen=f"{columns * MANY_CELL[0]}x{rows * MANY_CELL[1]}")
    rigs = [first] + [Rig(share=first) for _ in range(count - 1)]
    subjects = []
    try:
        for i, rig in enumerate(rigs):
            subjects.append(make(rig, ((i % columns) * MANY_CELL[0], (i // columns) * MANY_CELL[1])))
    except Exception:
        for s in subjects:
            s.stop()
        for rig in reversed(rigs):
            rig.close()
        raise
    return subjects


def many_pids(subjects):
    first = subjects[0]
    return {"program": [s.proc.pid for s in subjects], "X": first.rig.display.proc.pid,
            "bus": first.rig.bus.proc.pid}


def stop_many(subjects):
    for s in subjects:
        s.stop()
    for s in reversed(subjects):
        s.rig.close()


def many(args):
    """Sixteen of each kind, a desktop for each kind, each reader fed the
    trickle, all at once; the timer windows beside them."""
    kinds = [("Quindrel", lambda rig, at: Quindrel(rig, "Quindrel", args.quindrel, args.extra,
                                                    None, at))]
    if args.baseline:
        kinds.append(("baseline", lambda rig, at: Quindrel(rig, "baseline", args.baseline, [],
                                                            None, at)))
    if not args.no_cutecom and shutil.which("cutecom"):
        kinds.append(("CuteCom", lambda rig, at: CuteCom(rig, args.ptymodem, at)))
    kinds.append(("timer", lambda rig, at: TimerWindow(rig, args.timerwindow, at)))
    started = {}
    try:
        for key, make in kinds:
            log(f"{MANY} × {key}: starting")
            started[key] = start_many(make)
        for group in started.values():
            for s in group:
                settle(s, args)
        log(f"all: {MANY} of each with the trickle for {args.trickle:g} s")
        groups = {k: {"boards": [s.rig.board for s in g if s.reads], "pids": many_pids(g)}
                  for k, g in started.items()}
        return together(groups, args.trickle, TRICKLE)
    finally:
        for group in started.values():
            stop_many(group)


def per_character(row, rate):
    """Nanoseconds of CPU (program, X server and bus) per character taken."""
    return 1e7 * everything(row) / (rate * row["achieved"])


def full_log(subject, args):
    """What a character costs on an empty log and once the log is full: lines
    at 92,160 chars/s in 1 ms pieces on a cleared log, then `memory_mb` of
    lines offered as fast as they are taken, then the same lines again; and
    the resident memory at each step, after Clear Log too, and after as many
    bytes of nothing but CR LF."""
    def fill(unit, what):
        """`memory_mb` of `unit` again and again, as fast as it is taken; the
        RSS once shown, or None when the program ended meanwhile."""
        piece = unit * ((10 << 20) // len(unit))
        for _ in range(max(1, round(args.memory_mb * 1e6 / len(piece)))):
            if not subject.rig.board.offer(piece, subject.proc):
                log(f"{subject.name} ended during the {args.memory_mb:g} MB of {what}")
                return None
        last_activity(subject, args.quiet)
        return resident_mib(subject.proc.pid)

    fresh(subject, f"lines on an empty log, then {args.memory_mb:g} MB, then lines again", args)
    empty, _ = paced(subject, "lines", RATES[0], PIECES[0], args.seconds)
    settle(subject, args)
    before = resident_mib(subject.proc.pid)
    after = fill(stream("lines", 82), "lines")
    if after is None:
        return None
    full, _ = paced(subject, "lines", RATES[0], PIECES[0], args.seconds)
    settle(subject, args)
    streamed = resident_mib(subject.proc.pid)
    subject.clear_log()
    settle(subject, args)
    cleared = resident_mib(subject.proc.pid)
    # The most lines for the bytes: nothing but line breaks.
    only_breaks = fill(b"\r\n", "CR LF")
    if only_breaks is None:
        return None
    subject.clear_log()
    settle(subject, args)
    return {"empty": empty, "full": full, "before": before, "after": after,
            "streamed": streamed, "cleared": cleared, "breaks": only_breaks}


_ESCAPE = re.compile(rb"\\(\\|x([0-9A-Fa-f]{2}))")


def unescape(text):
    """The inverse of the console's escapes: \\\\ and \\xHH."""
    return _ESCAPE.sub(lambda m: b"\\" if m.group(1) == b"\\" else bytes([int(m.group(2), 16)]),
                       text)


class Watch:
    """`quindrel-ctl watch` on the console's bus, collecting what it prints."""

    def __init__(self, subject):
        self.proc = subprocess.Popen([subject.ctl, "watch"], env=subject.rig.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.received = bytearray()
        self.lines = 0
        self.ready = threading.Event()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(20):
            raise RuntimeError("quindrel-ctl watch did not start")

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith(b"watching"):
                self.ready.set()
            elif line.startswith(b"received "):
                with self.lock:
                    self.received += unescape(line[len(b"received "):].rstrip(b"\n"))
                    self.lines += 1

    def got(self):
        with self.lock:
            return len(self.received)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.reader.join(5)


def watched(subject, args):
    """The paced stream at 921600 baud in 1 ms pieces with a client watching:
    the CPU, and whether the client got every byte, in order."""
    watch = Watch(subject)
    try:
        row, sent = paced(subject, "lines", RATES[0], PIECES[0], args.seconds,
                          {"watch": watch.proc.pid})
        wait_until(lambda: watch.got() >= len(sent), 30)
        time.sleep(0.5)  # anything past the end would show here
        with watch.lock:
            got = bytes(watch.received)
            signals = watch.lines
    finally:
        watch.stop()
    row.update(sent=len(sent), got=len(got), in_order=got == sent, signals=signals)
    return row


# --- the run ----------------------------------------------------------------


def start_all(args):
    makers = [("cat", lambda rig: Floor(rig)),
              ("Quindrel", lambda rig: Quindrel(rig, "Quindrel", args.quindrel, args.extra,
                                                args.ctl))]
    if args.baseline:
        makers.append(("baseline",
                       lambda rig: Quindrel(rig, "baseline", args.baseline, [], args.ctl)))
    if not args.no_cutecom and shutil.which("cutecom"):
        makers.append(("CuteCom", lambda rig: CuteCom(rig, args.ptymodem)))
    else:
        log("CuteCom is not installed (or --no-cutecom): its column is left out")
    makers.append(("timer", lambda rig: TimerWindow(rig, args.timerwindow)))
    subjects = {}
    for key, make in makers:
        rig = Rig()
        try:
            subjects[key] = make(rig)
        except Exception:
            rig.close()
            for s in subjects.values():
                s.stop()
                s.rig.close()
            raise
    return subjects


TESTS = ("idle", "trickle", "many", "paced", "flood", "watch", "clicks", "fulllog")


def run(args):
    subjects = start_all(args)
    readers = [k for k, s in subjects.items() if s.reads]
    consoles = [k for k in readers if isinstance(subjects[k], Quindrel)]
    results = {"paced": {}, "flood": {}, "idle": {}, "trickle": {}, "many": {}, "clicks": {},
               "xdotool": {}, "full": {}, "watch": {}, "start_rss": {}, "on_bus": {}}
    tests = args.tests
    try:
        for k in consoles:
            results["start_rss"][k] = resident_mib(subjects[k].proc.pid)
            results["on_bus"][k] = subjects[k].on_bus
        for k, s in subjects.items():
            settle(s, args)
        # All at once over the same seconds: idle costs so little that the
        # machine's load moving from one minute to the next would show more.
        if "idle" in tests:
            log(f"all: idle for {args.idle:g} s")
            results["idle"] = idle(subjects, args.idle)
        # So does a trickle, to every reader at once.
        if "trickle" in tests:
            for s in subjects.values():
                if s.reads:
                    fresh(s, "before the trickle", args)
            log(f"all: the {TRICKLE} chars/s trickle for {args.trickle:g} s")
            results["trickle"] = trickle(subjects, args.trickle)
        for shape, _ in SHAPES:
            for rate in RATES:
                for piece in PIECES:
                    if "paced" not in tests:
                        continue
                    key = f"{shape} {rate} {piece}"
                    results["paced"][key] = {}
                    for k in readers:
                        s = fresh(subjects[k], f"{shape} at {rate}/s in {piece * 1000:g} ms"
                                  " pieces", args)
                        results["paced"][key][k] = paced(s, shape, rate, piece, args.seconds)[0]
            if "flood" in tests:
                results["flood"][shape] = {}
                for k in readers:
                    s = fresh(subjects[k], f"flood of {args.flood_mb:g} MB, {shape}", args)
                    results["flood"][shape][k] = flood(s, shape, args.flood_mb, args)
        for k in consoles:
            s = subjects[k]
            if args.ctl and "watch" in tests:
                try:
                    results["watch"][k] = watched(fresh(s, "lines with quindrel-ctl watch", args),
                                                  args)
                except RuntimeError as e:
                    # A build from before WatchReceived: nothing to watch.
                    log(f"{k}: {e}")
                    results["watch"][k] = None
            if "clicks" in tests:
                fresh(s, f"{args.clicks} clicks during a flood", args)
                results["clicks"][k] = click_latencies(s, args.clicks)
                results["xdotool"][k] = xdotool_seconds(s)
        if "fulllog" in tests:
            for k in consoles + (["CuteCom"] if args.full_log_cutecom and
                                 "CuteCom" in subjects else []):
                results["full"][k] = full_log(subjects[k], args)
    finally:
        for s in subjects.values():
            s.stop()
            s.rig.close()
    names = {k: s.name for k, s in subjects.items()}
    if "many" in tests:
        results["many"] = many(args)
    return results, names


# --- the tables -------------------------------------------------------------


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "—"
    return f"{a / b:.2f}"


def everything(r):
    return r["program"] + r["X"] + r["bus"]


def pct(v, digits=2):
    return "—" if v is None else f"{v:.{digits}f}"


def quantile(values, q):
    """The smallest value that a share q of them do not exceed (nearest rank)."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) * q) - 1)]


def report(results, names, args):
    out = []
    readers = [k for k in names if k != "timer"]
    consoles = [k for k in readers if k in ("Quindrel", "baseline")]
    has_cc = "CuteCom" in names
    programs = [k for k in readers if k != "cat"]
    ratios = [(k, "cat") for k in consoles] + ([(k, "CuteCom") for k in consoles] if has_cc else [])
    behind = []

    def mark(name, r, what):
        if r.get("achieved") is not None and r["achieved"] < 0.98:
            behind.append(f"{name} took {r['achieved'] * 100:.0f} % of {what}")
            return " *"
        return ""

    if results["trickle"]:
        t = results["trickle"]
        timer = everything(t["timer"]) if "timer" in t else None
        cc = everything(t["CuteCom"]) if "CuteCom" in t else None
        out.append(f"A {TRICKLE} chars/s trickle (9600 baud, 80-character CR LF lines in 1 ms"
                   f" pieces) to every reader at once for {args.trickle:g} s, the timer window"
                   " beside them; % of a core. *Together* is the program, its X server and its"
                   " bus; the ratios are of that.\n")
        out.append("| Program | program | X server | bus daemon | together | ÷ 10 ms timer window"
                   " | ÷ CuteCom |")
        out.append("|---|---|---|---|---|---|---|")
        for k in names:
            if k not in t:
                continue
            r = t[k]
            out.append(f"| {names[k]} | {pct(r['program'], 3)}"
                       f"{mark(names[k], r, f'the {TRICKLE} chars/s trickle')} | "
                       f"{pct(r['X'], 3)} | {pct(r['bus'], 3)} | {pct(everything(r), 3)} | "
                       f"{ratio(everything(r), timer)} | {ratio(everything(r), cc)} |")
        out.append("")

    if results["many"]:
        m = results["many"]
        timer = everything(m["timer"]) if "timer" in m else None
        label = {"Quindrel": names.get("Quindrel", "Quindrel"), "baseline": "baseline",
                 "CuteCom": "CuteCom", "timer": "10 ms timer window"}
        out.append(f"{MANY} of a kind on one desktop (one X server, one bus, the windows side by"
                   f" side), each reader with the {TRICKLE} chars/s trickle, all kinds at once"
                   f" for {args.trickle:g} s; % of a core.\n")
        out.append(f"| {MANY} × | programs | X server | bus daemon | together |"
                   f" ÷ {MANY} timer windows |")
        out.append("|---|---|---|---|---|---|")
        for k, r in m.items():
            out.append(f"| {label.get(k, k)} | {pct(r['program'])}"
                       f"{mark(f'{MANY} × ' + label.get(k, k), r, 'the trickle')} | "
                       f"{pct(r['X'])} | {pct(r['bus'])} | {pct(everything(r))} | "
                       f"{ratio(everything(r), timer)} |")
        out.append("")

    if results["idle"]:
        out.append(f"Connected and idle, all at once for the same {args.idle:g} s, % of a core.\n")
        out.append("| Program | program | X server | bus daemon | ÷ 10 ms timer window |")
        out.append("|---|---|---|---|---|")
        timer = results["idle"].get("timer", {}).get("program")
        for k in names:
            r = results["idle"][k]
            out.append(f"| {names[k]} | {pct(r['program'], 3)} | {pct(r['X'], 3)} | "
                       f"{pct(r['bus'], 3)} | {ratio(r['program'], timer)} |")
        out.append("")

    if results["full"]:
        f = results["full"]
        out.append(f"A full log: {RATES[0]:,} chars/s of lines in 1 ms pieces for {args.seconds:g}"
                   f" s on a cleared log, then {args.memory_mb:g} MB of lines as fast as they are"
                   " taken, then the same stream again; CPU of the program, its X server and its"
                   " bus per character taken, and the resident memory (RSS) along the way.\n")
        out.append("| Program | empty log | full log | full ÷ empty | RSS: empty / full /"
                   f" after the stream / after Clear Log / after {args.memory_mb:g} MB of CR LF |")
        out.append("|---|---|---|---|---|")
        for k, r in f.items():
            if r is None:
                out.append(f"| {names[k]} | — | — | — | ended during the test |")
                continue
            e, u = per_character(r["empty"], RATES[0]), per_character(r["full"], RATES[0])
            out.append(f"| {names[k]} | {e:.0f} ns | {u:.0f} ns | {ratio(u, e)} | "
                       f"{r['before']:.0f} / {r['after']:.0f} / {r['streamed']:.0f} / "
                       f"{r['cleared']:.0f} / {r['breaks']:.0f} MiB |")
        out.append("")

    if results["paced"]:
        out.append("CPU, % of a core, while text arrives: each program, its X server and its bus"
                   " daemon; the ratios are of the program alone and, in brackets, of the three"
                   " together (cat's with its idle X server and bus). Machine busy: the most the"
                   " whole machine (every process) was busy while one of them ran, 100 % being"
                   f" all {os.cpu_count()} CPUs.\n")
        head = ["Stream", "pieces"]
        for k in programs:
            head += [names[k], "X", "bus"]
        head += ["cat"]
        head += [f"{names[a]} ÷ {names[b]}" for a, b in ratios]
        head += ["machine busy"]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for shape, words in SHAPES:
            for rate in RATES:
                for piece in PIECES:
                    row = results["paced"][f"{shape} {rate} {piece}"]
                    cells = [f"{rate:,} chars/s, {words}", f"{piece * 1000:g} ms"]
                    for k in programs:
                        r = row[k]
                        what = f"{rate:,} chars/s, {words}, {piece * 1000:g} ms pieces"
                        cells += [pct(r["program"]) + mark(names[k], r, what), pct(r["X"]),
                                  pct(r["bus"])]
                    cells.append(pct(row["cat"]["program"]))
                    cells += [f"{ratio(row[a]['program'], row[b]['program'])} "
                              f"({ratio(everything(row[a]), everything(row[b]))})"
                              for a, b in ratios]
                    cells.append(f"{max(r['machine'] for r in row.values()):.0f} %")
                    out.append("| " + " | ".join(cells) + " |")
        out.append("")

    if results["flood"]:
        out.append(f"{args.flood_mb:g} MB offered at once: until the pty took the last byte /"
                   " until shown (the program and its X server quiet again), and the CPU time"
                   " from the first byte to shown: program / X server / bus daemon.\n")
        head = ["Flood"] + [names[k] for k in readers]
        head += [f"{names[a]} ÷ {names[b]} (shown)" for a, b in ratios]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for shape, words in SHAPES:
            row = results["flood"][shape]
            cells = [f"time, {words}"]
            cells += [f"{row[k]['accepted']:.2f} / {row[k]['shown']:.2f} s" for k in readers]
            cells += [ratio(row[a]["shown"], row[b]["shown"]) for a, b in ratios]
            out.append("| " + " | ".join(cells) + " |")
            cells = [f"CPU time, {words}"]
            cells += [" / ".join(f"{row[k][p] * row[k]['shown'] * 10:.0f}"
                                 for p in ("program", "X", "bus")) + " ms" for k in readers]
            cells += [""] * len(ratios)
            out.append("| " + " | ".join(cells) + " |")
        out.append("")

    for b in behind:
        out.append(f"\\* fell behind: {b}.\n")

    if consoles:
        out.append("The console only.\n")
        out.append("| Figure | " + " | ".join(names[k] for k in consoles) + " |")
        out.append("|---|" + "---|" * len(consoles))

        def line(label, fmt):
            out.append(f"| {label} | " + " | ".join(fmt(k) for k in consoles) + " |")

        if results["clicks"]:
            def clicks(k):
                w = results["clicks"][k]
                return (f"{statistics.median(w) * 1000:.1f} / {quantile(w, 0.99) * 1000:.1f} / "
                        f"{max(w) * 1000:.1f} ms")

            line(f"button release to frame during a flood with no pause: median / p99 / worst"
                 f" of {args.clicks}", clicks)
            line("starting xdotool alone (part of each click above)",
                 lambda k: f"{results['xdotool'][k] * 1000:.1f} ms")
        if any(results["full"].get(k) for k in consoles):
            line(f"RSS above the start after {args.memory_mb:g} MB, ÷ the log's {LOG_BOUND_MIB}"
                 " MiB", lambda k: f"+{growth(results, k):.0f} MiB, "
                 f"{growth(results, k) / LOG_BOUND_MIB:.2f}" if results["full"].get(k) else "—")
        line("answers on its session bus (quindrel-ctl status)",
             lambda k: {True: "yes", False: "no", None: "—"}[results["on_bus"][k]])
        if any(results["watch"].get(k) for k in consoles):
            def watch_cpu(k):
                w = results["watch"][k]
                if not w:
                    return "— (did not start)"
                return (f"{w['program']:.2f} / {w['X']:.2f} / {w['bus']:.2f} / "
                        f"{w['watch']:.2f} %")

            def watch_bytes(k):
                w = results["watch"][k]
                if not w:
                    return "—"
                return (f"{w['got']:,} of {w['sent']:,} bytes in {w['signals']:,} signals, "
                        + ("in order" if w["in_order"] else "NOT the bytes sent"))

            line(f"with quindrel-ctl watch, {RATES[0]:,} chars/s of lines in 1 ms pieces: "
                 "CPU of program / X / bus / client", watch_cpu)
            line("what the client printed", watch_bytes)
        out.append("")
        out.append("Against the goals.\n")
        out.append("| Goal | " + " | ".join(names[k] for k in consoles) + " |")
        out.append("|---|" + "---|" * len(consoles))
        goals(out, results, consoles, names, args)
    return "\n".join(out)


def growth(results, k):
    return results["full"][k]["after"] - results["start_rss"][k]


def goals(out, results, consoles, names, args):
    def goal(label, fmt):
        out.append(f"| {label} | " + " | ".join(fmt(k) for k in consoles) + " |")

    t = results["trickle"]
    if t and "timer" in t:
        goal(f"{TRICKLE} chars/s trickle, X and bus counted: at most 1.5 × the timer window",
             lambda k: f"{ratio(everything(t[k]), everything(t['timer']))} ×")
        if "CuteCom" in t:
            goal("the same: at most 0.5 × CuteCom",
                 lambda k: f"{ratio(everything(t[k]), everything(t['CuteCom']))} ×")
    m = results["many"]
    if m:
        goal(f"{MANY} consoles with a trickle each, X and bus counted: at most 12 % of a core",
             lambda k: f"{everything(m[k]):.2f} %" if k in m else "—")
    f = {k: r for k, r in results["full"].items() if r}
    if f:
        goal(f"after {args.memory_mb:g} MB: per character at most 1.15 × an empty log's",
             lambda k: f"{ratio(per_character(f[k]['full'], RATES[0]), per_character(f[k]['empty'], RATES[0]))} ×"
             if k in f else "—")
    p = results["paced"]
    if p:
        ten = p[f"lines {RATES[0]} {PIECES[1]}"]
        goal(f"{RATES[0]:,} chars/s of lines, 10 ms pieces: at most 1 % of a core (program;"
             " with X and bus in brackets)",
             lambda k: f"{ten[k]['program']:.2f} % ({everything(ten[k]):.2f} %)")
    i = results["idle"]
    if i and "timer" in i:
        goal("idle connected: at most 0.5 × the timer window",
             lambda k: f"{ratio(i[k]['program'], i['timer']['program'])} ×")
    c = results["clicks"]
    if c:
        goal(f"click during a flood with no pause: p99 and worst of {args.clicks} within 20 ms",
             lambda k: f"{quantile(c[k], 0.99) * 1000:.1f} / {max(c[k]) * 1000:.1f} ms")
    if p:
        one = p[f"lines {RATES[0]} {PIECES[0]}"]
        goal(f"{RATES[0]:,} chars/s of lines, 1 ms pieces: at most 2 × cat",
             lambda k: f"{ratio(one[k]['program'], one['cat']['program'])} ×")
        goal("the same: bus daemon under 0.2 % while no client watches",
             lambda k: f"{one[k]['bus']:.2f} %")
    if results["flood"]:
        goal(f"{args.flood_mb:g} MB flood of lines shown within 0.4 s",
             lambda k: f"{results['flood']['lines'][k]['shown']:.2f} s")
    if f:
        goal(f"RSS after {args.memory_mb:g} MB at most 1.25 × {LOG_BOUND_MIB} MiB above the start",
             lambda k: f"{growth(results, k) / LOG_BOUND_MIB:.2f} ×" if k in f else "—")
        goal(f"the same after {args.memory_mb:g} MB of nothing but CR LF",
             lambda k: f"{(f[k]['breaks'] - results['start_rss'][k]) / LOG_BOUND_MIB:.2f} ×"
             if k in f else "—")
    if any(results["watch"].get(k) for k in consoles):
        goal("with quindrel-ctl watch: every byte, in order",
             lambda k: "—" if not results["watch"][k] else
             "yes" if results["watch"][k]["in_order"] else "no")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quindrel", default=os.path.join(BUILD, "app", "quindrel"))
    parser.add_argument("--baseline", help="another build of the console, measured beside it")
    parser.add_argument("--ctl", default=os.path.join(BUILD, "tools", "quindrel-ctl",
                                                      "quindrel-ctl"),
                        help="quindrel-ctl, for the bus check and the watch test ('' for none)")
    parser.add_argument("--timerwindow", default=os.path.join(BUILD, "bench", "timerwindow"))
    parser.add_argument("--ptymodem", default=os.path.join(BUILD, "bench", "libptymodem.so"))
    parser.add_argument("--seconds", type=float, default=20, help="each paced stream")
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--trickle", type=float, default=60,
                        help="the trickle, alone and with sixteen of each kind")
    parser.add_argument("--flood-mb", type=float, default=10)
    parser.add_argument("--memory-mb", type=float, default=300)
    parser.add_argument("--clicks", type=int, default=150)
    parser.add_argument("--quiet", type=float, default=0.1,
                        help="seconds without a busy sample that count as quiet")
    parser.add_argument("--no-cutecom", action="store_true")
    parser.add_argument("--full-log-cutecom", action="store_true",
                        help="CuteCom in the full-log test too (its log has no bound: it may"
                        " take minutes, or end)")
    parser.add_argument("--tests", default=",".join(TESTS),
                        help="which to run, of " + ", ".join(TESTS))
    parser.add_argument("--json", help="write the raw figures here too")
    parser.add_argument("extra", nargs="*", help="arguments for the console")
    args = parser.parse_args()
    args.tests = set(args.tests.split(","))
    if args.tests - set(TESTS):
        parser.error("unknown tests: " + ", ".join(sorted(args.tests - set(TESTS))))
    for name in ("quindrel", "baseline", "ctl", "timerwindow", "ptymodem"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.ctl = args.ctl if args.ctl and os.path.exists(args.ctl) else None
    if not args.ctl:
        log("no quindrel-ctl: the bus check and the watch test are left out")
    for path in (args.quindrel, args.timerwindow):
        if not os.path.exists(path):
            sys.exit(f"receive_path.py: {path} is missing; build it first")
    if not os.path.exists(args.ptymodem):
        args.ptymodem = None

    load_before = os.getloadavg()
    started = time.time()
    results, names = run(args)
    load_after = os.getloadavg()
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"names": names, "results": results, "load": [load_before, load_after],
                       "seconds": time.time() - started}, f, indent=1, default=str)
    print(report(results, names, args))
    busy = [r["machine"] for tests in (results["paced"], results["idle"])
            for r in (tests.values() if tests is results["idle"] else
                      (x for row in tests.values() for x in row.values()))]
    if busy:
        print(f"\nThe whole machine (every process) was {min(busy):.0f} to {max(busy):.0f} %"
              " busy during the idle and paced measurements.")
    print(f"Load average at the start {load_before[0]:.2f} and at the end "
          f"{load_after[0]:.2f} (1 min), {os.cpu_count()} CPUs; "
          f"the run took {(time.time() - started) / 60:.0f} min.")


if __name__ == "__main__":
    main()
