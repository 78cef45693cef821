// Writer tests: the writer table picks the writer of each item kind, the dumper for any other.
#include <gtest/gtest.h>

#include <typeinfo>

#include "writers/xml_dumper.h"
#include "olm/xml_reader.h"
#include "writers/calendar_writer.h"
#include "writers/contact_writer.h"
#include "writers/group_writer.h"
#include "writers/mail_writer.h"
#include "writers/note_writer.h"
#include "writers/registry.h"
#include "writers/task_writer.h"

namespace {

TEST(WriterRegistry, KindsToWriters) {
    ExtractionRequest request{};
    struct Case {
        int32_t kind;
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
        EXPECT_EQ(typeid(*writer), c.type);
    }
    size_t count = 0;
    const OLMWriterRow* rows = OLMWriterRows(&count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_NE(rows[i].create, nullptr);
        EXPECT_GE(rows[i].kind, 0);
        EXPECT_LE(rows[i].kind, 5);
    }
}

}  // namespace
