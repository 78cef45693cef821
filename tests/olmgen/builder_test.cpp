// The tests' archive builder: each damage switch produces the fault it names, seen through
// libzip, and nothing else is harmed.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdio>
#include <functional>
#include <string>

#include "archive_scan.h"
#include "support/olm_builder.h"

namespace {

using olmtest::OlmBuilder;

// Opens leniently and reads one member by name; returns libzip's error text, or "" and the data.
struct ReadResult {
    // Speaks of the archive, not the member: a missing member leaves this true and sets the error
    // text.
    bool opened = false;
    std::string error;
    std::string data;
    zip_int64_t entries = 0;
};

ReadResult readMember(const std::string& bytes, const std::string& name) {
    ReadResult r;
    const std::string path = olmtest::tempPath("builder", ".olm");
    olmtest::writeFile(path, bytes);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    // The name is removed while libzip holds the file open, before the null check so that both
    // outcomes clean up. On POSIX systems the data stays readable through the open handle.
    std::remove(path.c_str());
    if (!z) {
        r.error = "open failed";
        return r;
    }
    r.opened = true;
    r.entries = zip_get_num_entries(z, 0);
    // Looks the name up by its raw bytes, with no conversion of encoding.
    zip_file_t* f = zip_fopen(z, name.c_str(), ZIP_FL_ENC_RAW);
    if (!f) {
        r.error = zip_strerror(z);
    } else {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) r.data.append(buf, static_cast<std::size_t>(n));
        // A read that fails midway keeps the bytes that came before it, so the error has to be
        // checked before the data is trusted.
        if (n < 0) r.error = zip_file_strerror(f);
        zip_fclose(f);
    }
    zip_discard(z);
    return r;
}

const std::string kNotes = olmtest::itemsFile("notes", {olmtest::elem("note", olmtest::textElem("OPFNoteCopyTitle", "a & b"))});
const std::string kTasks = olmtest::itemsFile("tasks", {});

constexpr auto kStored = olmgen::Method::Stored;
constexpr auto kDeflated = olmgen::Method::Deflated;

// Gives two entries, the folder at index 0 and the notes file at index 1. The truncation test
// relies on that order.
OlmBuilder base() {
    OlmBuilder b;
    b.folder("Local/Notes/").file("Local/Notes/Notes.xml", kNotes);
    return b;
}

TEST(OlmBuilder, DamageSwitchesProduceTheirFault) {
    // Leaving 5 bytes past the end still reads without error, but the result lacks the last five
    // characters. Cutting 30 bytes removes more than the 22-byte end record, so the archive does
    // not open at all.
    const struct {
        const char* name;
        olmgen::Method method;
        std::function<void(OlmBuilder&)> damage;
        bool opens;
        bool damagedReads;     // the damaged member reads without error
        std::string damagedData;  // what it reads when it does
    } rows[] = {
        {"intact", kStored, [](OlmBuilder&) {}, true, true, kTasks},
        {"deflated", kDeflated, [](OlmBuilder&) {}, true, true, kTasks},
        {"bad CRC", kStored, [](OlmBuilder& b) { b.badCrc(); }, true, false, ""},
        {"deflated, bad CRC", kDeflated, [](OlmBuilder& b) { b.badCrc(); }, true, false, ""},
        {"member cut short", kStored, [](OlmBuilder& b) { b.claimMoreBytes(40); }, true, false, ""},
        {"data past the declared end", kStored, [](OlmBuilder& b) { b.leaveBytesPastEnd(5); }, true, true,
         kTasks.substr(0, kTasks.size() - 5)},
        {"classic zip", kStored, [](OlmBuilder& b) { b.classicZip(); }, true, true, kTasks},
        {"archive cut", kStored, [](OlmBuilder& b) { b.truncateBy(30); }, false, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        OlmBuilder b = base();
        b.file("Local/Tasks/Tasks.xml", kTasks, r.method);
        // The switch is called right after the tasks member is added and before the categories
        // member, so the damaged entry has an intact neighbour on each side.
        r.damage(b);
        b.file("Categories.xml", olmtest::itemsFile("categories", {}));
        const std::string bytes = b.build();
        const ReadResult damaged = readMember(bytes, "Local/Tasks/Tasks.xml");
        EXPECT_EQ(damaged.opened, r.opens);
        // Without an open archive there are no members to compare.
        if (!r.opens) continue;
        EXPECT_EQ(damaged.error.empty(), r.damagedReads) << damaged.error;
        if (r.damagedReads) {
            EXPECT_EQ(damaged.data, r.damagedData);
        }
        // The members around it are untouched.
        EXPECT_EQ(readMember(bytes, "Local/Notes/Notes.xml").data, kNotes);
        EXPECT_EQ(readMember(bytes, "Categories.xml").error, "");
    }
}

TEST(OlmBuilder, TruncateInsideAMemberLosesTheDirectory) {
    std::vector<olmgen::ZipEntryInfo> index;
    OlmBuilder b = base();
    // The first build only serves to learn where each member's data lies. The same builder then
    // builds again with the cut applied.
    b.build(&index);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1].name, "Local/Notes/Notes.xml");
    EXPECT_EQ(index[1].dataSize, kNotes.size());
    // Keeps ten bytes of the notes data. The central directory is stored after the member data, so
    // it is lost completely and libzip cannot open the rest.
    const std::string cut = b.truncateTo(index[1].dataOffset + 10).build();
    EXPECT_EQ(cut.size(), index[1].dataOffset + 10);
    EXPECT_FALSE(readMember(cut, "Local/Notes/Notes.xml").opened);
}

TEST(OlmBuilder, OddAndDuplicateNamesAreKeptAsGiven) {
    const std::string latin1 = "Entw\xFC" "rfe/x.xml";  // not UTF-8
    OlmBuilder b;
    b.folder("Accounts/").folder("Accounts/");
    b.file("../escape.xml", kTasks).file("/abs.xml", kTasks).file("back\\slash.xml", kTasks);
    // The flag is cleared for the member just added, index 5. The check of index 4 below shows
    // that its neighbour keeps the flag.
    b.file(latin1, kTasks).withoutUtf8Flag();
    b.file("Local/Tasks/Tasks.xml", kTasks).file("Local/Tasks/Tasks.xml", kNotes);
    const std::string bytes = b.build();
    // The raw walk reports the stored names and flags in directory order, without a library
    // interpreting them.
    const auto raw = olmgen_test::walk(bytes);
    ASSERT_TRUE(raw.ok) << raw.error;
    ASSERT_EQ(raw.entries.size(), 8u);
    EXPECT_EQ(raw.entries[0].name, "Accounts/");
    EXPECT_EQ(raw.entries[1].name, "Accounts/");
    EXPECT_EQ(raw.entries[2].name, "../escape.xml");
    EXPECT_EQ(raw.entries[5].name, latin1);
    // Bit 0x0800 of the zip flags marks a name as UTF-8.
    EXPECT_EQ(raw.entries[5].flags & 0x0800, 0);
    EXPECT_EQ(raw.entries[4].flags & 0x0800, 0x0800);
    const ReadResult dup = readMember(bytes, "Local/Tasks/Tasks.xml");
    EXPECT_TRUE(dup.opened);
    // Both members with the same name are counted: two folders, three odd paths, the Latin-1 name
    // and the two tasks entries make eight. Which of the two a lookup by name finds is left open.
    EXPECT_EQ(dup.entries, 8);
}

TEST(OlmBuilder, XmlHelpersWriteTheExportForms) {
    EXPECT_EQ(olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "R&D <1>")),
              "<emails xml:space=\"preserve\" elementCount=\"1\"><email xml:space=\"preserve\">"
              "<OPFMessageCopySubject xml:space=\"preserve\">R&amp;D &lt;1&gt;</OPFMessageCopySubject>"
              "</email></emails>");
    // An element without content is still written with a separate end tag, and quotes inside an
    // attribute become &quot;. No type is passed here, and "0" is written.
    EXPECT_EQ(olmtest::addressElem("emailAddress", "a@b.c", "A \"B\""),
              "<emailAddress xml:space=\"preserve\" OPFContactEmailAddressAddress=\"a@b.c\" "
              "OPFContactEmailAddressName=\"A &quot;B&quot;\" OPFContactEmailAddressType=\"0\"></emailAddress>");
    // An empty name leaves the name attribute out altogether, and the element name decides which
    // attribute names are used.
    EXPECT_EQ(olmtest::addressElem("appointmentAttendee", "a@b.c", "", "2"),
              "<appointmentAttendee xml:space=\"preserve\" OPFCalendarAttendeeAddress=\"a@b.c\" "
              "OPFCalendarAttendeeType=\"2\"></appointmentAttendee>");
    // Parsing the helper's output with expat shows that it is well-formed, and the count of "1"
    // matches the single note in kNotes.
    const auto scan = olmgen_test::scanXml(kNotes);
    EXPECT_TRUE(scan.ok);
    EXPECT_EQ(scan.elementCount, "1");
}

}  // namespace
