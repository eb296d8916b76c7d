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

# How long a wait for something the test can see lasts before it fails: some
# ten times what a busy machine needs. A wait ends as soon as its thing is
# seen, so a passing run costs nothing more.
PATIENCE = 20.0


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)


def wait_until(predicate, what, timeout=PATIENCE):
    """The predicate's first true value, or its last one after the timeout,
    when the output says what was waited for."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    if not value:
        print(f"waited {timeout:.0f} s for {what}", flush=True)
    return value


def read_line(fd, what):
    """A line from a descriptor, or the end of the run when none comes."""
    deadline = time.monotonic() + PATIENCE
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise SystemExit(f"{what} within {PATIENCE:.0f} s")
        chunk = os.read(fd, 256)
        if not chunk:
            raise SystemExit(what)
        data += chunk
    return data.decode().strip()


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
    try:
        number = read_line(r, "Xvfb gave no display number")
    finally:
        os.close(r)
    return xvfb, ":" + number


def start_session_bus():
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return bus, read_line(bus.stdout.fileno(), "dbus-daemon gave no address")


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
        # A runtime folder of the run's own: the accessibility bus puts its
        # socket there, and without one Qt makes one in /tmp that outlives
        # the run.
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address,
                   XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   NO_AT_BRIDGE="0", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address,
                          XDG_RUNTIME_DIR=runtime)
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
            return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                                  timeout=PATIENCE).stdout

        def shown_window(title):
            ids = xdotool("search", "--onlyvisible", "--name", f"^{title}$").split()
            return ids[0] if ids else None

        def app():
            desktop = pyatspi.Registry.getDesktop(0)
            for a in desktop:
                if a is not None and a.name == "quindrel":
                    return a
            return None

        # One that ends early has said why on the output.
        application = wait_until(lambda: app() or console.poll() is not None,
                                 "the console on the accessibility bus")
        check(application is not True and application, "the console is on the accessibility bus")
        if application is True or not application:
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

        def shown(node):
            """The node when it is on the screen, with a box to click."""
            try:
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if node.getState().contains(pyatspi.STATE_SHOWING) and box.width > 0:
                    return node
            except Exception:
                pass
            return None

        def middle(node):
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return str(box.x + box.width // 2), str(box.y + box.height // 2)

        def click(node):
            xdotool("mousemove", *middle(node), "click", "1")

        def window_at(x, y):
            """The top window under a point of the screen, as the server has it."""
            out = xdotool("mousemove", x, y, "getmouselocation", "--shell")
            return next((line[7:] for line in out.split() if line.startswith("WINDOW=")), None)

        def choose(menu, item):
            """Menu > item with the mouse, each once it is on the screen.
            (Keys would race here: the toolkit's bridge holds each key until
            the registry has seen it, but acts on Alt+letter at once, so on a
            busy machine the held Alt reaches the menu Alt+letter opened, and
            a menu closes on Alt.)"""
            title = wait_until(lambda: shown(by_name(menu, "menu item")),
                               f"the {menu} menu's title")
            if not title:
                return False
            click(title)
            entry = wait_until(lambda: shown(by_name(item, "menu item")),
                               f'the {menu} menu to show "{item}"')
            if not entry:
                return False
            # The toolkit shows the menu before the server maps it; a click
            # that came first would land on the window below and close it.
            x, y = middle(entry)
            if not wait_until(lambda: window_at(x, y) != window,
                              f'the {menu} menu mapped under "{item}"'):
                return False
            xdotool("click", "1")
            return True

        # The first activation has run once the indicators read off.
        check(wait_until(lambda: by_name("B1") is not None and by_name("B1").description == "off",
                         'indicator "B1" to read "off"'),
              "the first activation painted the indicators")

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

        def pump_until(predicate, what):
            """Runs the event loop, which brings the announcements, until the
            predicate holds or the deadline passes."""
            deadline = time.monotonic() + PATIENCE

            def look():
                if predicate() or time.monotonic() >= deadline:
                    pyatspi.Registry.stop()
                    return False
                return True
            GLib.timeout_add(50, look)
            pyatspi.Registry.start()
            if not predicate():
                print(f"waited {PATIENCE:.0f} s for {what}", flush=True)

        window = wait_until(lambda: shown_window("Quindrel 1.0"), "the console's window")
        check(bool(window), "the console's window is shown")
        if not window:
            return
        check(choose("Setting", "Connect"), "Setting > Connect chosen")
        frame = b""

        def read_frame():
            nonlocal frame
            while select.select([master], [], [], 0)[0]:
                try:
                    frame += os.read(master, 4096)
                except BlockingIOError:
                    break
            return frame.endswith(b"T0000")
        check(wait_until(read_frame, "the all-off frame on the wire"),
              "Connect sent the all-off frame")
        check(wait_until(lambda: text_of(status) == " Comm1 : Connected",
                         "the status box to read connected"),
              "the status box reads connected")

        os.write(master, b"hello board\r\n")
        log = by_name("Receive log")
        check(log is not None, 'the receive log is "Receive log"')
        check(log is not None and wait_until(lambda: text_of(log) == "hello board\r\n",
                                             "the board's text in the receive log"),
              "the receive log's text reads what the board sent")
        check(log is not None and (log.getState().contains(pyatspi.STATE_READ_ONLY) or
                                   not log.getState().contains(pyatspi.STATE_EDITABLE)),
              "the receive log is read-only")
        if log is not None:
            t = log.queryText()
            line = t.getTextAtOffset(2, pyatspi.TEXT_BOUNDARY_LINE_START)
            check(line[0].startswith("hello board"), "a line of the log reads alone")

        # Load 5 on by its "1" button, and more text from the board.
        b5 = by_name("B5")
        click(by_name("B5 on", "push button"))
        os.write(master, b"more\r\n")

        def b5_announced():
            return any(kind.startswith("object:property-change:accessible-description")
                       and name == "B5" for kind, name, _ in heard)

        def more_announced():
            return any(kind.startswith("object:text-changed:insert") and name == "Receive log"
                       and "more" in data for kind, name, data in heard)
        pump_until(lambda: b5.description == "on" and b5_announced() and more_announced(),
                   'load 5 on and the text "more", both announced')
        check(b5.description == "on", 'indicator "B5" reads "on"')
        check(b5.getState().contains(pyatspi.STATE_CHECKED), 'indicator "B5" is checked')
        check(b5_announced(), 'the change of "B5" is announced')
        check(more_announced(), "text added to the log is announced")

        # The About dialog reads as shown, once it is mapped.
        check(choose("Help", "About"), "Help > About chosen")
        check(wait_until(lambda: shown_window("About"), "the About dialog to be shown"),
              "the About dialog is shown")
        about = wait_until(lambda: next((w for w in application
                                         if w is not None and w.name == "About"), None),
                           "the About dialog on the accessibility bus")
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
                    p.wait(PATIENCE)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} checks failed", flush=True)
        sys.exit(1)
    print("every check passed", flush=True)


if __name__ == "__main__":
    main()
