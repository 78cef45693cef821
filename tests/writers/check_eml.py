#!/usr/bin/env python3
"""Reads every .eml (or .mbox) of a writers_convert run with Python's email package and compares it
with the archive's XML.

  check_eml.py ARCHIVE OUTDIR [--mbox] [--expect N] [--mailparser SCRIPT]

Each message must parse under the default policy without a defect (in the message, any part or
any header), keep CRLF line ends (LF in mbox form) with no line over 998 bytes, and carry the
archive's subject, sender, recipients, date, message id and attachments: every attachment whose
member is in the archive with the member's bytes and name, every other one left out with a
warning in the manifest. An mbox entry must read back through mailbox.mbox as one message that
equals the .eml form. With --mailparser (tests/readers/eml_mailparser.js) a second, independent
reader must read the same subjects, addresses and attachment sizes. Prints one line per problem
and exits 1 when there is any.
"""
import argparse
import datetime
import email
import email.policy
import mailbox
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile
from email.headerregistry import Address

problems = []
# Tags that only HTML markup holds: a plain part derived from HTML must have none.
MARKUP = re.compile(r"<(html|head|body|p|div|br|span|table|td|style)\b", re.I)


def problem(file, text):
    problems.append(f"{file}: {text}")


def archive_items(archive):
    """entry name -> the <email> element (the converted archives hold one e-mail per member)."""
    items = {}
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            if not info.filename.endswith(".xml"):
                continue
            root = ET.fromstring(z.read(info))
            if root.tag == "emails":
                items[info.filename] = list(root)
        members = {info.filename: info for info in z.infolist()}
        data = {}
        for element_list in items.values():
            for e in element_list:
                for a in e.iter("messageAttachment"):
                    url = a.get("OPFAttachmentURL")
                    if url in members:
                        data[url] = z.read(url)
    return items, data


def text(e, tag):
    child = e.find(tag)
    return None if child is None else (child.text or "")


def iso_date(value):
    value = value.strip()
    if value.endswith("Z"):
        value = value[:-1]
    return datetime.datetime.fromisoformat(value).replace(tzinfo=datetime.timezone.utc)


def expected_mailboxes(e, tag):
    """(display name, address) per address element; an unusable address shows as the name."""
    out = []
    listed = e.find(tag)
    if listed is None:
        return out
    for a in listed:
        name = a.get("OPFContactEmailAddressName") or ""
        address = a.get("OPFContactEmailAddressAddress") or ""
        at = address.rfind("@")
        if 0 < at < len(address) - 1:
            out.append(("" if name == address else name, address))
        elif name or address:
            out.append((name or address, ""))
    return out


def seen_mailboxes(header):
    out = []
    if header is None:
        return out
    for group in header.groups:
        if group.display_name is not None and not group.addresses:
            out.append((group.display_name, ""))
            continue
        for a in group.addresses:
            out.append((a.display_name, f"{a.username}@{a.domain}"))
    return out


def bracketed(ids):
    return ["<" + i.strip("<>") + ">" for i in ids.split()]


def check_lines(file, raw, line_end):
    lines = raw.split(line_end.encode())
    for n, line in enumerate(lines[:-1] if raw.endswith(line_end.encode()) else lines):
        if len(line) > 998:
            problem(file, f"line {n + 1} has {len(line)} bytes")
        if line_end == "\r\n" and b"\n" in line:
            problem(file, f"line {n + 1} ends with a bare LF")
        if line_end == "\n" and line.endswith(b"\r"):
            problem(file, f"line {n + 1} keeps a CR in mbox form")


def all_defects(message):
    found = []
    for part in message.walk():
        found += [f"part {part.get_content_type()}: {d!r}" for d in part.defects]
        for name, value in part.items():
            found += [f"header {name}: {d!r}" for d in getattr(value, "defects", ())]
    return found


def check_message(file, message, e, data, warnings):
    for d in all_defects(message):
        problem(file, d)
    subject = text(e, "OPFMessageCopySubject")
    if subject is not None and str(message["subject"] or "") != subject:
        problem(file, f"subject {str(message['subject'])!r}, archive {subject!r}")
    for header, tag in (("from", "OPFMessageCopyFromAddresses"), ("to", "OPFMessageCopyToAddresses"),
                        ("cc", "OPFMessageCopyCCAddresses"), ("bcc", "OPFMessageCopyBCCAddresses")):
        want = expected_mailboxes(e, tag)
        if header == "from":
            want = want[:1]
        got = seen_mailboxes(message[header])
        if got != want:
            problem(file, f"{header} {got}, archive {want}")
    sent, received = text(e, "OPFMessageCopySentTime"), text(e, "OPFMessageCopyReceivedTime")
    when = sent or received
    if when:
        date = message["date"]
        if date is None or date.datetime != iso_date(when):
            problem(file, f"date {date}, archive {when}")
    for header, tag in (("message-id", "OPFMessageCopyMessageID"), ("in-reply-to", "OPFMessageCopyInReplyTo"),
                        ("references", "OPFMessageCopyReferences")):
        value = text(e, tag)
        if value and str(message[header]).split() != bracketed(value)[: 1 if header == "message-id" else None]:
            problem(file, f"{header} {message[header]!r}, archive {value!r}")
    body = message.get_body(("plain",))
    if body is None:
        problem(file, "no text/plain body")
    elif MARKUP.search(body.get_content()):
        problem(file, "the text/plain part holds HTML markup")
    if e.find("OPFMessageCopyHTMLBody") is not None:
        html = message.get_body(("html",))
        if html is None:
            problem(file, "no text/html body")
        else:
            want = text(e, "OPFMessageCopyHTMLBody").replace("\r\n", "\n").replace("\r", "\n")
            if html.get_content().replace("\r\n", "\n") != want:
                problem(file, "the HTML part differs from the archive's HTML")
    parts = [p for p in message.walk() if p.get_content_disposition() in ("attachment", "inline")]
    expected = []
    for a in e.iter("messageAttachment"):
        url = a.get("OPFAttachmentURL")
        if url in data:
            expected.append(a)
        elif not any(a.get("OPFAttachmentName", "") in w for w in warnings):
            problem(file, f"attachment {a.get('OPFAttachmentName')!r} left out without a warning")
    if len(parts) != len(expected):
        problem(file, f"{len(parts)} attachment parts, archive {len(expected)} attachments with members")
    # Inline parts stand with the HTML, before the attachments of multipart/mixed: pair by name.
    pool = list(expected)
    for part in parts:
        a = next((a for a in pool if a.get("OPFAttachmentName") == part.get_filename()), None)
        if a is None:
            problem(file, f"attachment part {part.get_filename()!r} is none of the archive's")
            continue
        pool.remove(a)
        name = a.get("OPFAttachmentName")
        if part.get_payload(decode=True) != data[a.get("OPFAttachmentURL")]:
            problem(file, f"attachment {name!r}: bytes differ from the member")
        cid = (a.get("OPFAttachmentContentID") or "").strip("<>")
        if part.get_content_disposition() == "inline" and part["content-id"] != f"<{cid}>":
            problem(file, f"inline attachment {name!r} has content id {part['content-id']!r}")


def unescape(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"t": "\t", "n": "\n", "r": "\r"}.get(value[i + 1], value[i + 1]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def read_descriptions(output):
    """file -> {"subject": ..., "from"/"to"/...: [(name, address)], "attachment": [(name, size)]}"""
    files, current = {}, None
    for line in output.splitlines():
        if not line:
            current = None
            continue
        key, *values = [unescape(v) for v in line.split("\t")]
        if key == "file":
            current = files.setdefault(values[0], {"from": [], "to": [], "cc": [], "bcc": [], "attachment": []})
        elif key in ("from", "to", "cc", "bcc", "attachment"):
            current[key].append(tuple(values))
        else:
            current[key] = values[0]
    return files


def check_second_reader(script, expected):
    """expected: path -> (file, element, data). Compares mailparser's reading with the archive."""
    paths = sorted(expected)
    result = subprocess.run(["node", script, *paths], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        problems.append(f"mailparser: {result.stderr.strip()}")
        return
    seen = read_descriptions(result.stdout)
    for path in paths:
        file, e, data = expected[path]
        got = seen.get(path)
        if got is None:
            problem(file, "mailparser printed nothing")
            continue
        if "error" in got:
            problem(file, f"mailparser: {got['error']}")
        subject = text(e, "OPFMessageCopySubject")
        if subject is not None and got.get("subject", "") != subject:
            problem(file, f"mailparser subject {got.get('subject')!r}, archive {subject!r}")
        for field, tag in (("from", "OPFMessageCopyFromAddresses"), ("to", "OPFMessageCopyToAddresses"),
                           ("cc", "OPFMessageCopyCCAddresses"), ("bcc", "OPFMessageCopyBCCAddresses")):
            want = expected_mailboxes(e, tag)[: 1 if field == "from" else None]
            if got[field] != want:
                problem(file, f"mailparser {field} {got[field]}, archive {want}")
        sizes = sorted((a.get("OPFAttachmentName"), len(data[a.get("OPFAttachmentURL")]))
                       for a in e.iter("messageAttachment") if a.get("OPFAttachmentURL") in data)
        if sorted((name, int(size)) for name, size in got["attachment"]) != sizes:
            problem(file, f"mailparser attachment sizes {got['attachment']}, archive {sizes}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("outdir")
    parser.add_argument("--mbox", action="store_true")
    parser.add_argument("--expect", type=int)
    parser.add_argument("--mailparser")
    args = parser.parse_args()
    items, data = archive_items(args.archive)
    checked = 0
    second = {}
    with open(f"{args.outdir}/manifest.tsv", encoding="utf-8") as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            file, entry, item, status, warnings = fields[0], fields[1], int(fields[2]), fields[4], fields[5:]
            if status != "ok":
                problem(file, status)
                continue
            e = items[entry][item - 1]
            path = f"{args.outdir}/{file}"
            with open(path, "rb") as f:
                raw = f.read()
            check_lines(file, raw, "\n" if args.mbox else "\r\n")
            if args.mbox:
                box = mailbox.mbox(path, create=False)
                keys = box.keys()
                if len(keys) != 1:
                    problem(file, f"mailbox.mbox reads {len(keys)} messages")
                    continue
                sender = e.find("OPFMessageCopyFromAddresses/*")
                envelope = sender.get("OPFContactEmailAddressAddress") if sender is not None else None
                if box.get_message(keys[0]).get_from().split(" ")[0] != (envelope or "MAILER-DAEMON"):
                    problem(file, f"From line {box.get_message(keys[0]).get_from()!r}")
                message = email.message_from_bytes(box.get_bytes(keys[0]), policy=email.policy.default)
            else:
                message = email.message_from_bytes(raw, policy=email.policy.default)
            check_message(file, message, e, data, warnings)
            second[path] = (file, e, data)
            checked += 1
    if args.mailparser and not args.mbox:
        check_second_reader(args.mailparser, second)
    if args.expect is not None and checked != args.expect:
        problems.append(f"{checked} messages checked, expected {args.expect}")
    for p in problems:
        print(p)
    print(f"check_eml: {checked} messages, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
