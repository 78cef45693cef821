#!/usr/bin/python3
"""Checks converted messages with independent readers against the archive's own XML.

Usage: check_messages.py ARCHIVE OUTDIR [--expect KIND=COUNT ...]

OUTDIR holds the messages and the manifest.tsv that writers_convert wrote. For every item the
script reads the item's XML straight from the zip (zipfile and ElementTree, nothing of ours) and
checks that:
  - olefile opens the message without a structural defect and finds the message class id;
  - @kenjiuno/msgreader (tests/readers/msgdump.js) shows the class, the subject, the sender,
    the recipients, the body, the attachments' names and bytes, and the named properties by
    property set and LID;
  - msgconvert turns an e-mail into a MIME message whose Subject, From, To, Cc, plain body and
    attachments match the XML (other kinds must convert without an error), and which Python's
    email package reads with its default policy: every text part decodes, the plain one holds no
    markup.
A body is the archive's plain text as it is; where that is HTML markup or missing, it is the
HTML's visible words (Python's html.parser), with no tag or entity left and each paragraph on a
line of its own.
Exit status: 0 all good, 1 a mismatch (each printed on one line), 77 a reader is missing and CI
is not set (under CI a missing reader is a failure).
"""

import codecs
import email
import email.policy
import email.utils
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.join(HERE, "..", "readers")
MSGDUMP = os.path.join(READERS, "msgdump.js")

KINDS = {"1": "contact", "2": "email", "3": "note", "5": "group"}
CLASSES = {"contact": "IPM.Contact", "email": "IPM.Note", "note": "IPM.StickyNote", "group": "IPM.DistList"}
CLSID_MESSAGE = "00020D0B-0000-0000-C000-000000000046"
PSETID_ADDRESS = "00062004-0000-0000-c000-000000000046"
PSETID_NOTE = "0006200e-0000-0000-c000-000000000046"
ONE_OFF_PREFIX = "00000000812b1fa4bea310199d6e00dd010f5402"


class Checker:
    def __init__(self):
        self.failures = []
        self.notes = []
        self.item = ""

    def expect(self, what, got, want):
        if got != want:
            self.failures.append(f"{self.item}: {what}: got {short(got)}, expected {short(want)}")

    def fail(self, text):
        self.failures.append(f"{self.item}: {text}")


def short(value):
    text = repr(value)
    return text if len(text) <= 300 else text[:300] + "..."


def text_of(item, tag):
    element = item.find(tag)
    if element is None:
        return None
    return element.text or ""


def addresses(item, tag):
    """(name, address) of each address element of a list, as the XML gives them."""
    element = item.find(tag)
    if element is None:
        return []
    return [(child.get("OPFContactEmailAddressName", ""), child.get("OPFContactEmailAddressAddress", ""))
            for child in element]


def lines(text):
    """Text compared across readers: line ends as LF, no trailing line end."""
    return (text or "").replace("\r\n", "\n").rstrip("\n")


HTML_START = re.compile(r"\ufeff?\s*<(!doctype\s+html|!--|(html|head|body|meta|div|p|table|span|br|font|style|title)[\s>/])",
                        re.IGNORECASE)


def looks_like_html(text):
    return bool(text) and HTML_START.match(text) is not None


class VisibleText(html.parser.HTMLParser):
    """The text a browser shows of an HTML document (Python's own HTML parser): inline tags join
    the texts around them, block tags part them."""
    HIDDEN = {"head", "script", "style", "title", "xml"}
    BLOCKS = {"p", "div", "br", "li", "ul", "ol", "tr", "td", "th", "table", "blockquote", "pre", "hr",
              "h1", "h2", "h3", "h4", "h5", "h6"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.hidden = 0
        self.text = []

    def handle_starttag(self, tag, attrs):
        if tag in self.HIDDEN:
            self.hidden += 1
        elif tag in self.BLOCKS:
            self.text.append(" ")

    def handle_endtag(self, tag):
        if tag in self.HIDDEN and self.hidden:
            self.hidden -= 1
        elif tag in self.BLOCKS:
            self.text.append(" ")

    def handle_data(self, data):
        if not self.hidden:
            self.text.append(data)


def visible_words(markup):
    parser = VisibleText()
    parser.feed(markup)
    parser.close()
    return "".join(parser.text).split()


def expect_body(c, what, got, plain, markup):
    """The body a reader shows: the archive's plain text as it is, or, where that is HTML markup or
    missing, the HTML's visible words, free of tags and entities, paragraphs on lines of their own."""
    if plain is not None and not looks_like_html(plain):
        c.expect(what, lines(got), lines(plain))
        return
    source = plain if plain is not None else markup
    if source is None:
        return
    got = got or ""
    c.expect(what + " words", got.split(), visible_words(source))
    for leftover in re.findall(r"<[A-Za-z/!?][^\s<>]*|&#?[A-Za-z0-9]+;", got):
        if ("&lt;" + leftover[1:] if leftover.startswith("<") else "&amp;" + leftover[1:]) not in source:
            c.fail(f"{what}: markup left: {leftover}")
    text_lines = [line.strip() for line in got.replace("\r\n", "\n").split("\n")]
    for m in re.finditer(r"<p(?:\s[^>]*)?>((?:(?!</?p[\s>]).)*?)</p>", source, re.IGNORECASE | re.DOTALL):
        if "<!" in m.group(1):
            continue
        paragraph = " ".join(visible_words(m.group(1)))
        if paragraph and paragraph not in text_lines:
            c.fail(f"{what}: paragraph {short(paragraph)} is not a line of its own")


def find_reader_tools():
    missing = []
    node = shutil.which("node")
    if node is None:
        missing.append("node")
    if not os.path.exists(MSGDUMP):
        missing.append(MSGDUMP)
    else:
        probe = subprocess.run([node or "node", "-e", "require('@kenjiuno/msgreader')"], cwd=READERS,
                               capture_output=True) if node else None
        if probe is None or probe.returncode != 0:
            missing.append("npm @kenjiuno/msgreader (scripts/install-deps.sh)")
    if shutil.which("msgconvert") is None:
        missing.append("msgconvert (libemail-outlook-message-perl)")
    try:
        import olefile  # noqa: F401
    except ImportError:
        missing.append("python3-olefile")
    return missing


def check_olefile(c, path):
    import olefile
    try:
        ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    except Exception as e:  # olefile raises its own and standard errors
        c.fail(f"olefile: {e}")
        return
    with ole:
        c.expect("olefile root class id", ole.root.clsid, CLSID_MESSAGE)
        for name in ("__properties_version1.0", "__nameid_version1.0/__substg1.0_00020102"):
            if not ole.exists(name):
                c.fail(f"olefile: no {name}")
        for entry in ole.listdir(streams=True, storages=False):
            data = ole.openstream(entry).read()
            c.expect(f"olefile size of {'/'.join(entry)}", len(data), ole.get_size(entry))


def msgreader(c, path):
    run = subprocess.run(["node", MSGDUMP, path], cwd=READERS, capture_output=True)
    if run.returncode != 0:
        c.fail(f"msgreader: {run.stdout.decode(errors='replace')} {run.stderr.decode(errors='replace')}")
        return None
    return json.loads(run.stdout)


def named(dump, pset, lid):
    """Values msgreader shows for a numeric named property."""
    return [n["value"] for n in dump["named"] if n.get("set") == pset and int(n.get("lid", "-1"), 16) == lid]


def msgconvert(c, path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.eml")
        run = subprocess.run(["msgconvert", "--outfile", out, path], capture_output=True)
        if run.returncode != 0 or not os.path.exists(out):
            error = run.stderr.decode(errors="replace").strip()
            c.fail(f"msgconvert: exit {run.returncode}: {error}")
            return None
        with open(out, "rb") as f:
            raw = f.read()
    check_mime_strictly(c, raw)
    return email.message_from_bytes(raw, policy=email.policy.compat32)


def check_mime_strictly(c, raw):
    """The .eml as a mail program reads it (Python's email, default policy): every text part
    decodes, and the plain text holds no markup."""
    try:
        mime = email.message_from_bytes(raw, policy=email.policy.default)
        for part in mime.walk():
            if part.get_content_maintype() != "text":
                continue
            text = part.get_content()
            if part.get_content_type() == "text/plain" and re.search(r"<(html|head|body|p|div|br|meta)[\s>/]", text, re.I):
                c.fail(f"msgconvert text part holds markup: {short(text)}")
    except Exception as e:  # LookupError for an unknown charset, and the parser's own errors
        c.fail(f"email (default policy): {type(e).__name__}: {e}")


def header(mime, name):
    """A header as text: msgconvert writes raw UTF-8 rather than encoded words."""
    for key, value in mime.raw_items():
        if key.lower() == name.lower():
            value = re.sub(r"\r?\n[ \t]", " ", value).strip()
            return value.encode("ascii", "surrogateescape").decode("utf-8", "latin1-fallback")
    return None


# msgconvert 0.921 prints a header whose characters all lie below U+0100 as Latin-1 bytes and any
# other as UTF-8: bytes that are not UTF-8 are read as Latin-1.
codecs.register_error("latin1-fallback", lambda e: (e.object[e.start:e.end].decode("latin-1"), e.end))


def address_list(text):
    """(name, address) pairs of a msgconvert address header: "Name <address>" joined by ", "."""
    if not text:
        return []
    return [(m.group(1).strip(), m.group(2)) for m in re.finditer(r"\s*(.*?)\s*<([^<>]*)>\s*(?:,|$)", text)]


def part_text(part):
    data = part.get_payload(decode=True) or b""
    text = data.decode(part.get_content_charset() or "utf-8", "replace")
    # msgconvert 0.921 encodes a body with non-ASCII characters twice (UTF-8 bytes taken as
    # Latin-1 and encoded again); undo that when the text reads as such.
    try:
        return text.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return text


def check_email(c, item, archive, dump, mime):
    subject = text_of(item, "OPFMessageCopySubject")
    senders = addresses(item, "OPFMessageCopyFromAddresses")
    to = [(n or a, a) for n, a in addresses(item, "OPFMessageCopyToAddresses") if n or a]
    cc = [(n or a, a) for n, a in addresses(item, "OPFMessageCopyCCAddresses") if n or a]
    body = text_of(item, "OPFMessageCopyBody")
    html_body = text_of(item, "OPFMessageCopyHTMLBody")
    attachments = []
    for a in item.find("OPFMessageCopyAttachmentList") or []:
        url = a.get("OPFAttachmentURL")
        data = None
        if url is not None and url in archive.namelist():
            data = archive.read(url)
        attachments.append((a.get("OPFAttachmentName"), data))

    if dump is not None:
        f = dump["fields"]
        c.expect("msgreader subject", f.get("subject"), subject)
        if senders:
            c.expect("msgreader sender name", f.get("senderName"), senders[0][0] or None)
            c.expect("msgreader sender address", f.get("senderEmail"), senders[0][1] or None)
        for kind, want in (("to", to), ("cc", cc)):
            got = [(r.get("name"), r.get("email")) for r in dump["recipients"] if r.get("recipType") == kind]
            c.expect(f"msgreader {kind}", got, want)
        expect_body(c, "msgreader body", f.get("body"), body, html_body)
        got = [(a.get("fileNameShort"), bytes.fromhex(a["contentHex"]) if "contentHex" in a else None)
               for a in dump["attachments"]]
        # Readers show the long file name.
        c.expect("msgreader attachment names", [a.get("fileName") for a in dump["attachments"]],
                 [name for name, _ in attachments])
        want = [(name, data if data is not None else b"") for name, data in attachments]
        c.expect("msgreader attachments", [(n, len(d or b""), d) for n, d in got], [(n, len(d), d) for n, d in want])

    if mime is not None:
        # msgconvert finds a recipient's address by its display name among all recipients, so a
        # name given twice shows the first one's address.
        pool = {}
        for element in item:  # recipients are numbered in document order
            if element.tag in ("OPFMessageCopyToAddresses", "OPFMessageCopyCCAddresses", "OPFMessageCopyBCCAddresses"):
                for n, a in addresses(item, element.tag):
                    pool.setdefault(n or a, a)
        c.expect("msgconvert Subject", header(mime, "Subject"), subject or None)
        if senders:
            name, address = senders[0]
            c.expect("msgconvert From", header(mime, "From"), f"{name} <{address}>" if name else f"<{address}>")
        for field, want in (("To", to), ("Cc", cc)):
            c.expect(f"msgconvert {field}", address_list(header(mime, field)), [(n, pool[n]) for n, _ in want])
        if html_body:
            c.expect("msgconvert HTML part", any(p.get_content_type() == "text/html" for p in mime.walk()), True)
        if body is not None or html_body is not None:
            plain = [p for p in mime.walk() if p.get_content_type() == "text/plain"]
            expect_body(c, "msgconvert body", part_text(plain[0]) if plain else None, body, html_body)
        got = [(header(p, "Content-Disposition") and p.get_filename(), p.get_payload(decode=True) or b"")
               for p in mime.walk() if (p.get("Content-Disposition") or "").startswith("attachment")]
        # msgconvert spells a file name outside ASCII in ASCII letters of its own choice, so such
        # names are compared through msgreader only.
        def name(n, want):
            return want if want is not None and not want.isascii() else n
        c.expect("msgconvert attachments",
                 [(name(n, w[0]), len(d), d) for (n, d), w in zip(got, attachments)] + [(n, len(d), d) for n, d in got[len(attachments):]],
                 [(n, len(d or b""), d or b"") for n, d in attachments])


def check_contact(c, item, dump):
    if dump is None:
        return
    parts = {}
    for lid, tag in ((0x8045, "OPFContactCopyBusinessStreetAddress"), (0x8046, "OPFContactCopyBusinessCity"),
                     (0x8047, "OPFContactCopyBusinessState"), (0x8048, "OPFContactCopyBusinessZip"),
                     (0x804F, "OPFContactCopyCustom1Data"), (0x8050, "OPFContactCopyCustom2Data"),
                     (0x8051, "OPFContactCopyCustom3Data"), (0x8052, "OPFContactCopyCustom4Data")):
        value = text_of(item, tag)
        parts[tag] = value
        c.expect(f"msgreader named {lid:04X}", named(dump, PSETID_ADDRESS, lid), [value] if value is not None else [])
    for lid, tag in ((0x8062, "OPFContactCopyDefaultIMAddress"), (0x8083, "OPFContactCopyDefaultEmailAddress"),
                     (0x8093, "OPFContactCopyEmailAddressList1"), (0x80A3, "OPFContactCopyEmailAddressList2")):
        element = item.find(tag)
        first = list(element)[0] if element is not None and len(element) else None
        want = [first.get("OPFContactEmailAddressAddress")] if first is not None and \
            first.get("OPFContactEmailAddressAddress") is not None else []
        c.expect(f"msgreader named {lid:04X}", named(dump, PSETID_ADDRESS, lid), want)
    for lid, tags in ((0x801B, ("OPFContactCopyBusinessStreetAddress", "OPFContactCopyBusinessCity",
                                "OPFContactCopyBusinessState", "OPFContactCopyBusinessZip")),
                      (0x801A, ("OPFContactCopyHomeStreetAddress", "OPFContactCopyHomeCity",
                                "OPFContactCopyHomeState", "OPFContactCopyHomeZip"))):
        # The last element of each part counts, as a later one replaces an earlier one.
        values = []
        for tag in tags:
            found = item.findall(tag)
            if found:
                values.append(found[-1].text or "")
        c.expect(f"msgreader named {lid:04X}", named(dump, PSETID_ADDRESS, lid), ["\r\n".join(values)])
    f = dump["fields"]
    expect_body(c, "msgreader body", f.get("body"), text_of(item, "OPFContactCopyNotesPlain"),
                text_of(item, "OPFContactCopyNotes"))
    for field, tag in (("name", "OPFContactCopyDisplayName"), ("givenName", "OPFContactCopyFirstName"),
                       ("surname", "OPFContactCopyLastName")):
        value = text_of(item, tag)
        if value:
            c.expect(f"msgreader {field}", f.get(field), value)


def one_off(hex_text):
    """(name, address type, address) of a one-off entry identifier."""
    data = bytes.fromhex(hex_text)[24:]
    texts = data.decode("utf-16-le").split("\0")
    return tuple(texts[:3])


def check_group(c, item, dump):
    if dump is None:
        return
    name = text_of(item, "OPFGroupCopyDisplayName")
    c.expect("msgreader subject", dump["fields"].get("subject"), name)
    expect_body(c, "msgreader body", dump["fields"].get("body"), text_of(item, "OPFGroupCopyNotesPlain"),
                text_of(item, "OPFGroupCopyNotes"))
    c.expect("msgreader named 8053", named(dump, PSETID_ADDRESS, 0x8053), [name] if name is not None else [])
    members = item.find("OPFGroupCopyMemberList")
    want = []
    if members is not None:
        for m in members.iter():
            if m is members:
                continue
            kind = "MAPIPDL" if m.get("OPFContactEmailAddressType", "").strip() in ("3", "3E0") else "SMTP"
            want.append((m.get("OPFContactEmailAddressName", ""), kind, m.get("OPFContactEmailAddressAddress", "")))
    for lid in (0x8054, 0x8055):
        got = [one_off(v["hex"]) for v in named(dump, PSETID_ADDRESS, lid)
               if isinstance(v, dict) and v.get("hex", "").startswith(ONE_OFF_PREFIX)]
        c.expect(f"msgreader named {lid:04X} members", got, want)


def check_note(c, item, dump):
    if dump is None:
        return
    c.expect("msgreader subject", dump["fields"].get("subject"), text_of(item, "OPFNoteCopyTitle"))
    plain, markup = text_of(item, "OPFNoteCopyNonHTMLText"), text_of(item, "OPFNoteCopyText")
    expect_body(c, "msgreader body", dump["fields"].get("body"), plain, markup)
    if (plain or "").strip() or visible_words(markup or ""):
        if not (dump["fields"].get("body") or "").strip():
            c.fail("msgreader: the note has no body")
    for lid, value in ((0x8B00, 3), (0x8B03, 166), (0x8B02, 200), (0x8B04, 80), (0x8B05, 80)):
        c.expect(f"msgreader named {lid:04X}", named(dump, PSETID_NOTE, lid), [value])


def check_categories(c, item, dump, tag):
    categories = item.find(tag)
    if dump is None or categories is None:
        return
    want = [e.get("OPFCategoryCopyName") for e in categories if e.get("OPFCategoryCopyName") is not None]
    # msgreader lists a multi-valued string as its raw streams: the length stream, the entry and
    # one value per element stream (UTF-16LE with a terminator). The element values are the texts.
    blobs = [bytes.fromhex(n["value"].get("hex", "")) for n in dump["named"]
             if n.get("name") == "Keywords" and isinstance(n.get("value"), dict)]
    elements = [b for b in blobs if len(b) >= 2 and len(b) % 2 == 0 and b.endswith(b"\0\0")]
    sizes = {len(b) for b in blobs}
    got = []
    for b in elements:
        if len(b) % 4 == 0 and all(int.from_bytes(b[i:i + 4], "little") in sizes for i in range(0, len(b), 4)):
            continue  # the length stream: the byte count of each element
        text = b[:-2].decode("utf-16-le", "replace")
        if text and text.isprintable():
            got.append(text)
    c.expect("msgreader Keywords", sorted(got), sorted(want))


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    archive_path, out_dir = args[0], args[1]
    expected_counts = {}
    rest = args[2:]
    while rest:
        if rest[0] != "--expect" or len(rest) < 2:
            print(__doc__, file=sys.stderr)
            return 2
        kind, count = rest[1].split("=")
        expected_counts[kind] = int(count)
        rest = rest[2:]

    missing = find_reader_tools()
    if missing:
        print("missing readers: " + ", ".join(missing))
        return 1 if os.environ.get("CI") == "true" else 77

    c = Checker()
    archive = zipfile.ZipFile(archive_path)
    counts = {}
    items = 0
    with open(os.path.join(out_dir, "manifest.tsv"), encoding="utf-8") as manifest:
        for line in manifest:
            file, entry, number, kind_id, status = line.rstrip("\n").split("\t")
            kind = KINDS.get(kind_id, kind_id)
            c.item = f"{entry} item {number}"
            counts[kind] = counts.get(kind, 0) + 1
            items += 1
            if status != "ok":
                c.fail(f"conversion {status}")
                continue
            root = ET.fromstring(archive.read(entry))
            item = root[int(number) - 1]
            path = os.path.abspath(os.path.join(out_dir, file))
            check_olefile(c, path)
            dump = msgreader(c, path)
            if dump is not None:
                c.expect("msgreader message class", dump["fields"].get("messageClass"), CLASSES.get(kind))
            mime = msgconvert(c, path)
            if kind == "email":
                check_email(c, item, archive, dump, mime)
                check_categories(c, item, dump, "OPFMessageCopyCategoryList")
            elif kind == "contact":
                check_contact(c, item, dump)
                check_categories(c, item, dump, "OPFContactCopyCategoryList")
            elif kind == "group":
                check_group(c, item, dump)
                check_categories(c, item, dump, "OPFGroupCopyCategoryList")
            elif kind == "note":
                check_note(c, item, dump)
                check_categories(c, item, dump, "OPFNoteCopyCategoryList")
    c.item = archive_path
    for kind, count in expected_counts.items():
        c.expect(f"number of {kind} items", counts.get(kind, 0), count)
    for note in c.notes:
        print("note: " + note)
    for failure in c.failures:
        print(failure)
    print(f"{items} items checked: {items - len({f.split(': ')[0] for f in c.failures})} passed, "
          f"{len(c.failures)} mismatches")
    return 0 if not c.failures else 1


if __name__ == "__main__":
    sys.exit(main())
