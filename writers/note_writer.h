// writers: the note writer, one "note" element to an IPM.StickyNote message.
#pragma once

#include <cstdint>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"

// Writes one note: its title, plain text and dates through the base writer, its categories,
// and five fixed PSETID_Note properties that give every note the same colour (yellow), size
// (200 x 166) and position (80, 80).
class OLMMsgNoteWriter : public OLMMsgWriter {
public:
    enum : int32_t { kTagCategories = 1 };

    explicit OLMMsgNoteWriter(const ExtractionRequest* request);
    ~OLMMsgNoteWriter() override;

    // Registers the note tag map (throws vesk::Exception(-2) when that fails), then the base
    // Begin, the class "IPM.StickyNote", the five fixed properties (named-property ids 0x8000 to
    // 0x8004) and the progress denominator 7.
    int32_t Begin(OLMXmlReader& reader) override;
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override;
};
