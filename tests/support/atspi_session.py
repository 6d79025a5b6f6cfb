#!/usr/bin/python3
"""Runs a test program on a display of its own with a private session bus and the
accessibility bus, as a desktop has them, so that the program's window can be read the
way a screen reader reads it (tests/support/atspi.h).

    atspi_session.py PROGRAM [ARG ...]

The program finds in its environment DISPLAY, the private session bus, and
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; or, where the buses or the display truly cannot
start, WL_ATSPI_UNAVAILABLE with the reason, and its tests skip with it. A listing of
the tests (--gtest_list_tests) runs the program as it is. Every wait is bounded; what
this starts, it ends.
"""
import os
import select
import shutil
import subprocess
import sys

BOUND_S = 10.0
PRIVATE = "WL_ATSPI_PRIVATE_BUS"


def run_program(argv, env):
    return subprocess.call(argv, env=env)


def unavailable(argv, reason):
    env = dict(os.environ)
    env["WL_ATSPI_UNAVAILABLE"] = reason
    return run_program(argv, env)


def start_display():
    """Starts Xvfb on a free display; returns (process, ':N') or (None, reason)."""
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        return None, "Xvfb is not installed"
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1920x1080x24"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], BOUND_S)
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        proc.kill()
        proc.wait()
        return None, "Xvfb did not start within %d s" % BOUND_S
    return proc, ":" + number.decode().strip()


def start_accessibility_bus(display):
    """Asks the session bus for the accessibility bus, which starts its launcher on this
    display; returns an empty string or the reason it cannot be had."""
    try:
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
    except (ImportError, ValueError) as error:
        return "python3-gi is missing (%s)" % error
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "UpdateActivationEnvironment",
                      GLib.Variant("(a{ss})", ({"DISPLAY": display},)), None,
                      Gio.DBusCallFlags.NONE, int(BOUND_S * 1000), None)
        reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                              None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE,
                              int(BOUND_S * 1000), None)
    except GLib.Error as error:
        return "the accessibility bus did not start (%s)" % error.message
    return "" if reply.unpack()[0] else "the accessibility bus has no address"


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.stderr.write(__doc__)
        return 2
    if "--gtest_list_tests" in argv:
        return run_program(argv, dict(os.environ))
    if os.environ.get(PRIVATE) != "1":
        runner = shutil.which("dbus-run-session")
        if runner is None:
            return unavailable(argv, "dbus-run-session is not installed (package dbus-x11 or dbus)")
        env = dict(os.environ)
        env[PRIVATE] = "1"
        return subprocess.call([runner, "--", sys.executable, os.path.abspath(__file__)] + argv, env=env)
    display, where = start_display()
    if display is None:
        return unavailable(argv, where)
    try:
        reason = start_accessibility_bus(where)
        if reason:
            return unavailable(argv, reason)
        env = dict(os.environ)
        env["DISPLAY"] = where
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("WL_ATSPI_UNAVAILABLE", None)
        return run_program(argv, env)
    finally:
        display.terminate()
        try:
            display.wait(BOUND_S)
        except subprocess.TimeoutExpired:
            display.kill()
            display.wait()


if __name__ == "__main__":
    sys.exit(main())
