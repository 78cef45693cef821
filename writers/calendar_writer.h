// writers: the calendar writer, one "appointment" element to an IPM.Appointment message.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"

// Writes one calendar event: its plain fields through the base writer; start, end, location,
// busy status, all-day flag, reminder and time-zone description as PSETID_Appointment and
// PSETID_Common named properties; the organizer and the attendees as recipients (sharing one
// numbering in document order); and at End the recurrence blob (PidLidAppointmentRecur) and the
// time-zone definition worked out from the zone's VTIMEZONE.
//
// The recurrence element is only marked while the item is read and is read in End, because its
// blob needs the start, end and zone offset, which may come after it. The blob uses the last
// value each of those tags gave.
class OLMMsgCalWriter : public OLMMsgWriter {
public:
    enum : int32_t {
        kTagCategories = 1,
        kTagAttendees = 2,
        kTagOrganizer = 3,
        kTagRecurrence = 4,
        kTagTimeZone = 5,
        // Real exports name the zone only as the event's start zone, in the same
        // "(UTC-07:00) Mountain Time" form; it stands in when the item has no zone element.
        kTagStartTimeZone = 6,
        // The zones in full, each a VCALENDAR with one VTIMEZONE (the end zone's is optional):
        // the source of the time-zone definition (writers/time_zone.h).
        kTagStartZoneData = 7,
        kTagEndZoneData = 8,
    };

    explicit OLMMsgCalWriter(const ExtractionRequest* request);
    ~OLMMsgCalWriter() override;

    // Registers the calendar tag map (throws vesk::Exception(15) when that fails), then the base
    // Begin, the class "IPM.Appointment" and the progress denominator 19.
    int32_t Begin(OLMXmlReader& reader) override;
    // Writes the recurrence blob when the item had a recurrence element, then the base End.
    uint16_t End(OLMXmlReader& reader) override;
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override;

    // Minutes east of UTC from a description such as "(GMT-05:00) Eastern Time": the hours
    // after the first '+' (or, without one, the first '-') and the minutes after the first ':'.
    // Empty when the text has no sign or the value is more than a day either way.
    static std::optional<int32_t> ParseZoneOffset(const vesk::WString& description);

    // PidLidBusyStatus (0 free, 1 tentative, 2 busy, 3 out of office) of the archive's number;
    // busy for any value it does not know.
    static uint32_t BusyStatus(int32_t archiveValue);

    int32_t zoneOffset() const { return zoneOffset_; }

private:
    void HandleStartTime(OLMXmlReader& reader);
    void HandleEndTime(OLMXmlReader& reader);
    void HandleLocation(OLMXmlReader& reader);
    void HandleBusyStatus(OLMXmlReader& reader);
    void HandleAllDay(OLMXmlReader& reader);
    void HandleReminderSet(OLMXmlReader& reader);
    void HandleReminderDelta(OLMXmlReader& reader);
    void HandleReminderTime(OLMXmlReader& reader);
    void HandlePrivate(OLMXmlReader& reader);
    void HandleTimeZone(OLMXmlReader& reader);
    void HandleStartTimeZone(OLMXmlReader& reader);
    void WriteTimeZoneDescription(const vesk::WString& description);
    // PidLidAppointmentTimeZoneDefinitionStartDisplay / EndDisplay from the zone data, and for a
    // recurring event PidLidTimeZoneStruct and PidLidAppointmentTimeZoneDefinitionRecur. Zone
    // data that cannot be read gives no definition.
    void WriteTimeZoneDefinitions();
    void WriteBinary(uint32_t canonicalTag, const std::vector<uint8_t>& bytes);
    void HandleAttendees(OLMXmlReader& reader);
    void HandleOrganizer(OLMXmlReader& reader);

    uint8_t recurrencePosition_[OLMXmlPositionSize] = {};
    bool hasRecurrence_ = false;
    vesk::WString startText_;
    vesk::WString endText_;
    int32_t zoneOffset_ = 0;
    bool hasZoneElement_ = false;
    vesk::WString startZoneText_;
    vesk::WString startZoneData_;
    vesk::WString endZoneData_;
};
