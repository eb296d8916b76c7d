#!/usr/bin/env python3
"""What MQTT costs the console, measured from outside in one run.

The same build of the console twice over, without --mqtt and with --mqtt to
a mosquitto of the run's own on 127.0.0.1 (a password file, a subscriber on
every topic as a dashboard would be), each on a desktop of its own (an Xvfb
and a session bus, receive_path.py's Rig) with a pseudo-terminal as the
board, in turns (A B A B), and prints one table:

  - CPU % of a core while 80-character CR LF lines arrive paced at 92,160
    and 300,000 chars/s in 10 ms pieces (the receive path);
  - CPU % while connected and idle;
  - a load button's release to its frame on the wire, quiet and during a
    flood, median and worst;
  - with --mqtt: a set message (mosquitto_pub) to its frame on the wire, and
    what starting mosquitto_pub alone takes.

  bench/mqtt_cost.py [--quindrel PATH] [--seconds N] [--idle N] [--clicks N]
                     [--quiet N]

Needs Xvfb, xdotool, mosquitto and mosquitto-clients. Figures, not pass or
fail. The console, the broker and the clients share the machine's cores.
"""

import argparse
import os
import pwd
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import receive_path as rp  # noqa: E402  the desktop, the board, the console, the measures

USER = "bench"
PASSWORD = "bench password"
PIECE = 0.01  # the paced streams' pieces, as the poll's tick


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quindrel-mqtt-bench-")
        passwd = os.path.join(self.dir, "passwd")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwd, USER, PASSWORD], check=True)
        os.chmod(passwd, 0o600)
        self.port = free_port()
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"user {pwd.getpwuid(os.geteuid()).pw_name}\n"
                    f"listener {self.port} 127.0.0.1\nallow_anonymous false\n"
                    f"password_file {passwd}\npersistence false\nlog_dest stderr\n")
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stderr=subprocess.PIPE)
        said = b""
        while b" running" not in said:
            line = self.proc.stderr.readline()
            if not line:
                raise RuntimeError("mosquitto did not start: " + said.decode())
            said += line
        self.password_file = os.path.join(self.dir, "password")
        with open(self.password_file, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(self.password_file, 0o600)
        # A dashboard: every message goes somewhere.
        self.dashboard = subprocess.Popen(self.client("mosquitto_sub") + ["-t", "#"],
                                          stdout=subprocess.DEVNULL)

    def client(self, program):
        return [program, "-h", "127.0.0.1", "-p", str(self.port), "-u", USER, "-P", PASSWORD]

    def console_args(self):
        return ["--mqtt", f"127.0.0.1:{self.port}", "--mqtt-name", "bench", "--mqtt-user", USER,
                "--mqtt-password-file", self.password_file]

    def wait_online(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(self.client("mosquitto_sub") +
                                 ["-t", "quindrel/bench/availability", "--retained-only", "-W", "1",
                                  "-C", "1"], capture_output=True).stdout
            if out.strip() == b"online":
                return True
        return False

    def close(self):
        for p in (self.dashboard, self.proc):
            p.kill()
            p.wait()


def quiet_clicks(program, clicks):
    board = program.rig.board
    program.show_page(0)
    waits = []
    for i in range(clicks):
        on = i % 2 == 0
        with board.lock:
            board.heard.clear()
        program.press_load(on)
        start = time.monotonic()
        program.release_load()
        ok = board.wait_for(b"T0100" if on else b"T0000", timeout=3)
        waits.append(time.monotonic() - start if ok else float("inf"))
        time.sleep(0.05)
    program.show_page(1)
    return waits


def set_latencies(program, broker, count):
    board = program.rig.board
    waits = []
    for i in range(count):
        on = i % 2 == 0
        with board.lock:
            board.heard.clear()
        start = time.monotonic()
        subprocess.run(broker.client("mosquitto_pub") +
                       ["-t", "quindrel/bench/B0/set", "-m", "ON" if on else "OFF"], check=True)
        ok = board.wait_for(b"T0100" if on else b"T0000", timeout=3)
        waits.append(time.monotonic() - start if ok else float("inf"))
    return waits


def pub_alone(broker, count):
    start = time.monotonic()
    for _ in range(count):
        subprocess.run(broker.client("mosquitto_pub") + ["-t", "bench/nothing", "-m", "x"],
                       check=True)
    return (time.monotonic() - start) / count


def measure(binary, broker, mqtt, args):
    rig = rp.Rig()
    program = None
    row = {}
    name = "with --mqtt" if mqtt else "without"
    try:
        extra = broker.console_args() if mqtt else []
        program = rp.Quindrel(rig, name, binary, extra, None)
        if mqtt and not broker.wait_online():
            raise RuntimeError("the console did not come online")
        rp.fresh(program, "idle", args)
        row["idle"] = rp.idle({name: program}, args.idle)[name]["program"]
        for rate in (92160, 300000):
            rp.fresh(program, f"lines at {rate}/s", args)
            paced, _ = rp.paced(program, "lines", rate, PIECE, args.seconds)
            row[f"cpu {rate}"] = paced["program"]
        rp.fresh(program, "clicks", args)
        row["quiet clicks"] = quiet_clicks(program, args.clicks)
        row["flood clicks"] = rp.click_latencies(program, args.clicks)
        if mqtt:
            rp.log(f"{name}: set messages")
            row["sets"] = set_latencies(program, broker, args.clicks)
            row["pub alone"] = pub_alone(broker, args.clicks)
    finally:
        if program:
            program.stop()
        rig.close()
    return row


def merged(rows):
    """Two turns of one variant as one: CPU averaged, latencies pooled."""
    out = {}
    for key in rows[0]:
        values = [r[key] for r in rows]
        out[key] = sum(values, []) if isinstance(values[0], list) else sum(values) / len(values)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quindrel", default=os.path.join(HERE, "..", "build", "app", "quindrel"))
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--clicks", type=int, default=20)
    parser.add_argument("--quiet", type=float, default=0.1,
                        help="seconds without a busy sample that count as quiet")
    args = parser.parse_args()
    args.quindrel = os.path.abspath(args.quindrel)
    if not os.path.exists(args.quindrel):
        sys.exit(f"mqtt_cost.py: {args.quindrel} is missing; build it first")

    broker = Broker()
    try:
        turns = {False: [], True: []}
        for mqtt in (False, True, False, True):
            turns[mqtt].append(measure(args.quindrel, broker, mqtt, args))
    finally:
        broker.close()
    rows = {"without --mqtt": merged(turns[False]), "with --mqtt": merged(turns[True])}

    names = list(rows)
    print(f"| Figure | {' | '.join(names)} | ratio |")
    print("|---|" + "---|" * (len(names) + 1))

    def line(label, key, fmt, value=lambda v: v):
        cells = [fmt(rows[n][key]) if key in rows[n] else "—" for n in names]
        if all(key in rows[n] for n in names) and value(rows[names[0]][key]) > 0:
            ratio = f"{value(rows[names[1]][key]) / value(rows[names[0]][key]):.2f}"
        else:
            ratio = "—"
        print(f"| {label} | {' | '.join(cells)} | {ratio} |")

    pct = lambda v: f"{v:.1f} %"
    ms = lambda w: f"{statistics.median(w) * 1000:.1f} / {max(w) * 1000:.1f} ms"
    med = lambda w: statistics.median(w)
    for rate in (92160, 300000):
        line(f"CPU, {rate:,} chars/s of 80-char lines", f"cpu {rate}", pct)
    line("CPU, connected and idle", "idle", lambda v: f"{v:.2f} %")
    count = 2 * args.clicks
    line(f"button release to frame, quiet: median / worst of {count}", "quiet clicks", ms, med)
    line(f"button release to frame, during a flood: median / worst of {count}", "flood clicks",
         ms, med)
    line(f"set message to frame: median / worst of {count}", "sets", ms, med)
    line("starting mosquitto_pub alone (part of each set above)", "pub alone",
         lambda v: f"{v * 1000:.1f} ms")


if __name__ == "__main__":
    main()
