#!/usr/bin/env python3
"""The receive path of the whole program, measured from outside.

Runs the real console on an Xvfb of its own with a pseudo-terminal as the
board, and CuteCom beside it when `cutecom` is installed, and prints one
table:

  - CPU % of a core while text arrives paced at 92,160 and 300,000 chars/s,
    for 80-character CR LF lines and for text with no line break;
  - the time to read 10 MB offered as fast as the pty takes it;
  - during such a flood, a load button click to its frame on the wire
    (the console only), over 20 clicks;
  - CPU % while connected and idle;
  - resident memory after 300 MB received and after Clear Log (the console).

  bench/receive_path.py [--quindrel PATH] [--baseline PATH] [--seconds N]
                        [--idle N] [--flood-mb N] [--memory-mb N]
                        [--no-cutecom] [--only-clicks]
                        [-- extra console arguments]

Needs Xvfb and xdotool. Figures, not pass or fail.
"""

import argparse
import os
import pty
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
CLOCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def stream(shape, size):
    """Printable text, in 80-character CR LF lines or with no break."""
    line = bytes(32 + (i * 7) % 95 for i in range(80))
    if shape == "lines":
        unit = line + b"\r\n"
    else:
        unit = line
    return (unit * (size // len(unit) + 1))[:size]


class Display:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("QT_QPA_PLATFORM", None)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout.strip()

    def window(self, title, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", title)
            if found:
                return found.split()[0]
            time.sleep(0.05)
        raise RuntimeError("no window " + title)

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Board:
    """The far end of the line: a pty master."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.heard = bytearray()
        self.lock = threading.Lock()

    def drain_input(self):
        """What the program has written, without waiting."""
        while True:
            try:
                data = os.read(self.master, 65536)
            except BlockingIOError:
                return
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

    def offer(self, data, deadline=None):
        """Writes all of `data` as fast as the pty takes it; False if cut short."""
        view = memoryview(data)
        while view:
            if deadline and time.monotonic() > deadline:
                return False
            _, writable, _ = select.select([], [self.master], [], 0.05)
            if not writable:
                continue
            try:
                n = os.write(self.master, view[:65536])
            except BlockingIOError:
                continue
            view = view[n:]
        return True


def cpu_seconds(pid):
    """CPU time of every thread, to the nanosecond (schedstat), so that a
    fraction of a percent over a few seconds is not lost in clock ticks."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that has just ended
    if total:
        return total / 1e9
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK


def resident_mb(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / 1e6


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


class Program:
    name = ""

    def __init__(self, display, board):
        self.display = display
        self.board = board
        self.work = tempfile.mkdtemp(prefix="quindrel-bench-")
        self.proc = None

    def connected(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if holds(self.proc.pid, self.board.path):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


class Quindrel(Program):
    name = "Quindrel"

    def __init__(self, display, board, binary, extra):
        super().__init__(display, board)
        config = os.path.join(self.work, "config", "quindrel")
        os.makedirs(config)
        os.symlink(board.path, os.path.join(config, "com1"))
        with open(os.path.join(self.work, "Setting.ini"), "wb") as f:
            f.write(settings_file(1, [b"921600", b"N", b"8", b"1"], 1))
        env = dict(display.env, XDG_CONFIG_HOME=os.path.join(self.work, "config"))
        self.proc = subprocess.Popen([binary, *extra], cwd=self.work, env=env,
                                     stderr=subprocess.DEVNULL)
        self.window = display.window("^Quindrel 1.0$")
        time.sleep(0.5)  # the first activation; nothing to observe from here
        display.xdotool("windowfocus", "--sync", self.window)
        display.xdotool("key", "alt+s", "c")
        if not board.wait_for(b"T0000") or not self.connected():
            raise RuntimeError("the console did not connect")
        self.show_page(1)  # the receive log in view

    def show_page(self, page):
        x, y = 308 + 4 + 114 * page + 57, 189 + 19
        self.display.xdotool("mousemove", str(x), str(y), "click", "1")

    def press_load(self, on):
        # Load 0's "1" and "0" buttons, in screen pixels. A button acts on
        # its release; xdotool's own "click" waits 100 ms in between.
        x, y = 308 + 12 + 20 + 16, 189 + 44 + (80 if on else 112) + 12
        self.display.xdotool("mousemove", str(x), str(y), "mousedown", "1")

    def release_load(self):
        self.display.xdotool("mouseup", "1")

    def clear_log(self):
        self.display.xdotool("windowfocus", "--sync", self.window)
        self.display.xdotool("key", "alt+s", "l")


class CuteCom(Program):
    name = "CuteCom"

    def __init__(self, display, board):
        super().__init__(display, board)
        conf = os.path.join(self.work, ".config", "CuteCom")
        os.makedirs(conf)
        with open(os.path.join(conf, "CuteCom5.conf"), "w") as f:
            f.write("[sessions]\n1\\BaudRate=921600\n1\\DataBits=8\n"
                    f"1\\Device={board.path}\n1\\FlowControl=0\n1\\OpenMode=3\n"
                    "1\\Parity=0\n1\\StopBits=1\n1\\autoReconnect=false\n"
                    "1\\name=Default\n1\\showCtrlCharacters=false\n"
                    "1\\showTimestamp=false\nsize=1\n")
        env = dict(display.env, HOME=self.work, XDG_CONFIG_HOME=os.path.join(self.work, ".config"))
        self.proc = subprocess.Popen(["cutecom"], cwd=self.work, env=env,
                                     stderr=subprocess.DEVNULL)
        window = display.window("CuteCom")
        time.sleep(0.5)
        display.xdotool("windowfocus", "--sync", window)
        display.xdotool("key", "alt+o")
        if not self.connected():
            raise RuntimeError("CuteCom did not open the pty")


def settings_file(port, texts, delay):
    import struct
    out = bytearray()
    out += (struct.pack("<Hd", 5, port)).ljust(128, b"\0")
    for t in texts:
        out += (struct.pack("<HH", 8, len(t)) + t).ljust(128, b"\0")
    out += struct.pack("<i", delay)
    return bytes(out)


def paced_cpu(program, shape, rate, seconds):
    board = program.board
    tick = 0.01
    chunk = stream(shape, int(rate * tick))
    late = 0
    start_cpu = cpu_seconds(program.proc.pid)
    start = time.monotonic()
    next_at = start
    while time.monotonic() - start < seconds:
        if not board.offer(chunk, deadline=next_at + 1):
            late += 1
        board.drain_input()
        next_at += tick
        pause = next_at - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    wall = time.monotonic() - start
    return 100 * (cpu_seconds(program.proc.pid) - start_cpu) / wall


def flood_seconds(program, shape, megabytes):
    data = stream(shape, int(megabytes * 1e6))
    start = time.monotonic()
    program.board.offer(data)
    return time.monotonic() - start


def idle_cpu(program, seconds):
    start_cpu = cpu_seconds(program.proc.pid)
    start = time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(program.proc.pid) - start_cpu) / (time.monotonic() - start)


def click_latencies(program, clicks=20):
    board = program.board
    data = stream("lines", 1 << 20)
    program.show_page(0)
    # The flood comes from a process of its own, so that it shares nothing
    # with the clock that times the clicks.
    flooder = os.fork()
    if flooder == 0:
        # The descriptor's mode is shared with the parent: it stays
        # non-blocking, and the child waits in select instead.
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
            program.press_load(on)
            start = time.monotonic()
            program.release_load()
            if board.wait_for(frame, timeout=3):
                waits.append(time.monotonic() - start)
            else:
                waits.append(float("inf"))
            time.sleep(0.05)
    finally:
        os.kill(flooder, 9)
        os.waitpid(flooder, 0)
    program.show_page(1)
    return waits


def xdotool_seconds(display, runs=20):
    """What running xdotool alone takes, to read the click figures against."""
    start = time.monotonic()
    for _ in range(runs):
        display.xdotool("mouseup", "1")
    return (time.monotonic() - start) / runs


def memory(program, megabytes):
    piece = stream("lines", 10 << 20)
    for _ in range(int(megabytes // 10)):
        program.board.offer(piece)
    time.sleep(1)  # the last ticks
    after = resident_mb(program.proc.pid)
    program.clear_log()
    time.sleep(1)
    cleared = resident_mb(program.proc.pid)
    return after, cleared


def measure(make, args, full):
    display = Display()
    board = Board()
    program = None
    row = {}
    try:
        program = make(display, board)
        row["start"] = resident_mb(program.proc.pid)
        log(f"{program.name}: idle")
        row["idle"] = idle_cpu(program, args.idle)
        if full and args.only_clicks:
            row["clicks"] = click_latencies(program)
            row["xdotool"] = xdotool_seconds(display)
            return row
        for shape in ("lines", "noline"):
            for rate in (92160, 300000):
                log(f"{program.name}: {shape} at {rate}/s")
                row[f"cpu {shape} {rate}"] = paced_cpu(program, shape, rate, args.seconds)
            log(f"{program.name}: flood of {args.flood_mb} MB, {shape}")
            row[f"flood {shape}"] = flood_seconds(program, shape, args.flood_mb)
        if full:
            log(f"{program.name}: clicks during a flood")
            row["clicks"] = click_latencies(program)
            row["xdotool"] = xdotool_seconds(display)
            log(f"{program.name}: {args.memory_mb} MB for memory")
            row["memory"] = (row["start"], *memory(program, args.memory_mb))
    finally:
        if program:
            program.stop()
        display.close()
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quindrel", default=os.path.join(HERE, "..", "build", "app", "quindrel"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--idle", type=float, default=30)
    parser.add_argument("--flood-mb", type=float, default=10)
    parser.add_argument("--memory-mb", type=float, default=300)
    parser.add_argument("--baseline", help="another build of the console, measured beside it")
    parser.add_argument("--no-cutecom", action="store_true")
    parser.add_argument("--only-clicks", action="store_true", help="idle and clicks only")
    parser.add_argument("extra", nargs="*", help="arguments for the console")
    args = parser.parse_args()

    rows = {"Quindrel": measure(lambda d, b: Quindrel(d, b, args.quindrel, args.extra), args, True)}
    if args.baseline:
        rows["baseline"] = measure(lambda d, b: Quindrel(d, b, args.baseline, []), args, True)
    if not args.no_cutecom and shutil.which("cutecom"):
        rows["CuteCom"] = measure(lambda d, b: CuteCom(d, b), args, False)
    else:
        log("CuteCom is not installed (or --no-cutecom): its column is left out")

    names = list(rows)
    print(f"| Figure | {' | '.join(names)} |")
    print("|---|" + "---|" * len(names))

    def line(label, key, fmt):
        cells = [fmt(rows[n][key]) if key in rows[n] else "—" for n in names]
        print(f"| {label} | {' | '.join(cells)} |")

    pct = lambda v: f"{v:.1f} %"
    for shape, words in (("lines", "80-char lines"), ("noline", "no line break")):
        for rate in (92160, 300000):
            line(f"CPU, {rate:,} chars/s, {words}", f"cpu {shape} {rate}", pct)
        line(f"time to read {args.flood_mb:g} MB, {words}", f"flood {shape}",
             lambda v: f"{v:.2f} s")
    line("CPU, connected and idle", "idle", lambda v: f"{v:.2f} %")
    line("button release to frame during a flood: median / worst of 20", "clicks",
         lambda w: f"{statistics.median(w) * 1000:.0f} / {max(w) * 1000:.0f} ms")
    line("starting xdotool alone (part of each click above)", "xdotool",
         lambda v: f"{v * 1000:.0f} ms")
    line(f"RSS: at the start / after {args.memory_mb:g} MB / after Clear Log", "memory",
         lambda m: f"{m[0]:.0f} / {m[1]:.0f} / {m[2]:.0f} MB")


if __name__ == "__main__":
    main()
