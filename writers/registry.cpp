// writers: the table that maps an XML file's item kind to the writer of its items.
#include "writers/registry.h"

#include "writers/xml_dumper.h"
#include "olm/xml_reader.h"
#include "writers/calendar_writer.h"
#include "writers/contact_writer.h"
#include "writers/group_writer.h"
#include "writers/mail_writer.h"
#include "writers/note_writer.h"
#include "writers/task_writer.h"

namespace {

template <typename Writer>
std::unique_ptr<OLMNodeWriter> Make(const ExtractionRequest* request, OlmArchiveObject*) {
    return std::make_unique<Writer>(request);
}

std::unique_ptr<OLMNodeWriter> MakeMail(const ExtractionRequest* request, OlmArchiveObject* archive) {
    return std::make_unique<OLMMsgMailWriter>(request, archive);
}

constexpr OLMWriterRow kWriterRows[] = {
    {OLMItemKindAppointments, &Make<OLMMsgCalWriter>},
    {OLMItemKindContacts, &Make<OLMMsgContactWriter>},
    {OLMItemKindEmails, &MakeMail},
    {OLMItemKindNotes, &Make<OLMMsgNoteWriter>},
    {OLMItemKindTasks, &Make<OLMMsgTaskWriter>},
    {OLMItemKindGroups, &Make<OLMMsgContactGrpWriter>},
};

}  // namespace

const OLMWriterRow* OLMWriterRows(size_t* count) {
    if (count != nullptr) *count = sizeof(kWriterRows) / sizeof(kWriterRows[0]);
    return kWriterRows;
}

std::unique_ptr<OLMNodeWriter> CreateItemWriter(int32_t kind, const ExtractionRequest* request,
                                                OlmArchiveObject* archive) {
    for (const OLMWriterRow& row : kWriterRows) {
        if (row.kind == kind) return row.create(request, archive);
    }
    return std::make_unique<OLMXmlDumper>(request);
}
