#!/usr/bin/python3
"""Reads the .ics, .vcf and .txt files written for an archive with independent readers and
compares them with the archive's XML (read here with the standard library).

  check_open_formats.py ARCHIVE OUTDIR [--node SCRIPT]

OUTDIR holds ics/, vcf/ and txt/, each with the files and manifest.tsv of writers_convert.
python3-icalendar parses every calendar; python3-recurring-ical-events expands every series,
which must give the archive's occurrence count (series with an end) and start at the item's
start; python3-vobject parses every card, whose names, e-mail addresses, phone numbers and
addresses must be the archive's; a note's file is its title, a blank line and its text.
With --node, the second reader (tests/readers/open_formats.js) parses every file too.
"""
import argparse
import datetime
import html
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

import icalendar
import recurring_ical_events
import vobject

problems = []


def problem(file, text):
    problems.append(f"{file}: {text}")


def items_of(archive, entry_name):
    with zipfile.ZipFile(archive) as z:
        root = ET.fromstring(z.read(entry_name))
    return list(root)


def child_text(item, name):
    e = item.find(name)
    return None if e is None else (e.text or "")


def utc(text):
    return datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)


def as_utc(value):
    if isinstance(value, datetime.datetime):
        return value.astimezone(datetime.timezone.utc) if value.tzinfo else value.replace(tzinfo=datetime.timezone.utc)
    return value


def manifest(folder):
    rows = []
    with open(f"{folder}/manifest.tsv", encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            rows.append(cols)
            if cols[4] != "ok":
                problem(cols[0], "not written: " + cols[4])
    return rows


def endless_guess(recurrence):
    return child_text(recurrence, "OPFRecurrenceIsNoEnd") in ("1", "1E0")


def check_calendar(archive, folder, exact_counts):
    count = 0
    for file, entry, number, kind, *_ in manifest(folder):
        item = items_of(archive, entry)[int(number) - 1]
        path = f"{folder}/{file}"
        try:
            cal = icalendar.Calendar.from_ical(open(path, "rb").read())
        except Exception as e:  # noqa: BLE001 - any parse error is the finding
            problem(file, f"icalendar cannot read it: {e}")
            continue
        components = [c for c in cal.walk() if c.name in ("VEVENT", "VTODO")]
        if len(components) != 1:
            problem(file, f"{len(components)} events or tasks")
            continue
        c = components[0]
        count += 1
        is_event = c.name == "VEVENT"
        title = child_text(item, "OPFCalendarEventCopySummary" if is_event else "OPFTaskCopyName")
        if (title or "") != str(c.get("SUMMARY", "")):
            problem(file, f"SUMMARY {c.get('SUMMARY')!r}, archive {title!r}")
        start_text = child_text(item, "OPFCalendarEventCopyStartTime" if is_event else "OPFTaskCopyStartDateTime")
        all_day = is_event and child_text(item, "OPFCalendarEventGetIsAllDayEvent") in ("1", "1E0")
        if start_text and not all_day:
            start = as_utc(c.decoded("DTSTART"))
            if start != utc(start_text):
                problem(file, f"DTSTART {start}, archive {start_text}")
        recurrence = item.find("OPFCalendarEventCopyRecurrence" if is_event else "OPFTaskCopyRecurrence")
        if recurrence is None:
            if "RRULE" in c:
                problem(file, "RRULE without a recurrence")
            continue
        if "RRULE" not in c:
            problem(file, "recurrence without RRULE")
            continue
        first = c.decoded("DTSTART")
        window_end = first + datetime.timedelta(days=366 * (12 if endless_guess(recurrence) else 80))
        occurrences = recurring_ical_events.of(cal, components=[c.name]).between(first, window_end)
        starts = sorted(as_utc(o.decoded("DTSTART")) for o in occurrences)
        if not starts:
            problem(file, "the series has no occurrence")
            continue
        if starts[0] != as_utc(first):
            problem(file, f"first occurrence {starts[0]}, DTSTART {first}")
        endless = child_text(recurrence, "OPFRecurrenceIsNoEnd") in ("1", "1E0")
        dated = child_text(recurrence, "OPFRecurrenceHasEndDate") in ("1", "1E0")
        expected = child_text(recurrence, "OPFRecurrenceGetOccurenceCount")
        end_text = child_text(recurrence, "OPFRecurrenceCopyEndDate")
        last = starts[-1] if isinstance(starts[-1], datetime.datetime) else datetime.datetime.combine(
            starts[-1], datetime.time(), datetime.timezone.utc)
        if dated and end_text and last > utc(end_text) + datetime.timedelta(days=1):
            problem(file, f"last occurrence {starts[-1]} after the range end {end_text}")
        # The count beside an end date is exact in real exports; the generator's is not.
        if not endless and expected is not None and (exact_counts or not dated):
            want = int(float(expected))
            if len(starts) != want:
                problem(file, f"{len(starts)} occurrences, archive {want}")
    return count


def phones_of(item):
    return sorted((e.text or "") for e in item if (e.tag.endswith("Phone") or e.tag.endswith("Phone2") or e.tag.endswith("Fax")
                                                    or e.tag == "OPFContactCopyPager") and "Custom" not in e.tag and e.text)


def emails_of(item):
    found = set()
    for name in ("OPFContactCopyDefaultEmailAddress", "OPFContactCopyEmailAddressList", "OPFContactCopyEmailAddressList1",
                 "OPFContactCopyEmailAddressList2"):
        for e in item.findall(f"{name}/*"):
            a = e.get("OPFContactEmailAddressAddress")
            if a:
                found.add(a.lower())
    return sorted(found)


def check_cards(archive, folder):
    count = 0
    for file, entry, number, kind, *_ in manifest(folder):
        item = items_of(archive, entry)[int(number) - 1]
        path = f"{folder}/{file}"
        try:
            card = vobject.readOne(open(path, encoding="utf-8").read())
        except Exception as e:  # noqa: BLE001
            problem(file, f"vobject cannot read it: {e}")
            continue
        count += 1
        contents = card.contents
        if kind == "5":  # group
            name = child_text(item, "OPFGroupCopyDisplayName") or ""
            if card.fn.value != name:
                problem(file, f"FN {card.fn.value!r}, archive {name!r}")
            if card.kind.value != "group":
                problem(file, "not KIND:group")
            members = [m.get("OPFContactEmailAddressAddress") for m in item.findall("OPFGroupCopyMemberList/*")]
            got = [m.value for m in contents.get("member", [])]
            if got != ["mailto:" + a for a in members if a]:
                problem(file, f"MEMBER {got}, archive {members}")
            note = "\n".join(n.value for n in contents.get("note", []))
            for m in item.findall("OPFGroupCopyMemberList/*"):
                if (m.get("OPFContactEmailAddressName") or "") not in note:
                    problem(file, f"member name {m.get('OPFContactEmailAddressName')!r} not in NOTE")
            continue
        display = child_text(item, "OPFContactCopyDisplayName")
        if display is not None and card.fn.value != display:
            problem(file, f"FN {card.fn.value!r}, archive {display!r}")
        n = card.n.value
        for part, tag in (("family", "OPFContactCopyLastName"), ("given", "OPFContactCopyFirstName"),
                          ("additional", "OPFContactCopyMiddleName")):
            if getattr(n, part) != (child_text(item, tag) or ""):
                problem(file, f"N {part} {getattr(n, part)!r}, archive {child_text(item, tag)!r}")
        emails = sorted(e.value.lower() for e in contents.get("email", []))
        if emails != emails_of(item):
            problem(file, f"EMAIL {emails}, archive {emails_of(item)}")
        phones = sorted(t.value for t in contents.get("tel", []))
        if phones != phones_of(item):
            problem(file, f"TEL {phones}, archive {phones_of(item)}")
        for kind_name, prefix in (("WORK", "Business"), ("HOME", "Home"), ("X-OTHER", "Other")):
            want = [child_text(item, f"OPFContactCopy{prefix}{f}") or "" for f in ("StreetAddress", "City", "State", "Zip", "Country")]
            adrs = [a for a in contents.get("adr", []) if kind_name in a.params.get("TYPE", [])]
            if not any(want):
                if adrs:
                    problem(file, f"ADR {kind_name} without an address")
                continue
            if len(adrs) != 1:
                problem(file, f"{len(adrs)} ADR {kind_name}")
                continue
            a = adrs[0].value
            got = [a.street, a.city, a.region, a.code, a.country]
            if got != want:
                problem(file, f"ADR {kind_name} {got}, archive {want}")
    return count


def words(text):
    return " ".join(text.split())


def check_notes(archive, folder):
    count = 0
    for file, entry, number, kind, *_ in manifest(folder):
        item = items_of(archive, entry)[int(number) - 1]
        data = open(f"{folder}/{file}", "rb").read().decode("utf-8")
        count += 1
        title, sep, text = data.partition("\r\n\r\n")
        if title != (child_text(item, "OPFNoteCopyTitle") or "").replace("\r", " ").replace("\n", " ") or not sep:
            problem(file, f"title line {title!r}")
        plain = child_text(item, "OPFNoteCopyNonHTMLText")
        if plain is None:
            markup = child_text(item, "OPFNoteCopyText") or ""
            markup = re.sub(r"(?is)<(head|style|script)\b.*?</\1>", " ", markup)
            plain = html.unescape(re.sub(r"<[^>]*>", " ", markup))
        if words(text) != words(plain.replace("\xa0", " ")):
            problem(file, f"text {words(text)[:80]!r}, archive {words(plain)[:80]!r}")
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("outdir")
    parser.add_argument("--node")
    parser.add_argument("--exact-counts", action="store_true", help="every series' count is the archive's")
    parser.add_argument("--expect", nargs=3, type=int, metavar=("ICS", "VCF", "TXT"))
    args = parser.parse_args()
    counts = (check_calendar(args.archive, f"{args.outdir}/ics", args.exact_counts), check_cards(args.archive, f"{args.outdir}/vcf"),
              check_notes(args.archive, f"{args.outdir}/txt"))
    if args.expect and list(counts) != args.expect:
        problems.append(f"read {counts} files of ics, vcf, txt; expected {tuple(args.expect)}")
    if args.node:
        import glob
        files = sorted(glob.glob(f"{args.outdir}/ics/*.ics") + glob.glob(f"{args.outdir}/vcf/*.vcf"))
        run = subprocess.run(["node", args.node, *files], capture_output=True, text=True)
        for line in run.stdout.splitlines():
            if "\tfailed\t" in line:
                problems.append("second reader: " + line)
        if run.returncode != 0 and not problems:
            problems.append("second reader failed: " + run.stderr.strip())
    for p in problems:
        print(p)
    print(f"{counts[0]} calendars, {counts[1]} cards, {counts[2]} notes read; {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
