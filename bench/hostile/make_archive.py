#!/usr/bin/env python3
# Writes the hostile archives of bench/hostile/run.sh without holding them in memory:
#   make_archive.py attachment OUT MIB      one e-mail with an attachment of MIB MiB (stored)
#   make_archive.py recipients OUT N        one e-mail with N To recipients (deflated)
#   make_archive.py subject OUT MIB         one e-mail with a subject of MIB MiB (deflated)
import sys
import zipfile

EMAIL = ('<emails elementCount="1"><email xml:space="preserve">'
         '<OPFMessageCopySubject xml:space="preserve">{subject}</OPFMessageCopySubject>{rest}</email></emails>')


def attachment(out, mib):
    url = 'Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/big_0001'
    rest = ('<OPFMessageCopyAttachmentList><messageAttachment OPFAttachmentName="big.bin" '
            'OPFAttachmentURL="%s"/></OPFMessageCopyAttachmentList>' % url)
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED, allowZip64=True) as z:
        z.writestr('Local/com.microsoft.__Messages/Inbox/message_00001.xml', EMAIL.format(subject='big', rest=rest))
        block = bytes(range(256)) * 4096  # 1 MiB
        with z.open(zipfile.ZipInfo(url), 'w', force_zip64=True) as member:
            for _ in range(mib):
                member.write(block)


def recipients(out, n):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open('Local/com.microsoft.__Messages/Inbox/message_00001.xml', 'w', force_zip64=True) as member:
            head, tail = EMAIL.format(subject='many', rest='<OPFMessageCopyToAddresses>\0').split('\0')
            member.write(head.encode())
            for i in range(n):
                member.write(('<emailAddress OPFContactEmailAddressAddress="u%d@example.com" '
                              'OPFContactEmailAddressName="User %d" OPFContactEmailAddressType="0"/>' % (i, i)).encode())
            member.write(('</OPFMessageCopyToAddresses>' + tail).encode())


def subject(out, mib):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open('Local/com.microsoft.__Messages/Inbox/message_00001.xml', 'w', force_zip64=True) as member:
            head, tail = EMAIL.format(subject='\0', rest='').split('\0')
            member.write(head.encode())
            for _ in range(mib):
                member.write(b's' * (1 << 20))
            member.write(tail.encode())


{'attachment': attachment, 'recipients': recipients, 'subject': subject}[sys.argv[1]](sys.argv[2], int(sys.argv[3]))
