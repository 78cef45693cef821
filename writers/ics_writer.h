// writers: the .ics writers, one "appointment" to a VEVENT and one "task" to a VTODO, each in its own VCALENDAR.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halbase/wstring.h"
#include "writers/text_item_writer.h"

// What both calendar writers share: the recurrence element, marked while the item is read and
// read in Write with RecurrencePattern (the reading the .msg blob comes from), and the frame.
class OLMIcsWriter : public OLMTextItemWriter {
protected:
    using OLMTextItemWriter::OLMTextItemWriter;

    // Marks the recurrence element whose start tag was just read and skips it.
    void MarkRecurrence(OLMXmlTag& tag, OLMXmlReader& reader);
    // The RRULE value of the marked element, read with the event's start and end texts and zone
    // offset as the .msg writer reads it, up to the tag with endId; until writes UNTIL for the
    // rule's last local day (days since 1970). Empty when there is no recurrence; empty, with a
    // warning, when the recurrence has no range or means nothing a rule can say. rangeStart
    // receives the range start of a rule.
    std::optional<std::string> Rule(OLMXmlReader& reader, int32_t endId, const vesk::WString& startText,
                                    const vesk::WString& endText, int32_t offsetMinutes,
                                    const std::function<std::string(int64_t, int32_t)>& until,
                                    int64_t* rangeStart = nullptr);

    // "olmfilter-" and 16 hex digits of a hash of the texts: the same item gives the same UID.
    static std::string StableUid(const std::vector<std::string>& texts);

    static constexpr const char* kBegin = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//olmfilter//olmfilter//EN\r\nCALSCALE:GREGORIAN\r\n";
    static constexpr const char* kEnd = "END:VCALENDAR\r\n";

private:
    bool hasRecurrence_ = false;
    uint8_t recurrencePosition_[OLMXmlPositionSize]{};
};

// An event as a VEVENT (RFC 5545), after the VTIMEZONE of its start zone (and of its end zone
// when that is another) copied from the archive's zone data; times with that zone's TZID in its
// local time, in UTC without zone data, all-day events as local dates (VALUE=DATE). UID (the
// archive's, else StableUid), DTSTAMP (the modification date), SUMMARY, LOCATION, DESCRIPTION
// (plain text, from the HTML when that is all), ORGANIZER, ATTENDEE with CN and ROLE (To
// required, Cc optional, Bcc a non-participant resource), CATEGORIES, CLASS:PRIVATE, TRANSP and
// X-MICROSOFT-CDO-BUSYSTATUS from the busy status, RRULE, and a VALARM for a reminder.
class OLMIcsEventWriter : public OLMIcsWriter {
public:
    explicit OLMIcsEventWriter(const ExtractionRequest* request);

protected:
    bool Handle(OLMXmlTag& tag, OLMXmlReader& reader) override;
    void Write(OLMXmlReader& reader, OLMMailOutput& out) override;

private:
    struct Attendee {
        std::string name, address;
        int32_t type = 0;
    };

    std::optional<std::string> summary_, location_, plain_, html_, uid_, organizer_;
    std::optional<std::string> startZoneData_, endZoneData_;
    vesk::WString startText_, endText_;
    std::optional<int64_t> start_, end_, modified_;
    bool allDay_ = false, isPrivate_ = false, hasReminder_ = false;
    std::optional<int32_t> busy_, reminderSeconds_;
    int32_t zoneOffset_ = 0;
    bool hasZoneElement_ = false;
    std::vector<Attendee> attendees_;
    std::vector<std::string> categories_;
};

// A task as a VTODO: DTSTART, DUE, COMPLETED with STATUS:COMPLETED and PERCENT-COMPLETE:100,
// PRIORITY from the archive's 1 (highest) to 5 (lowest) as 1, 3, 5, 7, 9, SUMMARY, DESCRIPTION
// (the note), CATEGORIES, RRULE and a VALARM at the reminder time. Task dates are in UTC.
class OLMIcsTaskWriter : public OLMIcsWriter {
public:
    explicit OLMIcsTaskWriter(const ExtractionRequest* request);

protected:
    bool Handle(OLMXmlTag& tag, OLMXmlReader& reader) override;
    void Write(OLMXmlReader& reader, OLMMailOutput& out) override;

private:
    std::optional<std::string> name_, plain_, html_;
    vesk::WString startText_, endText_;
    std::optional<int64_t> start_, due_, completed_, modified_, reminder_;
    std::optional<int32_t> priority_;
    std::vector<std::string> categories_;
};
