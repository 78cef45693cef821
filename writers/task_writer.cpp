// writers: the task writer, one "task" element to an IPM.Task message.
#include "writers/task_writer.h"

#include <iterator>
#include <optional>

#include "halbase/exception.h"
#include "msg/dates.h"
#include "msg/named_properties.h"
#include "writers/recurrence.h"

namespace {

// Turns one task element into a message, with dates and completion state as named properties.
// Begin registers the tag map and sets the message class; HandleItemTag then deals with
// categories, dates and the recurrence, and returns false for other tags. The recurrence needs the
// start and end texts, which may come later in the element, so its position is only remembered
// while reading. End moves the reader back there and writes the blob before the base class
// finishes the message.
constexpr int32_t kErrTagMap = -2;

// PSETID_Task named properties, by canonical key.
constexpr uint32_t kLidTaskStartDate = 0x81040040;
constexpr uint32_t kLidTaskDueDate = 0x81050040;
constexpr uint32_t kLidTaskDateCompleted = 0x810F0040;
constexpr uint32_t kLidTaskComplete = 0x811C000B;
constexpr uint32_t kLidTaskStatus = 0x81010003;
constexpr uint32_t kLidPercentComplete = 0x81020005;
constexpr uint32_t kLidTaskRecurrence = 0x81160102;

constexpr uint32_t kTaskStatusComplete = 2;
// The IEEE 754 bits of 1.0 (sign 0, exponent 0x3FF, fraction 0), because AddProperty64 takes a
// double as its raw 64 bits.
constexpr uint64_t kDoubleOne = 0x3FF0000000000000ULL;

// Ascending byte order of the names, as the reader requires.
constexpr OLMTagMapEntry kTaskTagMap[] = {
    {OLMMsgTaskWriter::kTagCategories, "OPFTaskCopyCategoryList"},
    {kLidTaskDateCompleted, "OPFTaskCopyCompletedDateTime"},
    {kLidTaskDueDate, "OPFTaskCopyDueDateTime"},
    {0x30080040, "OPFTaskCopyModDate"},
    {0x0037001F, "OPFTaskCopyName"},
    {0x10130102, "OPFTaskCopyNote"},
    {0x1000001F, "OPFTaskCopyNotePlain"},
    {OLMMsgTaskWriter::kTagRecurrence, "OPFTaskCopyRecurrence"},
    {kLidTaskStartDate, "OPFTaskCopyStartDateTime"},
    {0x00170003, "OPFTaskGetPriority"},
    {0, "task"},
};
constexpr uint32_t kTaskTagCount = std::size(kTaskTagMap);
// Begin uses this count as the progress denominator; a changed map stops the build until the
// number here is changed too.
static_assert(kTaskTagCount == 11);

// Keys from 0x80000000 up do not fit a signed id, and a case label may not narrow implicitly:
// 0x81040040 becomes -2130444224.
constexpr int32_t Id(uint32_t tag) { return static_cast<int32_t>(tag); }

}  // namespace

OLMMsgTaskWriter::OLMMsgTaskWriter(const ExtractionRequest* request) : OLMMsgWriter(request) {}

OLMMsgTaskWriter::~OLMMsgTaskWriter() = default;

int32_t OLMMsgTaskWriter::Begin(OLMXmlReader& reader) {
    if (reader.AddTagMap(kTaskTagMap, kTaskTagCount) != 0) throw vesk::Exception(kErrTagMap);
    const int32_t result = OLMMsgWriter::Begin(reader);
    if (result != 0) return result;
    SetMessageClass(vesk::WString("IPM.Task"));
    hasRecurrence_ = false;
    expectedTagCount_ = kTaskTagCount;
    return 0;
}

uint16_t OLMMsgTaskWriter::End(OLMXmlReader& reader) {
    if (hasRecurrence_ && rootStorage() != nullptr) {
        // Afterwards the reader stands behind the recurrence element, not at the end of the item,
        // and the base End is called with it there.
        reader.RestoreStateInfo(recurrencePosition_);
        WriteRecurrenceBlob(*this, reader, startText_, endText_, kOffsetFromRangeStart, kTagRecurrence, kLidTaskRecurrence);
    }
    return OLMMsgWriter::End(reader);
}

bool OLMMsgTaskWriter::HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (tag.TagId()) {
        case kTagCategories: HandleCategories(reader, kTagCategories); return true;
        case kTagRecurrence:
            // Read in End, when the start and the last due or completion date are known.
            reader.GetStateInfo(recurrencePosition_);
            // The position must be saved before the skip; saved after it, End would start reading
            // behind the element.
            reader.SkipTag(tag);
            hasRecurrence_ = true;
            return true;
        case Id(kLidTaskStartDate): HandleTaskDate(reader, kLidTaskStartDate, startText_); return true;
        case Id(kLidTaskDueDate): HandleTaskDate(reader, kLidTaskDueDate, endText_); return true;
        case Id(kLidTaskDateCompleted):
            AddCompletionProperties();
            // Shares endText_ with the due date, so the one read later wins: due 1 May, then
            // completed 3 May, leaves 3 May as the blob's event end.
            HandleTaskDate(reader, kLidTaskDateCompleted, endText_);
            return true;
        default: return false;
    }
}

void OLMMsgTaskWriter::HandleTaskDate(OLMXmlReader& reader, uint32_t canonicalKey, vesk::WString& text) {
    reader.ReadContent(text);
    const std::optional<uint64_t> time = Iso8601ToFileTime(text);
    // The text stays stored even when it is no date; the recurrence pattern then treats it as
    // absent.
    if (!time) return;
    try {
        AddProperty64(GetNamedPropertyTag(canonicalKey), *time);
    } catch (const vesk::Exception& e) {
        // A name that cannot be mapped costs the task this one property; other errors still fail
        // the item.
        if (e.code() != kErrNamedProperty) throw;
    }
}

void OLMMsgTaskWriter::AddCompletionProperties() {
    // One failing name skips the ones after it.
    try {
        AddProperty(GetNamedPropertyTag(kLidTaskComplete), 1, 0);
        AddProperty(GetNamedPropertyTag(kLidTaskStatus), kTaskStatusComplete, 0);
        AddProperty64(GetNamedPropertyTag(kLidPercentComplete), kDoubleOne);
    } catch (const vesk::Exception& e) {
        if (e.code() != kErrNamedProperty) throw;
    }
}
