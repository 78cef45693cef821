// writers: the note writer, one "note" element to an IPM.StickyNote message.
#include "writers/note_writer.h"

#include "halbase/exception.h"
#include "msg/named_properties.h"
#include "olm/xml_reader.h"

namespace {

constexpr int32_t kErrTagMap = -2;

// Ascending byte order of the names, as the reader requires.
constexpr OLMTagMapEntry kNoteTagMap[] = {
    {OLMMsgNoteWriter::kTagCategories, "OPFNoteCopyCategoryList"},
    {0x30070040, "OPFNoteCopyCreationDate"},
    {0x30080040, "OPFNoteCopyModDate"},
    {0x1000001F, "OPFNoteCopyNonHTMLText"},
    {0x10130102, "OPFNoteCopyText"},
    {0x0037001F, "OPFNoteCopyTitle"},
    {0, "note"},
};
constexpr uint32_t kNoteTagCount = sizeof(kNoteTagMap) / sizeof(kNoteTagMap[0]);
static_assert(kNoteTagCount == 7);

// The fixed PSETID_Note properties, in the order they take their named-property ids.
struct FixedNoteProperty {
    uint32_t key;
    uint32_t value;
};
constexpr FixedNoteProperty kFixedNoteProperties[] = {
    {0x8B000003, 3},    // PidLidNoteColor: yellow
    {0x8B030003, 166},  // PidLidNoteHeight
    {0x8B020003, 200},  // PidLidNoteWidth
    {0x8B040003, 80},   // PidLidNoteX
    {0x8B050003, 80},   // PidLidNoteY
};

}  // namespace

OLMMsgNoteWriter::OLMMsgNoteWriter(const ExtractionRequest* request) : OLMMsgWriter(request) {}

OLMMsgNoteWriter::~OLMMsgNoteWriter() = default;

int32_t OLMMsgNoteWriter::Begin(OLMXmlReader& reader) {
    if (reader.AddTagMap(kNoteTagMap, kNoteTagCount) != 0) throw vesk::Exception(kErrTagMap);
    const int32_t result = OLMMsgWriter::Begin(reader);
    if (result != 0) return result;
    SetMessageClass(vesk::WString("IPM.StickyNote"));
    try {
        for (const FixedNoteProperty& property : kFixedNoteProperties)
            AddProperty(GetNamedPropertyTag(property.key), property.value, 0);
    } catch (const vesk::Exception& e) {
        if (e.code() != kErrNamedProperty) throw;
    }
    expectedTagCount_ = kNoteTagCount;
    return 0;
}

bool OLMMsgNoteWriter::HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    if (tag.TagId() != kTagCategories) return false;
    HandleCategories(reader, kTagCategories);
    return true;
}
