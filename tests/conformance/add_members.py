# Conformance host: adds to a generated archive what a listing must survive: a file that fails
# in the middle (a mismatched end tag), a file of another root and a deflated e-mail.
import shutil
import sys
import zipfile

source, target = sys.argv[1], sys.argv[2]
shutil.copyfile(source, target)
with zipfile.ZipFile(target, "a") as archive:
    archive.writestr(zipfile.ZipInfo("Local/Broken/message_00001.xml"),
                     '<emails elementCount="1"><email><OPFMessageCopySubject>cut</OPFMessageCopySubject>'
                     "</emai></emails>")
    archive.writestr(zipfile.ZipInfo("Local/Settings/settings.xml"), "<settings><a>1</a></settings>")
    deflated = zipfile.ZipInfo("Local/Deflated/com.microsoft.__Messages/message_00001.xml")
    deflated.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(deflated, '<emails elementCount="1"><email><OPFMessageCopySubject>deflated'
                               "</OPFMessageCopySubject></email></emails>")
