#!/usr/bin/python3
"""Expands the one event or task of an .ics file with python3-recurring-ical-events and prints
its occurrences, at most LIMIT, in order: "first\tDTSTART" (as UTC, or the date), then one
"occurrence\tLOCAL-DATE\tLOCAL-TIME" line each (the time "-" for a day event)."""
import datetime
import sys

import icalendar
import recurring_ical_events

path, limit = sys.argv[1], int(sys.argv[2])
cal = icalendar.Calendar.from_ical(open(path, "rb").read())
item = next(c for c in cal.walk() if c.name in ("VEVENT", "VTODO"))
start = item.decoded("DTSTART")
if isinstance(start, datetime.datetime):
    print("first\t" + start.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))
else:
    print("first\t" + start.isoformat())
found = recurring_ical_events.of(cal, components=[item.name]).between(start, start + datetime.timedelta(days=366 * 40))
found.sort(key=lambda c: c.decoded("DTSTART"))
for occurrence in found[:limit]:
    s = occurrence.decoded("DTSTART")
    if isinstance(s, datetime.datetime):
        print(f"occurrence\t{s.date().isoformat()}\t{s.strftime('%H:%M')}")
    else:
        print(f"occurrence\t{s.isoformat()}\t-")
