// writers: the table that maps an output format and an XML file's item kind to the writer of its items.
#include "writers/registry.h"

#include <string>

#include "halbase/exception.h"
#include "writers/xml_dumper.h"
#include "olm/xml_reader.h"
#include "writers/calendar_writer.h"
#include "writers/contact_writer.h"
#include "writers/eml_writer.h"
#include "writers/group_writer.h"
#include "writers/ics_writer.h"
#include "writers/mail_writer.h"
#include "writers/mbox_writer.h"
#include "writers/note_writer.h"
#include "writers/task_writer.h"
#include "writers/txt_writer.h"
#include "writers/vcf_writer.h"

namespace {

// Chooses the writer for one item from the request's output format and the item kind of the file's
// root element. CreateItemWriter reads the format from the request's flags and scans a constant
// table whose rows hold a factory function; the two factory templates give writers with different
// constructors one signature. When no row matches, the name lookups tell an unknown format from a
// kind the format does not carry, and both throw with a reason. A root that is no item kind gets
// the raw XML dumper, provided the format is known.
template <typename Writer>
std::unique_ptr<OLMNodeWriter> Make(const ExtractionRequest* request, OlmArchiveObject*) {
    return std::make_unique<Writer>(request);
}

// For the e-mail writers, which take the archive as well; a row using this factory hands on the
// archive pointer given to CreateItemWriter.
template <typename Writer>
std::unique_ptr<OLMNodeWriter> MakeWithArchive(const ExtractionRequest* request, OlmArchiveObject* archive) {
    return std::make_unique<Writer>(request, archive);
}

// The scan takes the first row that matches, so a second row for the same pair would never be
// reached. A new format also needs its name in FormatName, or the kinds it has no row for are
// reported as an unknown format.
constexpr OLMWriterRow kWriterRows[] = {
    {OLM_FORMAT_MSG, OLMItemKindAppointments, &Make<OLMMsgCalWriter>},
    {OLM_FORMAT_MSG, OLMItemKindContacts, &Make<OLMMsgContactWriter>},
    {OLM_FORMAT_MSG, OLMItemKindEmails, &MakeWithArchive<OLMMsgMailWriter>},
    {OLM_FORMAT_MSG, OLMItemKindNotes, &Make<OLMMsgNoteWriter>},
    {OLM_FORMAT_MSG, OLMItemKindTasks, &Make<OLMMsgTaskWriter>},
    {OLM_FORMAT_MSG, OLMItemKindGroups, &Make<OLMMsgContactGrpWriter>},
    {OLM_FORMAT_EML, OLMItemKindEmails, &MakeWithArchive<OLMEmlWriter>},
    {OLM_FORMAT_MBOX, OLMItemKindEmails, &MakeWithArchive<OLMMboxWriter>},
    {OLM_FORMAT_ICS, OLMItemKindAppointments, &Make<OLMIcsEventWriter>},
    {OLM_FORMAT_ICS, OLMItemKindTasks, &Make<OLMIcsTaskWriter>},
    {OLM_FORMAT_VCF, OLMItemKindContacts, &Make<OLMVcfContactWriter>},
    {OLM_FORMAT_VCF, OLMItemKindGroups, &Make<OLMVcfGroupWriter>},
    {OLM_FORMAT_TXT, OLMItemKindNotes, &Make<OLMTxtNoteWriter>},
};

// Names for the reasons of kErrFormatNotCarried.
const char* FormatName(uint32_t format) {
    switch (format) {
        case OLM_FORMAT_MSG: return "msg";
        case OLM_FORMAT_EML: return "eml";
        case OLM_FORMAT_MBOX: return "mbox";
        case OLM_FORMAT_ICS: return "ics";
        case OLM_FORMAT_VCF: return "vcf";
        case OLM_FORMAT_TXT: return "txt";
        default: return nullptr;
    }
}

// Null means "not an item kind" to CreateItemWriter, which then dumps the member as XML. A new
// kind must be named here, or formats without a row for it would dump it instead of failing.
const char* KindName(int32_t kind) {
    switch (kind) {
        case OLMItemKindAppointments: return "calendar events";
        case OLMItemKindContacts: return "contacts";
        case OLMItemKindEmails: return "e-mails";
        case OLMItemKindNotes: return "notes";
        case OLMItemKindTasks: return "tasks";
        case OLMItemKindGroups: return "contact groups";
        default: return nullptr;
    }
}

}  // namespace

// The rows are static and stay owned by this module; count may be null when the caller does not
// need it.
const OLMWriterRow* OLMWriterRows(size_t* count) {
    if (count != nullptr) *count = sizeof(kWriterRows) / sizeof(kWriterRows[0]);
    return kWriterRows;
}

uint32_t OLMRequestFormat(const ExtractionRequest* request) {
    // Without a request the format is msg. Otherwise the mask isolates the format bits before the
    // shift, so the other flags cannot leak into the value.
    return request == nullptr ? OLM_FORMAT_MSG : (request->flags & OLM_EXTRACT_FORMAT_MASK) >> OLM_EXTRACT_FORMAT_SHIFT;
}

std::unique_ptr<OLMNodeWriter> CreateItemWriter(int32_t kind, const ExtractionRequest* request,
                                                OlmArchiveObject* archive) {
    const uint32_t format = OLMRequestFormat(request);
    for (const OLMWriterRow& row : kWriterRows) {
        if (row.format == format && row.kind == kind) return row.create(request, archive);
    }
    const char* formatName = FormatName(format);
    // Tested before the kind, so an unknown format fails for every root, including one that would
    // otherwise go to the dumper.
    if (formatName == nullptr) {
        const std::string reason = "output format " + std::to_string(format) + " is not known to this module";
        throw vesk::Exception(kErrFormatNotCarried, reason.c_str());
    }
    if (const char* kindName = KindName(kind)) {
        const std::string reason = std::string("the ") + formatName + " format does not carry " + kindName;
        throw vesk::Exception(kErrFormatNotCarried, reason.c_str());
    }
    return std::make_unique<OLMXmlDumper>(request);
}
