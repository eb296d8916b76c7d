#!/usr/bin/python3
"""What a screen reader hears of the running console.

Starts an Xvfb, a session bus and the accessibility bus of the test's own,
runs the console on them with a pty as the board, and reads its tree
through AT-SPI (pyatspi): names, roles, states, the status boxes' texts,
the receive log's text and the events a screen reader announces.

  tests/e2e/atspi_tree.py <console binary>
"""

import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty

FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)


def wait_until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def settings_file():
    out = bytearray(struct.pack("<Hd", 5, 1).ljust(128, b"\0"))
    for text in (b"9600", b"N", b"8", b"1"):
        out += (struct.pack("<HH", 8, len(text)) + text).ljust(128, b"\0")
    return bytes(out + struct.pack("<i", 7))


def start_xvfb():
    # -noreset: by default the server resets when its last client leaves and
    # drops a client still setting up its connection, such as the console
    # starting as the bus launcher lets go. -r: a key stays one key however
    # late xdotool gets to its release.
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-noreset", "-r",
                             "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()


def start_session_bus():
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise SystemExit("dbus-daemon did not start")
    return bus, address


def main():
    binary = sys.argv[1]
    for tool in ("Xvfb", "dbus-daemon", "xdotool"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing")
    procs = []
    work = tempfile.mkdtemp(prefix="quindrel-atspi-")
    try:
        xvfb, display = start_xvfb()
        procs.append(xvfb)
        bus, address = start_session_bus()
        procs.append(bus)
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address,
                   XDG_CONFIG_HOME=os.path.join(work, "config"), NO_AT_BRIDGE="0",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    env=env, stderr=subprocess.DEVNULL)
        procs.append(launcher)

        master, slave = pty.openpty()
        tty.setraw(slave)
        os.set_blocking(master, False)
        os.makedirs(os.path.join(work, "config", "quindrel"))
        os.symlink(os.ttyname(slave), os.path.join(work, "config", "quindrel", "com1"))
        with open(os.path.join(work, "Setting.ini"), "wb") as f:
            f.write(settings_file())

        import pyatspi  # after the buses are in the environment
        from gi.repository import GLib

        console = subprocess.Popen([binary], cwd=work, env=env)
        procs.append(console)

        def xdotool(*args):
            subprocess.run(["xdotool", *args], env=env, capture_output=True)

        def app():
            desktop = pyatspi.Registry.getDesktop(0)
            for a in desktop:
                if a is not None and a.name == "quindrel":
                    return a
            return None

        application = wait_until(app, 20)
        check(application is not None, "the console is on the accessibility bus")
        if application is None:
            return

        def nodes(root):
            found = []

            def walk(node, depth):
                if node is None or depth > 14:
                    return
                found.append(node)
                for child in node:
                    walk(child, depth + 1)
            walk(root, 0)
            return found

        def by_name(name, role=None):
            for node in nodes(application):
                try:
                    if node.name == name and (role is None or node.getRoleName() == role):
                        return node
                except Exception:
                    pass
            return None

        # The first activation has run once the indicators read off.
        wait_until(lambda: by_name("B1") is not None and by_name("B1").description == "off")

        for block in "BD":
            for bit in range(8):
                for action in ("on", "off"):
                    name = f"{block}{bit} {action}"
                    node = by_name(name, "push button")
                    check(node is not None, f'a push button "{name}"')
                indicator = by_name(f"{block}{bit}")
                check(indicator is not None and indicator.description == "off",
                      f'indicator "{block}{bit}" reads "off"')

        def text_of(node):
            t = node.queryText()
            return t.getText(0, t.characterCount)

        status = by_name("Connection status")
        check(status is not None and text_of(status) == " Comm1 : Disconnected",
              'the connection status box is named and reads " Comm1 : Disconnected"')
        summary = by_name("Settings summary")
        check(summary is not None and text_of(summary) == " Setting Comm1  : 9600,N,8,1",
              "the settings summary box is named and readable")
        for field, value in (("Port", "Comm1"), ("Boud-Rate", "9600"), ("HandShaking", "N"),
                             ("Format", "8"), ("Stop Bit", "1")):
            node = by_name(field, "combo box")
            check(node is not None, f'a combo box named "{field}"')
        delay = by_name("Delay Time")
        check(delay is not None and text_of(delay) == "7", 'the Delay field is "Delay Time"')
        check(by_name("Command") is not None, 'the command box is "Command"')

        # Connect, and the board answers: the log's text is read, and its
        # arrival and an indicator's change are announced.
        heard = []

        def listen(event):
            try:
                heard.append((event.type, event.source.name, str(event.any_data)))
            except Exception:
                pass
        pyatspi.Registry.registerEventListener(
            listen, "object:text-changed:insert", "object:property-change:accessible-description",
            "object:state-changed:checked")

        def pump(seconds):
            GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
            pyatspi.Registry.start()

        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quindrel 1.0$"],
                                env=env, capture_output=True, text=True).stdout.split()
        xdotool("windowfocus", "--sync", window[0])
        xdotool("key", "alt+s", "c")
        frame = b""

        def read_frame():
            nonlocal frame
            while select.select([master], [], [], 0)[0]:
                try:
                    frame += os.read(master, 4096)
                except BlockingIOError:
                    break
            return frame.endswith(b"T0000")
        check(wait_until(read_frame), "Connect sent the all-off frame")
        check(text_of(status) == " Comm1 : Connected", "the status box reads connected")

        os.write(master, b"hello board\r\n")
        log = by_name("Receive log")
        check(log is not None, 'the receive log is "Receive log"')
        check(wait_until(lambda: text_of(log) == "hello board\r\n"),
              "the receive log's text reads what the board sent")
        check(log.getState().contains(pyatspi.STATE_READ_ONLY) or
              not log.getState().contains(pyatspi.STATE_EDITABLE),
              "the receive log is read-only")
        t = log.queryText()
        line = t.getTextAtOffset(2, pyatspi.TEXT_BOUNDARY_LINE_START)
        check(line[0].startswith("hello board"), "a line of the log reads alone")

        # Load 5 on, by its "1" button: 308 + 12 + 280 + 16, 189 + 44 + 80 + 12.
        xdotool("mousemove", "616", "325", "click", "1")
        os.write(master, b"more\r\n")
        pump(1.5)
        b5 = by_name("B5")
        check(b5 is not None and b5.description == "on", 'indicator "B5" reads "on"')
        check(b5 is not None and b5.getState().contains(pyatspi.STATE_CHECKED),
              'indicator "B5" is checked')
        check(any(kind.startswith("object:property-change:accessible-description") and name == "B5"
                  for kind, name, _ in heard), 'the change of "B5" is announced')
        check(any(kind.startswith("object:text-changed:insert") and name == "Receive log"
                  and "more" in data for kind, name, data in heard),
              "text added to the log is announced")

        # The About dialog reads as shown.
        xdotool("windowfocus", "--sync", window[0])
        xdotool("key", "alt+h", "a")
        about = wait_until(lambda: next((w for w in application
                                         if w is not None and w.name == "About"), None))
        check(about is not None, "the About dialog is on the bus: "
              + ", ".join(f"{w.getRoleName()} {w.name!r}" for w in application if w is not None))
        if about is not None:
            labels = [n.name for n in nodes(about) if n.getRoleName() == "label"]
            for text in ("Quindrel", "Version : 1.0", "For any update take a look on :"):
                check(text in labels, f'the About dialog reads "{text}"')
            check(any(n.name == "OK" and n.getRoleName() == "push button" for n in nodes(about)),
                  'the About dialog has an "OK" button')
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} checks failed", flush=True)
        sys.exit(1)
    print("every check passed", flush=True)


if __name__ == "__main__":
    main()
