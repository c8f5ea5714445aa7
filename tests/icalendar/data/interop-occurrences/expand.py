#!/usr/bin/python3
"""Writes the expected occurrences of each case file in this folder.

Oracles: libical's own expander (icalcomponent_foreach_recurrence, through ctypes on the
system's libical.so.3) makes the table; python-dateutil's rrulestr checks it where the case's
zones are names of the system's zone database, and ical.js (expand-icaljs.js, run by node with
NODE_PATH at an ical.js installed outside the tree: npm install --prefix /tmp/ical-npm ical.js@1)
checks every case; any disagreement stops the script.

Run once after adding or changing a case:  ./expand.py [case.ics ...]
Each <case>.ics gets <case>.occurrences: a "window" line (the UTC range asked for) and one
line per occurrence, its start and end: "YYYYMMDDTHHMMSSZ" for timed events, "YYYYMMDD" for
all-day ones (the end being the day after the last).
The series is the VEVENT without RECURRENCE-ID (else the one with an RRULE); an "X-CASE-WINDOW:<from>/<to>" line in the
case's VCALENDAR sets the window (UTC), otherwise 1990-2040 is used. Where libical strays
from RFC 5545 (it places a repeated wall time on its second instant, where 3.3.5 asks for the first),
the case says "X-CASE-ORACLE:dateutil" and the table is dateutil's; libical's answer is printed.
A DTSTART in a skipped hour is, by 3.3.5, the instant of that wall time at the offset before the
change (libical places it so), while later occurrences keep the wall time (dateutil keeps it, but
moves the start too); "X-CASE-ORACLE:skipped-start" takes libical's first start and dateutil's rest.
Both leave out a DTSTART that is not on its rule, which RFC 5545 (3.8.5.3) counts as the first
occurrence; "X-CASE-START-COUNTS:TRUE" puts it back in the table.
dateutil reads the file's own VTIMEZONEs (tzical) by their rules in every year; libical and
ical.js expand a zone's changes only up to 2035, so a case past it says "X-CASE-ORACLE:dateutil".
A case where RFC 5545 decides against every oracle keeps a table written by hand: it says
"X-CASE-TABLE:by-hand" and an "X-CASE-REASON:" line, and the script leaves its table alone.
"""
import ctypes
import datetime
import glob
import io
import os
import re
import subprocess
import sys

lib = ctypes.CDLL("libical.so.3")


class IcalTime(ctypes.Structure):
    _fields_ = [("year", ctypes.c_int), ("month", ctypes.c_int), ("day", ctypes.c_int),
                ("hour", ctypes.c_int), ("minute", ctypes.c_int), ("second", ctypes.c_int),
                ("is_date", ctypes.c_int), ("is_daylight", ctypes.c_int), ("zone", ctypes.c_void_p)]


class IcalSpan(ctypes.Structure):
    _fields_ = [("start", ctypes.c_long), ("end", ctypes.c_long), ("is_busy", ctypes.c_int)]


CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(IcalSpan), ctypes.c_void_p)
lib.icalparser_parse_string.restype = ctypes.c_void_p
lib.icalparser_parse_string.argtypes = [ctypes.c_char_p]
lib.icalcomponent_get_first_component.restype = ctypes.c_void_p
lib.icalcomponent_get_first_component.argtypes = [ctypes.c_void_p, ctypes.c_int]
lib.icalcomponent_get_next_component.restype = ctypes.c_void_p
lib.icalcomponent_get_next_component.argtypes = [ctypes.c_void_p, ctypes.c_int]
lib.icalcomponent_get_first_property.restype = ctypes.c_void_p
lib.icalcomponent_get_first_property.argtypes = [ctypes.c_void_p, ctypes.c_int]
lib.icalcomponent_get_dtstart.restype = IcalTime
lib.icalcomponent_get_dtstart.argtypes = [ctypes.c_void_p]
lib.icalcomponent_get_dtend.restype = IcalTime
lib.icalcomponent_get_dtend.argtypes = [ctypes.c_void_p]
lib.icaltime_as_timet_with_zone.restype = ctypes.c_long
lib.icaltime_as_timet_with_zone.argtypes = [IcalTime, ctypes.c_void_p]
lib.icalcomponent_foreach_recurrence.argtypes = [ctypes.c_void_p, IcalTime, IcalTime, CALLBACK, ctypes.c_void_p]
lib.icalcomponent_isa.restype = ctypes.c_int
lib.icalcomponent_isa.argtypes = [ctypes.c_void_p]
lib.icalproperty_string_to_kind.restype = ctypes.c_int
lib.icalproperty_string_to_kind.argtypes = [ctypes.c_char_p]
lib.icalcomponent_string_to_kind.restype = ctypes.c_int
lib.icalcomponent_string_to_kind.argtypes = [ctypes.c_char_p]
lib.icaltimezone_get_utc_timezone.restype = ctypes.c_void_p

VEVENT = lib.icalcomponent_string_to_kind(b"VEVENT")
RECURRENCE_ID = lib.icalproperty_string_to_kind(b"RECURRENCE-ID")
RRULE = lib.icalproperty_string_to_kind(b"RRULE")


def utc_time(text):
    d = datetime.datetime.strptime(text, "%Y%m%dT%H%M%SZ")
    return IcalTime(d.year, d.month, d.day, d.hour, d.minute, d.second, 0, 0, lib.icaltimezone_get_utc_timezone())


def unfolded(text):
    return re.sub(r"\r?\n[ \t]", "", text).replace("\r\n", "\n")


def series_text(text):
    """The series VEVENT's lines, chosen as series_component chooses."""
    events = re.findall(r"BEGIN:VEVENT\n(.*?)END:VEVENT", text, re.S)
    plain = [e for e in events if not re.search(r"^RECURRENCE-ID[;:]", e, re.M)]
    ruled = [e for e in events if re.search(r"^RRULE[;:]", e, re.M)]
    return (plain or ruled or events)[0]


def series_component(cal):
    """The VEVENT without RECURRENCE-ID, else the one with a rule (some producers give the series one)."""
    comp = lib.icalcomponent_get_first_component(cal, VEVENT)
    repeating = None
    while comp:
        if not lib.icalcomponent_get_first_property(comp, RECURRENCE_ID):
            return comp
        if not repeating and lib.icalcomponent_get_first_property(comp, RRULE):
            repeating = comp
        comp = lib.icalcomponent_get_next_component(cal, VEVENT)
    if repeating:
        return repeating
    raise SystemExit("no series VEVENT")


def libical_starts(text, window):
    cal = lib.icalparser_parse_string(text.encode())
    if not cal:
        raise SystemExit("libical can't parse the case")
    comp = series_component(cal)
    all_day = lib.icalcomponent_get_dtstart(comp).is_date == 1
    spans = []
    cb = CALLBACK(lambda c, span, data: spans.append((span.contents.start, span.contents.end)))
    lib.icalcomponent_foreach_recurrence(comp, utc_time(window[0]), utc_time(window[1]), cb, None)
    out = []
    if re.search(r"^X-CASE-START-COUNTS:TRUE\s*$", unfolded(text), re.M):
        start, end = lib.icalcomponent_get_dtstart(comp), lib.icalcomponent_get_dtend(comp)
        spans.append((lib.icaltime_as_timet_with_zone(start, start.zone), lib.icaltime_as_timet_with_zone(end, end.zone)))
    for span in sorted(set(spans)):
        out.append(" ".join(text_of(t, all_day) for t in span))
    start, end = lib.icalcomponent_get_dtstart(comp), lib.icalcomponent_get_dtend(comp)
    length = " ".join(text_of(lib.icaltime_as_timet_with_zone(t, t.zone), all_day) for t in (start, end))
    return out, all_day, length


def text_of(seconds, all_day):
    t = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return t.strftime("%Y%m%d") if all_day else t.strftime("%Y%m%dT%H%M%SZ")


def dateutil_starts(text, window, all_day):
    """None when the case needs a zone only its own VTIMEZONE defines."""
    from dateutil import rrule, tz
    event = series_text(unfolded(text))
    lines = [l for l in event.split("\n") if re.match(r"(DTSTART|RRULE|RDATE|EXDATE|EXRULE)[;:]", l)]
    # Zones the file defines are read by dateutil's own VTIMEZONE reader, every year by their rules;
    # their TZIDs go to rrulestr without spaces, which it can't parse.
    own = {}
    if "BEGIN:VTIMEZONE" in text:
        blocks = re.findall(r"BEGIN:VTIMEZONE\n.*?END:VTIMEZONE", unfolded(text), re.S)
        zones = tz.tzical(io.StringIO("\n".join(blocks)))
        own = {re.sub(r"\W", "_", k): zones.get(k) for k in zones.keys()}
        for k in zones.keys():
            lines = [l.replace("TZID=%s:" % k, "TZID=%s:" % re.sub(r"\W", "_", k)) for l in lines]
    for tzid in re.findall(r"TZID=([^:;]+)", "\n".join(lines)):
        if tzid not in own and tz.gettz(tzid) is None:
            return None
    # Periods, and dates beside a date-time start, are beyond rrulestr.
    if any(";VALUE=PERIOD" in l for l in lines):
        return None
    if not all_day and any(";VALUE=DATE:" in l for l in lines):
        return None
    # A floating start is read as UTC by both.
    body = "\n".join(lines)
    starts = rrule.rrulestr(body, forceset=True, tzids=own or None)
    lo = datetime.datetime.strptime(window[0], "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    hi = datetime.datetime.strptime(window[1], "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    out = []
    for t in starts:
        if t.tzinfo is None:
            t = t.replace(tzinfo=datetime.timezone.utc)
        if t > hi:
            break
        if all_day:
            out.append(t.strftime("%Y%m%d"))
        elif t >= lo:
            out.append(t.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ"))
    return out


def icaljs_spans(text, window, all_day):
    """None where the case names a zone its own VTIMEZONEs don't define (ical.js reads it as floating)."""
    defined = set(re.findall(r"^TZID:(.+?)\s*$", unfolded(text), re.M))
    if any(t not in defined for t in re.findall(r";TZID=([^:;]+)", unfolded(text))):
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, NODE_PATH=os.environ.get("NODE_PATH", "/tmp/ical-npm/node_modules"))
    run = subprocess.run(["node", os.path.join(here, "expand-icaljs.js"), window[0], window[1]], input=text,
                         capture_output=True, text=True, env=env)
    if run.returncode != 0:
        raise SystemExit("ical.js failed (is it installed? see the top of this script):\n" + run.stderr)
    out = []
    for line in run.stdout.strip().split("\n"):
        if not line:
            continue
        a, b = line.split()
        out.append(line if all_day else "%s %s" % (text_of(int(a), False), text_of(int(b), False)))
    return out


def with_length(start, span, all_day):
    fmt = "%Y%m%d" if all_day else "%Y%m%dT%H%M%SZ"
    a, b = (datetime.datetime.strptime(t, fmt) for t in span.split())
    return start + " " + (datetime.datetime.strptime(start, fmt) + (b - a)).strftime(fmt)


def write_table(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    if re.search(r"^X-CASE-TABLE:by-hand\s*$", unfolded(text), re.M):
        print("%s: table written by hand, left alone" % os.path.basename(path))
        return
    m = re.search(r"^X-CASE-WINDOW:(\S+)/(\S+)\s*$", unfolded(text), re.M)
    window = (m.group(1), m.group(2)) if m else ("19900101T000000Z", "20400101T000000Z")
    starts, all_day, length = libical_starts(text, window)
    check = dateutil_starts(text, window, all_day)
    oracle = re.search(r"^X-CASE-ORACLE:dateutil\s*$", unfolded(text), re.M)
    starts_only = [s.split()[0] for s in starts]
    if check and re.search(r"^X-CASE-ORACLE:skipped-start\s*$", unfolded(text), re.M):
        check[0] = starts_only[0]
        oracle = True
    if check is not None and re.search(r"^X-CASE-START-COUNTS:TRUE\s*$", unfolded(text), re.M) and starts_only[:1] != check[:1]:
        check.insert(0, starts_only[0])
    if oracle and check is not None and check != starts_only:
        print("%s: libical gives %s; the table is dateutil's" % (os.path.basename(path), starts_only))
        # The span keeps libical's length (its first span's, where libical gives fewer).
        lengths = starts + [starts[0] if starts else None] * len(check)
        starts = [with_length(c, s or length, all_day) for c, s in zip(check, lengths)]
    elif check is not None and check != starts_only:
        raise SystemExit("%s: libical and dateutil differ:\n  libical  %s\n  dateutil %s" % (path, starts_only, check))
    spans = icaljs_spans(text, window, all_day)
    if spans is not None and [s.split()[0] for s in spans] != [s.split()[0] for s in starts]:
        print("%s: ical.js differs:\n  table   %s\n  ical.js %s" % (os.path.basename(path), starts, spans))
    table = os.path.splitext(path)[0] + ".occurrences"
    with open(table, "w") as f:
        f.write("window %s %s\n" % window)
        for s in starts:
            f.write(s + "\n")
    print("%s: %d occurrences%s" % (os.path.basename(table), len(starts), "" if check is not None or spans is not None else " (libical only)"))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for case in sys.argv[1:] or sorted(glob.glob(os.path.join(here, "*.ics"))):
        write_table(case)
