#!/usr/bin/env python3
"""Prints what Python's email package (default policy) reads in Internet messages.

  eml_python.py FILE...

For each file a line "file<TAB>PATH", then "subject<TAB>TEXT" (when not empty), "date<TAB>ISO" (UTC), one
"from|to|cc|bcc<TAB>NAME<TAB>ADDRESS" per mailbox (a group without members gives its name and an
empty address), one "attachment<TAB>FILENAME<TAB>SIZE" per attachment or inline part, one
"defect<TAB>TEXT" per defect of the message, a part or a header, and an empty line. Tabs, line
ends and backslashes inside values are written as \\t, \\n, \\r and \\\\ (as eml_mailparser.js does).
"""
import datetime
import email
import email.policy
import sys


def esc(value):
    return (str(value or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def describe(path):
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    lines = [f"file\t{esc(path)}"]
    if message["subject"]:
        lines.append(f"subject\t{esc(message['subject'])}")
    if message["date"] is not None and message["date"].datetime is not None:
        when = message["date"].datetime.astimezone(datetime.timezone.utc)
        lines.append("date\t" + when.strftime("%Y-%m-%dT%H:%M:%SZ"))
    for field in ("from", "to", "cc", "bcc"):
        header = message[field]
        for group in header.groups if header is not None else ():
            if group.display_name is not None and not group.addresses:
                lines.append(f"{field}\t{esc(group.display_name)}\t")
            for a in group.addresses:
                lines.append(f"{field}\t{esc(a.display_name)}\t{esc(a.username + '@' + a.domain)}")
    for part in message.walk():
        if part.get_content_disposition() in ("attachment", "inline"):
            lines.append(f"attachment\t{esc(part.get_filename())}\t{len(part.get_payload(decode=True))}")
    for part in message.walk():
        lines += [f"defect\t{esc(repr(d))}" for d in part.defects]
        for name, value in part.items():
            lines += [f"defect\t{esc(name + ': ' + repr(d))}" for d in getattr(value, "defects", ())]
    return lines


for path in sys.argv[1:]:
    print("\n".join(describe(path)) + "\n")
