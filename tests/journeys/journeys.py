#!/usr/bin/env python3
"""The helper as a user meets it: the real binary on a private X display with a window manager,
a tray host and a notification daemon, driven only by X input events (xdotool, XTEST) and the
D-Bus calls a desktop sends; outcomes are read from the screen (window geometry, grabbed images)
and from the bus.

Run by CTest through scripts/test-one.sh, which gives it a private session bus, home and XDG
folders: `journeys.py HELPER RUN_HELPER_SCRIPT`. Every wait is bounded, every process it starts is
ended at the end (test-one.sh also ends its process group), and a failed journey says which.
"""
import os
import plistlib
import re
import select
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import traceback

import screenreader

SCREEN = (1280, 800)
POPOVER_WIDTH = 320            # the popup's width in device-independent pixels (scale 1 here)
TRAY_HEIGHT = 24
ROUNDS = 10                    # each way of closing the popover, this many times in a row
STEP_SECONDS = 20              # any one thing the desktop waits for
START_SECONDS = 90             # the sanitizer build of the helper starts slowly on a loaded machine
SETTLE_WINDOW_SECONDS = 1.0    # how long the helper's CPU use is watched at a time after its start
QUIET_SHARE = 0.2              # below this share of one core, the helper counts as quiet
ALARM_SECONDS = 150            # an alarm due within the next two minutes, and its one-minute snooze
EDGE_RATIO = 3.0               # the popover's edge against a light window under it
DESKTOP_ID = "com.trelmont.corvane.helper"
NOTIFY_MATCH = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
# Sound-theme names are lower-case words joined by dashes (the freedesktop naming rules).
SOUND_THEME_NAME = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
MAX_BUTTONS = 3
# A user looks before clicking: the popover has taken the focus the window manager gave it.
SETTLE_SECONDS = 0.5
GLYPH_PIXELS = 30              # the outline and dots of the glyph at 22 px
# The shared settings' suite in the data home: the team prefix and the main bundle's identifier.
SETTINGS_SUITE = "T4RVMN8CQ2.com.trelmont.corvane"
STORE_FILE = "pim.corvanedata"  # the helper's store, in the suite's folder
A11Y_BUS = ("org.a11y.Bus", "/org/a11y/bus")
LINE_SLACK = 2                 # pixels an item's edge may lie off its time's line (rounding, the edge)
MINUTES_PER_DAY = 24 * 60
# Accessible names and roles the helper gives what it shows.
LIST_ROW_ROLE = "tree item"
ALARM_COUNT = "Alarm Count"
TITLE_FIELD = "Title"
TIMELINE_BUTTON = "Timeline"  # part of the check box's name
HOUR_RULER = "Hours"


class JourneyFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise JourneyFailed(what)


def wait_for(predicate, seconds, what, interval=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise JourneyFailed("timed out after %d s: %s" % (seconds, what))
        time.sleep(interval)


class Desktop:
    """The processes of one desktop session; all of them are ended by stop()."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []  # (name, Popen), in start order
        self.env = dict(os.environ)

    def start(self, name, argv, env=None, **kw):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        p = subprocess.Popen(argv, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, **kw)
        self.processes.append((name, p))
        return p

    def run(self, argv, seconds=STEP_SECONDS, check_status=True):
        r = subprocess.run(argv, env=self.env, capture_output=True, timeout=seconds)
        if check_status and r.returncode != 0:
            raise JourneyFailed("%s failed (%d): %s" % (" ".join(argv), r.returncode, r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name + ".log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def stop(self):
        # The newest first: the helper before the desktop it runs on.
        for name, p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)

    # ---- the display ----

    def start_display(self):
        read_end, write_end = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                            "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + STEP_SECONDS
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            check(ready, "Xvfb gave no display number")
            chunk = os.read(read_end, 16)
            check(chunk, "Xvfb ended before it gave a display number")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def window_geometry(self, window):
        out = self.run(["xwininfo", "-id", str(window)], check_status=False)
        values = {}
        for key, field in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"), ("w", "Width"),
                           ("h", "Height")):
            m = re.search(r"^\s*%s:\s*(-?\d+)" % field, out, re.M)
            if not m:
                return None
            values[key] = int(m.group(1))
        values["viewable"] = "IsViewable" in out
        return values

    def windows_of(self, pid):
        out = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check_status=False)
        found = []
        for line in out.split():
            g = self.window_geometry(line)
            if g and g["viewable"]:
                g["id"] = line
                found.append(g)
        return found

    def click(self, x, y, times=1):
        # No --sync: it waits for a motion, and there is none when the pointer is there already.
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(times), "--delay", "80", "1"])

    def click_on(self, node, times=1):
        self.click(node.x + node.w // 2, node.y + node.h // 2, times)

    def keys(self, *names):
        self.run(["xdotool", "key", "--delay", "60"] + list(names))

    def type_text(self, text):
        self.run(["xdotool", "type", "--delay", "30", text])

    def grab(self):
        """The root window as rows of (r, g, b), read from xwd's dump."""
        data = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True,
                              timeout=STEP_SECONDS, check=True).stdout
        header = struct.unpack(">25I", data[:100])
        header_size, bpp, bytes_per_line = header[0], header[11], header[12]
        width, height, byte_order, ncolors = header[4], header[5], header[7], header[19]
        masks = header[14:17]
        check(bpp in (24, 32), "xwd gave %d bits a pixel" % bpp)
        offset = header_size + ncolors * 12
        size = bpp // 8
        order = "little" if byte_order == 0 else "big"

        def pixel(x, y):
            start = offset + y * bytes_per_line + size * x
            v = int.from_bytes(data[start:start + size], order)
            return tuple((v & m) >> ((m & -m).bit_length() - 1) for m in masks)

        return width, height, pixel


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


class Journeys:
    def __init__(self, helper, run_script, folder):
        self.desktop = Desktop(folder)
        self.helper_path = helper
        self.run_script = run_script
        self.folder = folder
        self.helper = None
        self.reader = None
        self.a11y_address = None
        self.settled = False
        self.notify_log = os.path.join(folder, "notify-monitor.log")

    # ---- set-up ----

    def start_session(self):
        d = self.desktop
        d.start_display()
        d.start("openbox", ["openbox", "--sm-disable"])
        wait_for(lambda: "window id" in d.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check_status=False),
                 STEP_SECONDS, "the window manager")
        # A dark panel at the top right, as many desktops have.
        d.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                           str(TRAY_HEIGHT), "--transparent", "true", "--alpha", "0", "--tint", "0x202020", "--expand", "false",
                           "--SetDockType", "true"])
        # The context menu's chooser picks the one-minute snooze, as a user would from the list.
        picker = os.path.join(self.folder, "pick-action.sh")
        with open(picker, "w") as f:
            f.write("#!/bin/sh\ngrep -m1 'Snooze for 1 m'\n")
        os.chmod(picker, 0o755)
        config = os.path.join(self.folder, "dunstrc")
        with open(config, "w") as f:
            f.write("[global]\n    dmenu = %s\n    timeout = 0\n" % picker)
        d.start("dunst", ["dunst", "-config", config])
        # Asked of the bus, not of the service: a call would start a second daemon by activation.
        wait_for(lambda: "true" in d.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                           "org.freedesktop.Notifications"], check_status=False),
                 STEP_SECONDS, "the notification daemon")
        d.start("notify-monitor", ["dbus-monitor", "--session", NOTIFY_MATCH])
        # Assistive tools on, as a desktop turns them on for a screen reader: the helper then tells
        # what it shows on the accessibility bus.
        session = screenreader.Bus(os.environ["DBUS_SESSION_BUS_ADDRESS"], STEP_SECONDS)
        try:
            session.call(A11Y_BUS[0], A11Y_BUS[1], "org.freedesktop.DBus.Properties", "Set", "ssv", "org.a11y.Status",
                         "IsEnabled", ("b", True))
            self.a11y_address = session.call(A11Y_BUS[0], A11Y_BUS[1], "org.a11y.Bus", "GetAddress")[0]
        finally:
            session.close()
        # A light window under everything: clicks outside the popover land on it, and the
        # popover's edge is seen against it.
        d.start("xlogo", ["xlogo", "-geometry", "%dx%d+0+%d" % (SCREEN[0], SCREEN[1] - 40, TRAY_HEIGHT + 8),
                          "-bg", "white", "-fg", "#dddddd"])
        wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"], check_status=False).strip(),
                 STEP_SECONDS, "the light window")

    def start_helper(self):
        d = self.desktop
        env = dict(d.env)
        env["QT_QPA_PLATFORM"] = "xcb"
        # New events get an alarm at their start: the alarm journey's event, made by quick entry, has one.
        self.set_setting("KRDefaultAlarm", 0)
        self.helper = d.start("helper", ["sh", self.run_script, self.helper_path], env=env)
        wait_for(lambda: self.tray_icon() or self.helper.poll() is not None, START_SECONDS, "the tray icon")
        self.check_alive("after start")

    def wait_settled(self):
        """A first launch builds its sample calendar and starts the calendar agent on the main thread's
        heels; the journeys after the first click begin once the helper has gone quiet."""
        if self.settled:
            return
        self.settled = True
        def cpu_seconds():
            try:
                with open("/proc/%d/stat" % self.helper.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            except (OSError, IndexError, ValueError):
                return 0.0
        def quiet():
            before = cpu_seconds()
            time.sleep(SETTLE_WINDOW_SECONDS)
            return cpu_seconds() - before < QUIET_SHARE * SETTLE_WINDOW_SECONDS
        try:
            wait_for(quiet, START_SECONDS, "the helper to go quiet after its start", interval=0)
        except JourneyFailed:
            pass  # a helper that stays busy is still driven; the journeys say what fails

    def check_alive(self, when):
        if self.helper.poll() is not None:
            raise JourneyFailed("the helper ended (status %s) %s\n%s" % (self.helper.returncode, when,
                                                                           self.desktop.log("helper")[-4000:]))

    # ---- what is on screen ----

    def tray_icon(self):
        for g in self.desktop.windows_of(self.helper.pid):
            if g["w"] <= 2 * TRAY_HEIGHT and g["h"] <= 2 * TRAY_HEIGHT and g["y"] < TRAY_HEIGHT:
                return g
        return None

    def popover(self):
        for g in self.desktop.windows_of(self.helper.pid):
            if g["w"] == POPOVER_WIDTH and g["h"] > 200:
                return g
        return None

    def shown_objects(self):
        """What the helper shows, as a screen reader reads it: every accessible object on screen."""
        if self.reader is None:
            self.reader = screenreader.ScreenReader(self.a11y_address, STEP_SECONDS)
        bus = self.reader.bus
        for ref in self.reader.applications():
            try:
                pid = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", "s", ref[0])[0]
            except screenreader.BusError:
                continue
            if pid == self.helper.pid:
                return self.reader.showing(ref)
        return []

    @staticmethod
    def frame_of(window):
        return screenreader.Node("", "", True, (window["x"], window["y"], window["w"], window["h"]), None, 0)

    def objects_in(self, window, role=None, name=None):
        """The accessible objects shown inside a window's frame, by role and by a part of their name."""
        frame = self.frame_of(window)
        return [n for n in self.shown_objects() if frame.contains(n) and (role is None or n.role == role)
                and (name is None or name in n.name)]

    def open_popover(self):
        icon = wait_for(self.tray_icon, STEP_SECONDS, "the tray icon")
        self.desktop.click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2)
        popover = wait_for(self.popover, STEP_SECONDS, "the popover after a click on the tray icon")
        # Keys go where the user sees the focus: the popover's window has it before they are sent.
        wait_for(lambda: self.desktop.run(["xdotool", "getwindowfocus"], check_status=False).strip() == popover["id"]
                 or self.focused_inside(popover), STEP_SECONDS, "the popover's focus")
        return popover

    def focused_inside(self, popover):
        out = self.desktop.run(["xdotool", "getwindowfocus", "getwindowgeometry"], check_status=False)
        m = re.search(r"Position: (\d+),(\d+)", out)
        return bool(m) and int(m.group(1)) >= popover["x"] and int(m.group(2)) >= popover["y"]

    def wait_popover_gone(self, how):
        wait_for(lambda: self.popover() is None or self.helper.poll() is not None, STEP_SECONDS,
                 "the popover to close by %s" % how)
        # Qt finishes the activation change after the window went: the helper must live past it.
        time.sleep(0.3)
        self.check_alive("after closing the popover by %s" % how)
        check(self.popover() is None, "the popover still shows after %s" % how)

    def ensure_closed(self):
        """Each journey starts with the popover closed, whatever the last one left."""
        if self.popover():
            icon = wait_for(self.tray_icon, STEP_SECONDS, "the tray icon")
            self.desktop.click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2)
            self.wait_popover_gone("the tray icon")

    # ---- the journeys ----

    def journey_first_click(self):
        """The first click comes while a first launch still builds its calendar: the popover takes
        the focus all the same, and a click outside it closes it and leaves the focus where the
        click put it, also when the busy helper asks for the popover's focus only afterwards."""
        popover = self.open_popover()
        time.sleep(SETTLE_SECONDS)
        self.desktop.click(popover["x"] - 200, popover["y"] + popover["h"] // 2)
        self.wait_popover_gone("a click outside at first launch")
        light = self.desktop.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"]).split()
        wait_for(lambda: self.desktop.run(["xdotool", "getwindowfocus"], check_status=False).strip() in light,
                 STEP_SECONDS, "the focus on the window clicked")

    def journey_dismiss(self):
        for round_number in range(1, ROUNDS + 1):
            popover = self.open_popover()
            time.sleep(SETTLE_SECONDS)
            # Outside: on the light window to the left of the popover.
            self.desktop.click(popover["x"] - 200, popover["y"] + popover["h"] // 2)
            self.wait_popover_gone("a click outside (round %d)" % round_number)

            self.open_popover()
            time.sleep(SETTLE_SECONDS)
            # The first Escape ends a half-typed entry, the second closes.
            self.desktop.keys("Escape", "Escape")
            self.wait_popover_gone("Escape (round %d)" % round_number)

            self.open_popover()
            time.sleep(SETTLE_SECONDS)
            icon = self.tray_icon()
            self.desktop.click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2)
            self.wait_popover_gone("the tray icon (round %d)" % round_number)

    def journey_edge(self):
        popover = self.open_popover()
        time.sleep(0.5)  # painted
        _, _, pixel = self.desktop.grab()
        y = popover["y"] + popover["h"] // 2
        outside = pixel(popover["x"] - 3, y)
        edge = pixel(popover["x"], y)
        ratio = contrast(edge, outside)
        check(ratio >= EDGE_RATIO, "the popover's edge %s on the light window %s: %.2f:1" % (edge, outside, ratio))
        self.desktop.keys("Escape", "Escape")
        self.wait_popover_gone("Escape")

    def journey_tray_glyph(self):
        """The glyph reads on the dark panel: enough of it at 3:1 against the panel around it."""
        icon = wait_for(self.tray_icon, STEP_SECONDS, "the tray icon")

        def readable_pixels():
            _, _, pixel = self.desktop.grab()
            panel = pixel(icon["x"], icon["y"])
            return sum(1 for y in range(icon["y"], icon["y"] + icon["h"]) for x in range(icon["x"], icon["x"] + icon["w"])
                       if contrast(pixel(x, y), panel) >= EDGE_RATIO)
        # The helper looks at its panel a moment after the tray embedded the icon.
        wait_for(lambda: readable_pixels() >= GLYPH_PIXELS, STEP_SECONDS, "a glyph readable on the dark panel")

    def store_texts(self):
        """Every text value of the helper's store files, read-only beside the running helper."""
        texts = []
        data = os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share"))
        for root, _, files in os.walk(data):
            for name in files:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        if f.read(16) != b"SQLite format 3\x00":
                            continue
                    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
                    try:
                        for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'"):
                            for row in db.execute('SELECT * FROM "%s"' % table.replace('"', '""')):
                                texts.extend(v for v in row if isinstance(v, str))
                    finally:
                        db.close()
                except (OSError, sqlite3.Error):
                    continue
        return texts

    def stored_alarms(self, title):
        """The triggers of the alarms the store keeps for the events of a title (read-only, beside
        the running helper)."""
        data = os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share"))
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, SETTINGS_SUITE, STORE_FILE), uri=True, timeout=5)
        try:
            return sorted(db.execute(
                "SELECT a.ZRELATIVETRIGGER, a.ZABSOLUTETRIGGERDATE FROM ZKRCALEVENT e"
                " JOIN Z_KRCALALARM_EVENTS j ON j.Z_2 = e.Z_PK JOIN ZKRCALALARM a ON a.Z_PK = j.Z_1"
                " WHERE e.ZTITLE = ?", (title,)).fetchall(), key=repr)
        finally:
            db.close()

    def quick_entry(self, sentence, title):
        self.open_popover()
        self.desktop.type_text(sentence)
        self.desktop.keys("Return")
        wait_for(lambda: any(title in t for t in self.store_texts()), STEP_SECONDS,
                 "the item %r in the store after quick entry" % title)
        self.check_alive("after quick entry")
        if self.popover():
            self.desktop.keys("Escape", "Escape")
            self.wait_popover_gone("Escape after quick entry")

    def show_day(self, days_ahead):
        """The popover on a day after today, picked by keys: Down from the entry goes to the month,
        Right moves a day, Return picks it."""
        popover = self.open_popover()
        time.sleep(SETTLE_SECONDS)
        self.desktop.keys("Down", *(["Right"] * days_ahead), "Return")
        return popover

    def list_row(self, popover, title):
        """The popover list's row of an item, once the list shows it."""
        return wait_for(lambda: self.objects_in(popover, role=LIST_ROW_ROLE, name=title), STEP_SECONDS,
                        "the row of %r in the popover's list" % title)[0]

    def journey_quick_entry(self):
        title = "Journey lunch"
        self.quick_entry("%s tomorrow at 1pm" % title, title)
        self.list_row(self.show_day(1), title)
        self.desktop.keys("Escape", "Escape")
        self.wait_popover_gone("Escape")

    def journey_editor(self):
        """An event with an alarm, opened from the list: the editor shows the alarm, and a save from
        it (a changed title) keeps the alarm stored."""
        title, renamed = "Journey dentist", " moved"
        self.quick_entry("%s tomorrow at 10am" % title, title)
        alarms = self.stored_alarms(title)
        check(alarms, "the new event %r has the settings' default alarm in the store" % title)
        popover = self.show_day(1)
        self.desktop.click_on(self.list_row(popover, title), times=2)
        editor = wait_for(lambda: [w for w in self.desktop.windows_of(self.helper.pid) if w["id"] != popover["id"]
                                   and w["h"] > 2 * TRAY_HEIGHT], STEP_SECONDS, "the editor's window")[0]
        count = wait_for(lambda: self.objects_in(editor, name=ALARM_COUNT), STEP_SECONDS,
                         "the event's alarm in the editor")[0]
        # The settings' default alarm is at the start: no minutes before it.
        shown = self.reader.text(count.ref)
        check(shown == "0", "the editor's alarm shows %r minutes before the start" % shown)
        field = wait_for(lambda: self.objects_in(editor, role="text", name=TITLE_FIELD), STEP_SECONDS, "the title field")[0]
        self.desktop.click_on(field)
        self.desktop.keys("End")
        self.desktop.type_text(renamed)
        self.desktop.keys("Return")
        wait_for(lambda: self.stored_alarms(title + renamed), STEP_SECONDS,
                 "the renamed event %r with its alarm in the store" % (title + renamed))
        check(self.stored_alarms(title + renamed) == alarms, "the alarms after the save: %s, before: %s"
              % (self.stored_alarms(title + renamed), alarms))
        self.check_alive("after the editor's save")

    def journey_timeline(self):
        """The Timeline draws each item at its time beside the hour it is labelled with, and names it."""
        # An event starts at its time; a task without a start ends at its due time.
        items = (("Journey standup", "at", 9, 0), ("Journey review", "at", 15, 30), ("Journey milk", "due", 18, 0))
        for title, word, hour, minute in items:
            self.quick_entry("%s %s tomorrow at %d:%02d%s" % (title, word, hour % 12 or 12, minute,
                                                               "am" if hour < 12 else "pm"), title)
        popover = self.show_day(1)
        button = wait_for(lambda: self.objects_in(popover, name=TIMELINE_BUTTON), STEP_SECONDS, "the Timeline button")[0]
        self.desktop.click_on(button)
        ruler = wait_for(lambda: [n for n in self.shown_objects() if n.name == HOUR_RULER], STEP_SECONDS,
                         "the Timeline's hours")[0]
        seen_in_frame = 0
        for title, word, hour, minute in items:
            views = wait_for(lambda: [n for n in self.shown_objects() if n.name.startswith(title + " ")],
                             STEP_SECONDS, "%r in the Timeline" % title)
            check(len(views) == 1, "one view of %r: %s" % (title, views))
            view = views[0]
            times = {"%d%s %s" % (hour % 12 or 12, (":%02d" % minute) if minute else "", "AM" if hour < 12 else "PM"),
                     "%02d:%02d" % (hour, minute)}
            check(view.name[len(title) + 1:] in times, "%r is labelled %r, not one of %s" % (title, view.name, times))
            line = ruler.y + (hour * 60 + minute) * ruler.h / MINUTES_PER_DAY
            edge = view.y if word == "at" else view.y + view.h
            check(abs(edge - line) <= LINE_SLACK, "%r has its edge at y %d, its time's line on the hours is at %.1f"
                  % (title, edge, line))
            seen_in_frame += self.frame_of(popover).contains(view)
        check(seen_in_frame, "no item of the day in the popover's frame: the Timeline shows a blank part of the day")
        self.desktop.click_on(button)  # the list again, for the next user
        self.desktop.keys("Escape", "Escape")
        self.wait_popover_gone("Escape")

    def notifications(self):
        """The Notify calls seen on the bus: (app_icon, summary, actions, hints text)."""
        with open(self.notify_log, "rb") as f:
            text = f.read().decode(errors="replace")
        calls = []
        for block in text.split("method call")[1:]:
            strings = re.findall(r'^\s*string "((?:[^"\\]|\\.)*)"', block, re.M)
            if len(strings) < 4:
                continue
            actions_part = block.split("array [", 1)[1].split("]", 1)[0] if "array [" in block else ""
            actions = re.findall(r'string "((?:[^"\\]|\\.)*)"', actions_part)
            calls.append({"app": strings[0], "icon": strings[1], "summary": strings[2], "actions": actions,
                          "hints": block})
        return calls

    def set_setting(self, key, value):
        """Writes one key of the shared settings file as another process of the product does: the
        whole file replaced at once."""
        data = os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share"))
        path = os.path.join(data, SETTINGS_SUITE, "Preferences", SETTINGS_SUITE + ".plist")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        values = {}
        if os.path.exists(path):
            with open(path, "rb") as f:
                values = plistlib.load(f)
        values[key] = value
        temporary = path + ".journeys"
        with open(temporary, "wb") as f:
            plistlib.dump(values, f)
        os.replace(temporary, path)

    def journey_alarm(self):
        d = self.desktop
        caps = d.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                      "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.GetCapabilities"])
        # An event starting on the next whole minute at least 20 s away; its alarm fires at its start.
        # A sentence's time means today: near midnight the journey waits for the new day first.
        if time.localtime(time.time() + 80).tm_yday != time.localtime().tm_yday:
            time.sleep(81)
        start = time.localtime(time.time() + 80)
        title = "Journey alarm"
        clock = "%d:%02d%s" % (start.tm_hour % 12 or 12, start.tm_min, "am" if start.tm_hour < 12 else "pm")
        self.quick_entry("%s at %s" % (title, clock), title)
        mine = lambda: [n for n in self.notifications() if title in n["summary"]]
        first = wait_for(mine, ALARM_SECONDS, "the alarm's notification")[0]
        check(first["icon"] == DESKTOP_ID, "the notification names the icon %r" % first["icon"])
        data = os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share"))
        check(os.path.exists(os.path.join(data, "icons/hicolor/128x128/apps", DESKTOP_ID + ".png")),
              "the icon the notification names is installed")
        check(os.path.exists(os.path.join(data, "applications", DESKTOP_ID + ".desktop")), "the desktop entry is installed")
        sound = re.search(r'string "sound-name"\s*variant\s*string "([^"]*)"', first["hints"])
        check(sound and SOUND_THEME_NAME.match(sound.group(1)), "a sound-theme name in the hints: %r" % (sound and sound.group(1)))
        buttons = (len(first["actions"]) - 2) // 2  # less the default action
        if "actions" in caps:
            check(0 < buttons <= MAX_BUTTONS, "%d buttons: %s" % (buttons, first["actions"]))
        else:
            check(buttons == 0, "buttons on a server without actions: %s" % first["actions"])
        self.check_alive("after the alarm")
        # The user picks the one-minute snooze from the notification's menu.
        d.run(["dunstctl", "context"])
        wait_for(lambda: len(mine()) >= 2, ALARM_SECONDS, "the snoozed alarm's second notification")
        self.check_alive("after the snooze")

    def run(self):
        failures = []
        try:
            self.start_session()
            self.start_helper()
        except Exception as e:  # nothing else can run without the desktop
            self.report(failures + [("set-up", e)])
            return 1
        only = os.environ.get("KR_JOURNEYS_ONLY")  # a journey's name, to run it alone by hand
        for name, journey in (("the first click at launch", self.journey_first_click),
                              ("dismiss the popover", self.journey_dismiss),
                              ("the popover's edge", self.journey_edge),
                              ("the tray glyph on a dark panel", self.journey_tray_glyph),
                              ("quick entry", self.journey_quick_entry),
                              ("an alarm kept by the editor", self.journey_editor),
                              ("the Timeline", self.journey_timeline),
                              ("an alarm and its snooze", self.journey_alarm)):
            if only and only != name:
                continue
            started = time.monotonic()
            try:
                if journey != self.journey_first_click:
                    self.wait_settled()
                self.ensure_closed()
                journey()
                print("[  PASSED  ] %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
            except Exception as e:
                failures.append((name, e))
                print("[  FAILED  ] %s (%.1f s): %s" % (name, time.monotonic() - started, e), flush=True)
                if self.helper.poll() is not None:
                    break  # the rest needs a running helper
        self.report(failures)
        return 1 if failures else 0

    def report(self, failures):
        for name, e in failures:
            print("journey %r: %s" % (name, e), file=sys.stderr)
            if not isinstance(e, JourneyFailed):
                traceback.print_exception(type(e), e, e.__traceback__)
        if failures and self.helper is not None:
            print("---- helper log (end) ----\n" + self.desktop.log("helper")[-6000:], file=sys.stderr)


def main():
    if len(sys.argv) != 3:
        print("usage: journeys.py HELPER RUN_HELPER_SCRIPT", file=sys.stderr)
        return 2
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("journeys: no private session bus (run through scripts/test-one.sh)", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="journeys-")
    journeys = Journeys(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), folder)
    # CTest's time-out ends the run with SIGTERM: the desktop still goes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        return journeys.run()
    finally:
        if journeys.reader:
            journeys.reader.close()
        journeys.desktop.stop()


if __name__ == "__main__":
    sys.exit(main())
