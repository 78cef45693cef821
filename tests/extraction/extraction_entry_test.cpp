// Extraction tests: VwDoSpecial through the C ABI: locating the item (node and entry ways), results,
// status word, progress stops and failure reports.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/document.h"
#include "host/module.h"
#include "host/recording_sink.h"
#include "support/memory_archive.h"
#include "support/msg_reader.h"
#include "support/loaded_module.h"
#include "support/olm_builder.h"
#include "support/output_files.h"

namespace {

using olmtest::elem;
using olmtest::itemsFile;
using olmtest::textElem;

// The upper half 0x0037 is the property's id, the lower half 0x001F its type, Unicode text.
constexpr uint32_t kTagSubject = 0x0037001F;  // the note writer writes the title here

using olmtest::TheModule;

// The body repeats the title, so two notes differ in more than their subject and a mix-up of their
// contents shows when whole outputs are compared.
std::string Note(const std::string& title) {
    return elem("note", textElem("OPFNoteCopyTitle", title) + textElem("OPFNoteCopyNonHTMLText", "body of " + title));
}

// A document over an in-memory archive: entry 0 holds three notes, entry 1 a file of another
// kind, entry 2 three notes of which the second is cut off inside its text.
class Host {
public:
    // These are the positions of the add calls in the constructor; the two must change together.
    static constexpr uint32_t kNotes = 0, kOther = 1, kBroken = 2;
    // Its root element is not one of the item lists, so a conversion copies the file; the tests
    // compare the output with this text byte for byte.
    static inline const std::string kOtherXml = "<categories><category name=\"Red\"/></categories>";

    // Leaves the document open and its section started but nothing listed, so a test can also ask
    // for items before any listing. Calling list() then gives nodes 0-2 from the first entry and
    // node 3 from the broken one.
    Host() {
        archive_.add("Local/Notes/Notes.xml", itemsFile("notes", {Note("one"), Note("two"), Note("three")}));
        archive_.add("Categories.xml", kOtherXml);
        // The text ends inside the second title: the first note is complete and can be listed and
        // converted, the second can be found but not finished.
        archive_.add("Local/Notes/Broken.xml",
                     "<notes><note><OPFNoteCopyTitle>a</OPFNoteCopyTitle></note><note><OPFNoteCopyTitle>b");
        // Must be set before document_ is copied into handle_ below, as the document is opened
        // with that copy.
        document_.open = &OpenView;
        doc_ = std::make_unique<olmhost::Document>(TheModule(), sink_);
        // The kind-39 open finds the view through the handle it is given.
        handle_.base = document_;
        // OpenView is a static function without a this pointer; this field is how it gets back to
        // the Host.
        handle_.host = this;
        EXPECT_EQ(doc_->open(&handle_.base), OLM_OPEN_OK);
        // Saved after the open and before the section starts, the same point at which reopen()
        // puts it back.
        start_ = doc_->saveBlock();
        doc_->section();
    }

    // Reads the archive through, which gives the items the node numbers that the node way looks
    // up.
    void list() { doc_->read(); }
    // Closes the document and opens it again in the same state, over the same archive object,
    // its listing to start at the first entry again.
    void reopen() {
        doc_->close();
        EXPECT_EQ(doc_->open(&handle_.base), OLM_OPEN_OK);
        // Closing does not take the reading position back to the start by itself as far as this
        // class relies on it: the saved block is what sets it, and it must be in place before
        // section().
        doc_->setSaveBlock(start_);
        doc_->section();
    }
    olmtest::MemoryArchive& archive() { return archive_; }
    // A running total over the life of the archive object, so a test compares two values instead
    // of expecting zero.
    int opens() const { return archive_.opened(); }
    olmhost::Document& doc() { return *doc_; }
    olmhost::RecordingSink& sink() { return sink_; }

    // The callbacks 20 recorded since the last clear.
    std::vector<olmhost::RecordedCall> errors() const {
        std::vector<olmhost::RecordedCall> out;
        for (const olmhost::RecordedCall& call : sink_.calls())
            if (call.id == OLM_CB_ERROR) out.push_back(call);
        return out;
    }

private:
    // base has to stay the first member: the document is given a pointer to it, and OpenView turns
    // that pointer back into a Handle.
    struct Handle {
        OlmFileObject base;
        Host* host;
    };
    // On entry *handle is the document's own handle; on success it is replaced by the archive
    // object. Any kind other than the archive view is refused with -1 and leaves the handle as it
    // was.
    static int32_t OpenView(void** handle, int32_t kind, void*, int32_t) {
        if (kind != OLM_OPEN_ARCHIVE) return -1;
        Host* self = reinterpret_cast<Handle*>(*handle)->host;
        *handle = self->archive_.object();
        return 0;
    }

    olmtest::MemoryArchive archive_;
    // The braces zero the structure, so the callbacks that are not set here are null.
    OlmFileObject document_{};
    Handle handle_{};
    olmhost::RecordingSink sink_;
    // Declared after archive_, handle_ and sink_, and therefore destroyed before them: the
    // document works with all three and must not outlive them.
    std::unique_ptr<olmhost::Document> doc_;
    OlmSaveBlock start_{};
};

struct ProgressScript {
    int stopAt = -1;  // the percentage at which to answer "stop"; -1 never
    // The percentages in the order reported, including the one that was answered with "stop".
    std::vector<int32_t> seen;
};

// Returns 1 to stop and 0 to go on. stopAt 0 means the first report whatever its percentage: if
// that is 7, the first comparison fails but the second part sees a single entry and stops.
int32_t Scripted(void* data, int32_t percent) {
    auto* script = static_cast<ProgressScript*>(data);
    // Recorded before the decision, as the test for the first report relies on the size already
    // being 1.
    script->seen.push_back(percent);
    return percent == script->stopAt || (script->stopAt == 0 && script->seen.size() == 1) ? 1 : 0;
}

// Gives "" when the message has no subject, so a row that expects a title fails on the comparison
// instead of on a null pointer.
std::string Subject(const std::vector<uint8_t>& bytes) {
    const olmtest::msg::Msg msg = olmtest::msg::Msg::parse(bytes);
    const olmtest::msg::Prop* subject = msg.find(kTagSubject);
    return subject != nullptr ? subject->str() : "";
}

// The writer adds the property stream in its last step, so its presence tells whether that step
// ran.
bool HasPropertyStream(const std::vector<uint8_t>& bytes) {
    return olmtest::msg::Msg::parse(bytes).hasProperties;
}

TEST(DoSpecial, LocatesTheItem) {
    struct Row {
        const char* name;
        bool list;          // list the archive first (the node way needs it)
        bool byEntry;
        uint32_t node;      // node way
        uint32_t entry;     // entry way
        // Counted from 1, unlike nodes and entries, which start at 0: item 0 is not found and item
        // 3 is the last of three.
        uint32_t item;
        // An item number with no item in a readable file gives NOT_FOUND. A bad node, a bad entry
        // or a broken item gives FAILED. The status word is 2 in both cases.
        int32_t result;
        uint16_t status;
        std::string subject;  // of the message written; "" when none must be written
    };
    // Listing gives the three notes and the broken file's first note: four nodes.
    const Row rows[] = {
        {"node 0", true, false, 0, 0, 0, OLM_SPECIAL_OK, 0, "one"},
        {"node 2, the last listed", true, false, 2, 0, 0, OLM_SPECIAL_OK, 0, "three"},
        {"node 3, listed before its file broke", true, false, 3, 0, 0, OLM_SPECIAL_OK, 0, "a"},
        {"node number equal to the node count (4)", true, false, 4, 0, 0, OLM_SPECIAL_FAILED, 2, ""},
        {"node way before any listing", false, false, 0, 0, 0, OLM_SPECIAL_FAILED, 2, ""},
        {"entry way, item 0", false, true, 0, Host::kNotes, 0, OLM_SPECIAL_NOT_FOUND, 2, ""},
        {"entry way, item 1 skips nothing", false, true, 0, Host::kNotes, 1, OLM_SPECIAL_OK, 0, "one"},
        {"entry way, item 3 of 3", false, true, 0, Host::kNotes, 3, OLM_SPECIAL_OK, 0, "three"},
        {"entry way, item 4 of 3", false, true, 0, Host::kNotes, 4, OLM_SPECIAL_NOT_FOUND, 2, ""},
        {"entry way, item 9 of 3", false, true, 0, Host::kNotes, 9, OLM_SPECIAL_NOT_FOUND, 2, ""},
        {"entry way, entry beyond the archive", false, true, 0, 7, 1, OLM_SPECIAL_FAILED, 2, ""},
        {"entry way, item cut off in its text", false, true, 0, Host::kBroken, 2, OLM_SPECIAL_FAILED, 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new document per row, so that no row profits from what an earlier one listed or read.
        Host host;
        if (row.list) host.list();
        olmtest::MemoryOutput output;
        ExtractionRequest request{};
        request.output = output.object();
        request.flags = row.byEntry ? OLM_EXTRACT_BY_ENTRY : 0;
        request.node_number = row.node;
        request.entry_index = row.entry;
        request.item_number = row.item;
        // A start value that is neither 0 nor 2, so a call that leaves the status unset is
        // noticed.
        uint16_t status = 0xBEEF;
        // Taken after the optional listing, which opens entries itself; only what the request adds
        // counts.
        const int opensBefore = host.opens();
        const int32_t result = host.doc().doSpecial(request, nullptr, nullptr, &status);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(status, row.status);
        // Three outcomes: a written message is checked by its title and a missing item must leave
        // the output empty. After a failure the bytes are not checked, as the item cut off in its
        // text may already have been partly written.
        if (!row.subject.empty()) {
            EXPECT_EQ(Subject(output.bytes()), row.subject);
        } else if (result == OLM_SPECIAL_NOT_FOUND) {
            EXPECT_TRUE(output.bytes().empty()) << "nothing is written for an item that is not there";
        }
        // Limited to the node way, because by entry the file has to be opened before the broken
        // item can be met.
        if (!row.byEntry && result == OLM_SPECIAL_FAILED) {
            EXPECT_EQ(host.opens(), opensBefore) << "a node number out of range opens no reader";
        }
    }
}

// number goes into the field of the chosen way and the other field is 0. The request refers to
// output, which must therefore live until the conversion has returned.
ExtractionRequest Request(olmtest::MemoryOutput& output, bool byEntry, uint32_t number, uint32_t item,
                          uint8_t format) {
    ExtractionRequest request{};
    request.output = output.object();
    // The way sits in the lowest byte and the format in the second, so the two can be joined
    // without touching each other.
    request.flags = (byEntry ? OLM_EXTRACT_BY_ENTRY : 0) | OLM_EXTRACT_FORMAT(format);
    request.node_number = byEntry ? 0 : number;
    request.entry_index = byEntry ? number : 0;
    request.item_number = item;
    return request;
}

// The conversions of one document share what the last one read of its file: whatever comes
// before (the same file, another one, a copy, a failure, another format), each request writes
// exactly what it writes alone in a new document, and leaves no member stream open.
TEST(DoSpecial, EachRequestOfADocumentWritesWhatItWritesAlone) {
    struct Step {
        const char* name;
        bool byEntry;
        uint32_t number;  // node, or entry
        uint32_t item;
        uint8_t format;
        int32_t result;
    };
    // The order matters, since each step starts from what the one before left behind. The cut
    // item, for example, fails in the file node 3 has just read, and the next step goes back to
    // the first file. Moving a step changes which transition is tested.
    const Step steps[] = {
        {"node 1", false, 1, 0, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
        {"node 2, next in the same file", false, 2, 0, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
        {"node 0, back in the same file", false, 0, 0, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
        {"node 0 again, as text", false, 0, 0, OLM_FORMAT_TXT, OLM_SPECIAL_OK},
        {"node 3, another file", false, 3, 0, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
        {"the cut item of that file", true, Host::kBroken, 2, OLM_FORMAT_MSG, OLM_SPECIAL_FAILED},
        {"node 2 after the failure", false, 2, 0, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
        {"a file of another root, copied", true, Host::kOther, 1, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
        {"entry way, item 2", true, Host::kNotes, 2, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
        {"entry way, item 3 of the same file", true, Host::kNotes, 3, OLM_FORMAT_TXT, OLM_SPECIAL_OK},
        {"node 1 after the entry way", false, 1, 0, OLM_FORMAT_MSG, OLM_SPECIAL_OK},
    };
    // One document for all the steps, against a new one per step below.
    Host shared;
    shared.list();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Host alone;
        // Listed too, so that both documents know the same node numbers and differ only in the
        // requests that came before.
        alone.list();
        olmtest::MemoryOutput expected, output;
        uint16_t status = 0;
        ExtractionRequest request = Request(expected, step.byEntry, step.number, step.item, step.format);
        // The lone run is the reference; if its result is already wrong, comparing the outputs
        // would say nothing.
        ASSERT_EQ(alone.doc().doSpecial(request, nullptr, nullptr, &status), step.result);
        request = Request(output, step.byEntry, step.number, step.item, step.format);
        EXPECT_EQ(shared.doc().doSpecial(request, nullptr, nullptr, &status), step.result);
        // Compared after a failed step as well: what was written up to the failure must also be
        // the same.
        EXPECT_EQ(output.bytes(), expected.bytes());
        EXPECT_EQ(shared.archive().openStreams(), 0);
    }
}

// What a document kept of a file is gone with the document: the same archive object, changed
// and opened again, gives its new items.
TEST(DoSpecial, ANewDocumentReadsTheArchiveAgain) {
    Host host;
    host.list();
    olmtest::MemoryOutput before, after;
    uint16_t status = 0;
    ExtractionRequest request = Request(before, false, 1, 0, OLM_FORMAT_MSG);
    ASSERT_EQ(host.doc().doSpecial(request, nullptr, nullptr, &status), OLM_SPECIAL_OK);
    EXPECT_EQ(Subject(before.bytes()), "two");
    // Replaced while the document is still open and has already read this entry, so "two" in the
    // second message would mean that old content survived the reopening.
    host.archive().setBytes(Host::kNotes, itemsFile("notes", {Note("uno"), Note("dos"), Note("tres")}));
    host.reopen();
    // Listed again before the second request, because the node way looks its item up in a listing
    // of the document.
    host.list();
    request = Request(after, false, 1, 0, OLM_FORMAT_MSG);
    ASSERT_EQ(host.doc().doSpecial(request, nullptr, nullptr, &status), OLM_SPECIAL_OK);
    EXPECT_EQ(Subject(after.bytes()), "dos");
}

TEST(DoSpecial, FileOfAnotherRootIsCopied) {
    Host host;
    olmtest::MemoryOutput output;
    ExtractionRequest request{};
    request.output = output.object();
    request.flags = OLM_EXTRACT_BY_ENTRY;
    request.entry_index = Host::kOther;
    // A file that is copied whole is asked for as item 1, and no listing is needed to reach it.
    request.item_number = 1;
    uint16_t status = 0xBEEF;
    EXPECT_EQ(host.doc().doSpecial(request, nullptr, nullptr, &status), OLM_SPECIAL_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(output.bytes().begin(), output.bytes().end()), Host::kOtherXml);
}

TEST(DoSpecial, ProgressStops) {
    struct Row {
        const char* name;
        int stopAt;  // -1 never, 0 at the first report, 100 at completion
        bool ended;  // End wrote the property stream
    };
    // A stop at 100 comes too late to matter: the message is complete and the result is the same
    // as without a stop. A stop at the first report leaves the message without its property
    // stream.
    const Row rows[] = {
        {"never stopped", -1, true},
        {"stopped at 100 still ends", 100, true},
        {"stopped at the first step: no End", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        olmtest::MemoryOutput output;
        ExtractionRequest request{};
        request.output = output.object();
        request.flags = OLM_EXTRACT_BY_ENTRY;
        request.entry_index = Host::kNotes;
        request.item_number = 2;
        ProgressScript script{row.stopAt, {}};
        uint16_t status = 0xBEEF;
        // A stop asked for by the caller is no failure: the result is OK and the status 0 in all
        // three rows, so only the output shows the difference.
        EXPECT_EQ(host.doc().doSpecial(request, &Scripted, &script, &status), OLM_SPECIAL_OK);
        EXPECT_EQ(status, 0);
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(script.seen.empty());
        if (row.stopAt != 0) {
            EXPECT_EQ(script.seen.back(), 100);
        } else {
            // Exactly one report: after the answer "stop" the callback must not be called again.
            EXPECT_EQ(script.seen.size(), 1u);
        }
        EXPECT_EQ(HasPropertyStream(output.bytes()), row.ended);
    }
}

TEST(DoSpecial, FailuresAreReportedWithTheirReason) {
    struct Row {
        const char* name;
        bool missingRequest;
        olmtest::OutputOptions output;
        uint32_t entry, item;
    };
    olmtest::OutputOptions failFirstWrite;
    // Writes are counted from 1, so this refuses the very first one.
    failFirstWrite.failAtWrite = 1;
    const Row rows[] = {
        {"missing request", true, {}, 0, 0},
        {"XML cut off in the item", false, {}, Host::kBroken, 2},
        {"output refuses the first write", false, failFirstWrite, Host::kNotes, 1},
        {"copy of another root into a failing output", false, failFirstWrite, Host::kOther, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        // Drops what opening the document and starting the section recorded, leaving just the
        // callbacks of the request.
        host.sink().clear();
        olmtest::MemoryOutput output(row.output);
        ExtractionRequest request{};
        request.output = output.object();
        request.flags = OLM_EXTRACT_BY_ENTRY;
        request.entry_index = row.entry;
        request.item_number = row.item;
        uint16_t status = 0xBEEF;
        // doc().doSpecial takes a reference and cannot pass a missing request, so that row calls
        // the module's function directly with null pointers and the document's state.
        const int32_t result = row.missingRequest
                                   ? TheModule().doSpecial()(nullptr, nullptr, nullptr, nullptr, &status, 0,
                                                             host.doc().state())
                                   : host.doc().doSpecial(request, nullptr, nullptr, &status);
        EXPECT_EQ(result, OLM_SPECIAL_FAILED);
        EXPECT_EQ(status, OLM_STATUS_FAILED);
        const std::vector<olmhost::RecordedCall> errors = host.errors();
        // Exactly one report per failure, neither none nor a second one from an outer level. It is
        // fatal because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].a, OLM_ERROR_ITEM);
    }
}

// The output format sits in bits 8-15 of the flags word (its second byte); 0 is the documented
// .msg, bits above the format are ignored, and a format that does not carry the item's kind
// fails it with its own code rather than writing something else.
TEST(DoSpecial, OutputFormatInTheFlagsWord) {
    struct Row {
        const char* name;
        uint8_t formatByte;
        // Written to both of the two highest bytes, bits 16-31.
        uint8_t upperBytes;
        uint32_t entry;
        int32_t result;
    };
    // Both failing rows ask for a note: one in a format that exists but has no notes, one in a
    // format that does not exist. The copied file succeeds with the same eml format, as it is not
    // converted.
    const Row rows[] = {
        {"0 is .msg", 0, 0, Host::kNotes, OLM_SPECIAL_OK},
        {"upper bytes ignored", 0, 0xFF, Host::kNotes, OLM_SPECIAL_OK},
        {"eml does not carry notes", OLM_FORMAT_EML, 0, Host::kNotes, OLM_SPECIAL_FAILED},
        {"another root is copied in any format", OLM_FORMAT_EML, 0, Host::kOther, OLM_SPECIAL_OK},
        {"an unknown format", 200, 0, Host::kNotes, OLM_SPECIAL_FAILED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        host.sink().clear();
        olmtest::MemoryOutput output;
        ExtractionRequest request{};
        request.output = output.object();
        request.entry_index = row.entry;
        request.item_number = 1;
        // Sets the word byte by byte instead of through the macros, which pins its layout in
        // memory. With the lowest byte first, format 200 gives 0xC800 plus the way's bit, and the
        // row with upper bytes gives 0xFFFF0000 plus that bit.
        auto* flags = reinterpret_cast<uint8_t*>(&request) + offsetof(ExtractionRequest, flags);
        flags[0] = OLM_EXTRACT_BY_ENTRY;
        flags[1] = row.formatByte;
        flags[2] = flags[3] = row.upperBytes;
        uint16_t status = 0xBEEF;
        EXPECT_EQ(host.doc().doSpecial(request, nullptr, nullptr, &status), row.result);
        if (row.result == OLM_SPECIAL_OK) {
            // A converted note is recognised by its title, the copied file by its complete text.
            EXPECT_EQ(row.entry == Host::kNotes ? Subject(output.bytes()) : std::string(output.bytes().begin(), output.bytes().end()),
                      row.entry == Host::kNotes ? "one" : Host::kOtherXml);
            continue;
        }
        const std::vector<olmhost::RecordedCall> errors = host.errors();
        ASSERT_EQ(errors.size(), 1u);
        // Field a carries the kind of the report, b its code; an unsuitable format and an unknown
        // one share the same code.
        EXPECT_EQ(errors[0].b, -1300) << "the failure's code";
        // The format is refused before the first write, so the caller is not left with part of a
        // file.
        EXPECT_TRUE(output.bytes().empty());
    }
}

}  // namespace
