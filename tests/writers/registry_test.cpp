// Writer tests: the writer table picks the writer of each item kind, the dumper for any other.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "halbase/exception.h"

#include "writers/xml_dumper.h"
#include "olm/xml_reader.h"
#include "writers/calendar_writer.h"
#include "writers/contact_writer.h"
#include "writers/eml_writer.h"
#include "writers/group_writer.h"
#include "writers/mail_writer.h"
#include "writers/mbox_writer.h"
#include "writers/note_writer.h"
#include "writers/registry.h"
#include "writers/task_writer.h"

namespace {

// The tests ask CreateItemWriter for a writer and compare the dynamic type of the object it
// returns. The first goes by item kind alone and also checks the rows of the writer table; the
// second adds the output format, carried in the request's flags, where a kind that the format
// cannot hold ends in an exception with a code and a reason.
TEST(WriterRegistry, KindsToWriters) {
    ExtractionRequest request{};
    struct Case {
        int32_t kind;
        // A type_info cannot be copied, so the row holds a reference. The table of the next test
        // uses a pointer, because it needs null for a request that fails.
        const std::type_info& type;
    };
    const Case cases[] = {
        {OLMItemKindAppointments, typeid(OLMMsgCalWriter)},
        {OLMItemKindContacts, typeid(OLMMsgContactWriter)},
        {OLMItemKindEmails, typeid(OLMMsgMailWriter)},
        {OLMItemKindNotes, typeid(OLMMsgNoteWriter)},
        {OLMItemKindTasks, typeid(OLMMsgTaskWriter)},
        {OLMItemKindGroups, typeid(OLMMsgContactGrpWriter)},
        {OLMItemKindOther, typeid(OLMXmlDumper)},
        {6, typeid(OLMXmlDumper)},
        {0x7FFFFFFF, typeid(OLMXmlDumper)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto writer = CreateItemWriter(c.kind, &request, nullptr);
        ASSERT_NE(writer, nullptr);
        // With a polymorphic object typeid gives the type made at run time, whereas on the smart
        // pointer itself it would name the pointer's type for each row. A null pointer would throw
        // here, hence the ASSERT before it.
        EXPECT_EQ(typeid(*writer), c.type);
    }
    size_t count = 0;
    const OLMWriterRow* rows = OLMWriterRows(&count);
    // Kinds outside 0 to 5, such as 6 above, have no row and reach the dumper as the fallback.
    for (size_t i = 0; i < count; ++i) {
        EXPECT_NE(rows[i].create, nullptr);
        EXPECT_GE(rows[i].kind, 0);
        EXPECT_LE(rows[i].kind, 5);
    }
}

TEST(WriterRegistry, FormatsToWriters) {
    struct Case {
        uint32_t format;
        int32_t kind;
        const std::type_info* type;  // null: the request fails
        const char* reason;
    };
    const Case cases[] = {
        {OLM_FORMAT_EML, OLMItemKindEmails, &typeid(OLMEmlWriter), nullptr},
        {OLM_FORMAT_MBOX, OLMItemKindEmails, &typeid(OLMMboxWriter), nullptr},
        {OLM_FORMAT_EML, OLMItemKindOther, &typeid(OLMXmlDumper), nullptr},  // a raw copy in every format
        {OLM_FORMAT_EML, OLMItemKindContacts, nullptr, "the eml format does not carry contacts"},
        {OLM_FORMAT_MBOX, OLMItemKindNotes, nullptr, "the mbox format does not carry notes"},
        {9, OLMItemKindEmails, nullptr, "output format 9 is not known to this module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.kind));
        ExtractionRequest request{};
        // Bit 0 (the entry way) and bits above the format do not change the choice.
        request.flags = OLM_EXTRACT_BY_ENTRY | OLM_EXTRACT_FORMAT(c.format) | 0xFFFF0000u;
        if (c.type != nullptr) {
            auto writer = CreateItemWriter(c.kind, &request, nullptr);
            ASSERT_NE(writer, nullptr);
            EXPECT_EQ(typeid(*writer), *c.type);
            continue;
        }
        try {
            CreateItemWriter(c.kind, &request, nullptr);
            // Reached only when nothing was thrown. Without it a request that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const vesk::Exception& e) {
            EXPECT_EQ(e.code(), kErrFormatNotCarried);
            EXPECT_STREQ(e.message(), c.reason);
        }
    }
}

}  // namespace
