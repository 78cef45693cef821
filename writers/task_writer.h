// writers: the task writer, one "task" element to an IPM.Task message.
#pragma once

#include <cstdint>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"

// Writes one task: its plain fields through the base writer; start, due and completion dates as
// PSETID_Task named properties; a task with a completion date as complete (PidLidTaskComplete,
// PidLidTaskStatus 2, PidLidPercentComplete 1.0, before its PidLidTaskDateCompleted); and at
// End the recurrence blob (PidLidTaskRecurrence). The blob's event end is the last due or
// completion date read, so a recurring task's end offset runs to its completion. A task has no
// zone: the blob's local dates take the offset that makes the range start a local midnight,
// which is how the archive gives it (kOffsetFromRangeStart).
class OLMMsgTaskWriter : public OLMMsgWriter {
public:
    enum : int32_t {
        kTagCategories = 1,
        kTagRecurrence = 2,
    };

    explicit OLMMsgTaskWriter(const ExtractionRequest* request);
    ~OLMMsgTaskWriter() override;

    // Registers the task tag map (throws vesk::Exception(-2) when that fails), then the base
    // Begin, the class "IPM.Task" and the progress denominator 11.
    int32_t Begin(OLMXmlReader& reader) override;
    // Writes the recurrence blob when the item had a recurrence element, then the base End.
    uint16_t End(OLMXmlReader& reader) override;
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override;

private:
    // Reads a date element into text (an empty element keeps what text held) and queues the
    // text's instant under the named property; text that is no date writes nothing.
    void HandleTaskDate(OLMXmlReader& reader, uint32_t canonicalKey, vesk::WString& text);
    void AddCompletionProperties();

    uint8_t recurrencePosition_[OLMXmlPositionSize] = {};
    bool hasRecurrence_ = false;
    vesk::WString startText_;
    vesk::WString endText_;
};
