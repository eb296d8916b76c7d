#!/usr/bin/env python3
"""What the console and the bus daemon hold for a client that stopped reading.

A console on a desktop and a session bus of the run's own, a pseudo-terminal
as the board talking as fast as the pty takes it (CR LF lines, the receive
log bounded at 1 MiB so that the bus is what is measured), and a
`quindrel-ctl watch` reading it all. Then, for each build given:

  - the watcher stopped (SIGSTOP) for N seconds: the peak resident memory
    of the console and of the bus daemon, and what the watcher says once it
    goes on;
  - the bus daemon stopped for N seconds: the console's peak, what the
    watcher says, and how long SIGTERM takes to end the console while the
    bus is stopped again.

  bench/bus_memory.py [--build DIR] [--baseline DIR] [--seconds N]

DIR is a build tree (app/quindrel, tools/quindrel-ctl/quindrel-ctl,
tools/quindrel-board/quindrel-board). Needs Xvfb and dbus-daemon. Figures,
not pass or fail.
"""

import argparse
import os
import pty
import select
import signal
import subprocess
import tempfile
import threading
import time
import tty

LINE = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvw\r\n"


def resident_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


class Rig:
    """An Xvfb, a session bus, a pty board and a connected console."""

    def __init__(self, build):
        self.ctl = f"{build}/tools/quindrel-ctl/quindrel-ctl"
        self.work = tempfile.mkdtemp(prefix="bus-memory-")
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.work + "/config")
        os.makedirs(self.work + "/config/quindrel")
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp"],
                                     pass_fds=[w], stderr=subprocess.DEVNULL)
        os.close(w)
        self.env["DISPLAY"] = ":" + os.read(r, 16).decode().strip()
        os.close(r)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        os.symlink(os.ttyname(slave), self.work + "/config/quindrel/com1")
        subprocess.run([f"{build}/tools/quindrel-board/quindrel-board", "--port", "1",
                        "--write-settings", self.work + "/Setting.ini"], env=self.env, check=True)
        self.console = subprocess.Popen([f"{build}/app/quindrel", "--log-limit", "1"],
                                        cwd=self.work, env=self.env, stderr=subprocess.DEVNULL)
        for _ in range(600):
            if subprocess.run([self.ctl, "status"], env=self.env,
                              capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        connect = subprocess.run([self.ctl, "connect"], env=self.env, capture_output=True)
        if connect.returncode != 0:
            raise SystemExit(f"{build}: connect failed: {connect.stderr.decode().strip()}")
        os.set_blocking(self.master, False)
        self.streaming = True
        threading.Thread(target=self._drain, daemon=True).start()
        self.watch = subprocess.Popen([self.ctl, "watch"], env=self.env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.watch.stdout.readline()
        threading.Thread(target=self._sink, daemon=True).start()
        threading.Thread(target=self._stream, daemon=True).start()

    def _drain(self):
        while True:
            try:
                os.read(self.master, 65536)
            except BlockingIOError:
                time.sleep(0.01)
            except OSError:
                return

    def _sink(self):
        while self.watch.stdout.read(65536):
            pass

    def _stream(self):
        chunk = LINE * 640
        while self.streaming:
            select.select([], [self.master], [], 0.05)
            try:
                os.write(self.master, chunk)
            except (BlockingIOError, OSError):
                pass

    def peaks(self, seconds, pids):
        peak = {pid: 0 for pid in pids}
        end = time.time() + seconds
        while time.time() < end:
            for pid in pids:
                peak[pid] = max(peak[pid], resident_mib(pid))
            time.sleep(0.25)
        return peak

    def watcher_said(self):
        try:
            self.watch.wait(60)
        except subprocess.TimeoutExpired:
            return "still running after 60 s"
        return f"exit {self.watch.returncode} {self.watch.stderr.read().decode().strip()!r}"

    def close(self):
        self.streaming = False
        for p in (self.console, self.watch):
            if p.poll() is None:
                p.kill()
        os.kill(self.bus.pid, signal.SIGCONT)
        self.bus.kill()
        self.xvfb.kill()


def stopped_watcher(build, seconds):
    rig = Rig(build)
    try:
        time.sleep(2)
        os.kill(rig.watch.pid, signal.SIGSTOP)
        peak = rig.peaks(seconds, [rig.console.pid, rig.bus.pid])
        os.kill(rig.watch.pid, signal.SIGCONT)
        return peak[rig.console.pid], peak[rig.bus.pid], rig.watcher_said()
    finally:
        rig.close()


def stopped_bus(build, seconds):
    rig = Rig(build)
    try:
        time.sleep(2)
        os.kill(rig.bus.pid, signal.SIGSTOP)
        peak = rig.peaks(seconds, [rig.console.pid])
        os.kill(rig.bus.pid, signal.SIGCONT)
        said = rig.watcher_said()
        os.kill(rig.bus.pid, signal.SIGSTOP)
        start = time.time()
        rig.console.terminate()
        try:
            rig.console.wait(120)
            closed = f"{time.time() - start:.2f} s"
        except subprocess.TimeoutExpired:
            closed = "over 120 s"
        return peak[rig.console.pid], said, closed
    finally:
        rig.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--baseline")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    builds = [("this build", args.build)] + ([("baseline", args.baseline)] if args.baseline else [])
    for name, build in builds:
        console, bus, said = stopped_watcher(build, args.seconds)
        print(f"{name}: watcher stopped {args.seconds:.0f} s: console {console} MiB, "
              f"bus daemon {bus} MiB; the watcher then: {said}")
        console, said, closed = stopped_bus(build, args.seconds)
        print(f"{name}: bus daemon stopped {args.seconds:.0f} s: console {console} MiB; "
              f"the watcher then: {said}; SIGTERM with the bus stopped ends it in {closed}")


if __name__ == "__main__":
    main()
