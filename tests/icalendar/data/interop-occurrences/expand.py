#!/usr/bin/python3
"""Writes the expected occurrences of each case file in this folder.

Oracles: libical's own expander (icalcomponent_foreach_recurrence, through ctypes on the
system's libical.so.3) makes the table; python-dateutil's rrulestr checks it where the case's
zones are names of the system's zone database, and any disagreement stops the script.

Run once after adding or changing a case:  ./expand.py [case.ics ...]
Each <case>.ics gets <case>.occurrences: a "window" line (the UTC range asked for) and one
line per occurrence, its start and end: "YYYYMMDDTHHMMSSZ" for timed events, "YYYYMMDD" for
all-day ones (the end being the day after the last).
The series is the VEVENT without RECURRENCE-ID; an "X-CASE-WINDOW:<from>/<to>" line in the
case's VCALENDAR sets the window (UTC), otherwise 1990-2040 is used. Where libical strays
from RFC 5545 (it places a repeated wall time on its second instant, where 3.3.5 asks for the first),
the case says "X-CASE-ORACLE:dateutil" and the table is dateutil's; libical's answer is printed.
A DTSTART in a skipped hour is, by 3.3.5, the instant of that wall time at the offset before the
change (libical places it so), while later occurrences keep the wall time (dateutil keeps it, but
moves the start too); "X-CASE-ORACLE:skipped-start" takes libical's first start and dateutil's rest.
Both leave out a DTSTART that is not on its rule, which RFC 5545 (3.8.5.3) counts as the first
occurrence; "X-CASE-START-COUNTS:TRUE" puts it back in the table.
"""
import ctypes
import datetime
import glob
import os
import re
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


def utc_time(text):
    d = datetime.datetime.strptime(text, "%Y%m%dT%H%M%SZ")
    return IcalTime(d.year, d.month, d.day, d.hour, d.minute, d.second, 0, 0, lib.icaltimezone_get_utc_timezone())


def unfolded(text):
    return re.sub(r"\r?\n[ \t]", "", text).replace("\r\n", "\n")


def series_component(cal):
    comp = lib.icalcomponent_get_first_component(cal, VEVENT)
    while comp:
        if not lib.icalcomponent_get_first_property(comp, RECURRENCE_ID):
            return comp
        comp = lib.icalcomponent_get_next_component(cal, VEVENT)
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
    return out, all_day


def text_of(seconds, all_day):
    t = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return t.strftime("%Y%m%d") if all_day else t.strftime("%Y%m%dT%H%M%SZ")


def dateutil_starts(text, window, all_day):
    """None when the case needs a zone only its own VTIMEZONE defines."""
    from dateutil import rrule, tz
    event = unfolded(text).split("BEGIN:VEVENT\n", 1)[1].split("END:VEVENT", 1)[0]
    lines = [l for l in event.split("\n") if re.match(r"(DTSTART|RRULE|RDATE|EXDATE|EXRULE)[;:]", l)]
    for tzid in re.findall(r"TZID=([^:;]+)", "\n".join(lines)):
        if tz.gettz(tzid) is None or "BEGIN:VTIMEZONE" in text:
            return None
    if any(";VALUE=PERIOD" in l for l in lines):
        return None
    # A floating start is read as UTC by both.
    body = "\n".join(lines)
    starts = rrule.rrulestr(body, forceset=True)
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


def with_length(start, span, all_day):
    fmt = "%Y%m%d" if all_day else "%Y%m%dT%H%M%SZ"
    a, b = (datetime.datetime.strptime(t, fmt) for t in span.split())
    return start + " " + (datetime.datetime.strptime(start, fmt) + (b - a)).strftime(fmt)


def write_table(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    m = re.search(r"^X-CASE-WINDOW:(\S+)/(\S+)\s*$", unfolded(text), re.M)
    window = (m.group(1), m.group(2)) if m else ("19900101T000000Z", "20400101T000000Z")
    starts, all_day = libical_starts(text, window)
    check = dateutil_starts(text, window, all_day)
    oracle = re.search(r"^X-CASE-ORACLE:dateutil\s*$", unfolded(text), re.M)
    starts_only = [s.split()[0] for s in starts]
    if check and re.search(r"^X-CASE-ORACLE:skipped-start\s*$", unfolded(text), re.M):
        check[0] = starts_only[0]
        oracle = True
    if check is not None and re.search(r"^X-CASE-START-COUNTS:TRUE\s*$", unfolded(text), re.M) and starts_only[:1] != check[:1]:
        check.insert(0, starts_only[0])
    if oracle and check is not None and check != starts_only:
        # The span keeps libical's length.
        print("%s: libical gives %s; the table is dateutil's" % (os.path.basename(path), starts_only))
        starts = [with_length(c, s, all_day) for c, s in zip(check, starts)]
    elif check is not None and check != starts_only:
        raise SystemExit("%s: libical and dateutil differ:\n  libical  %s\n  dateutil %s" % (path, starts_only, check))
    table = os.path.splitext(path)[0] + ".occurrences"
    with open(table, "w") as f:
        f.write("window %s %s\n" % window)
        for s in starts:
            f.write(s + "\n")
    print("%s: %d occurrences%s" % (os.path.basename(table), len(starts), "" if check is not None else " (libical only)"))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for case in sys.argv[1:] or sorted(glob.glob(os.path.join(here, "*.ics"))):
        write_table(case)
