// writers: the calendar writer, one "appointment" element to an IPM.Appointment message.
#include "writers/calendar_writer.h"

#include <iterator>

#include "halbase/exception.h"
#include "msg/dates.h"
#include "msg/named_properties.h"
#include "msg/property_streams.h"
#include "msg/sub_storages.h"
#include "writers/content_values.h"
#include "writers/recipient_address.h"
#include "writers/recurrence.h"
#include "writers/time_zone.h"

namespace {

// Turns one appointment element into an IPM.Appointment message. Begin registers the name map and
// sets the class; HandleItemTag then sends each mapped tag to a handler that reads the content and
// writes its properties at once, and returns false for a tag it leaves alone. Recurrence and zone
// data are only collected on the way, since they depend on tags that may come later, and End
// writes them before it calls the base End. Organizer and attendees share recipientCount_, so
// their numbers follow the order in the document.
constexpr int32_t kErrTagMap = 15;

// Named properties, by canonical key.
constexpr uint32_t kLidAppointmentStartWhole = 0x820D0040;
constexpr uint32_t kLidAppointmentEndWhole = 0x820E0040;
constexpr uint32_t kLidLocation = 0x8208001F;
// The low half of a key is the MAPI type, here 0003 for a 32-bit integer; 001F is a Unicode
// string, 0040 a time, 000B a boolean and 0102 binary. The key itself is not written:
// GetNamedPropertyTag turns it into the tag that this message uses.
constexpr uint32_t kLidBusyStatus = 0x82050003;
constexpr uint32_t kLidAppointmentSubType = 0x8215000B;
constexpr uint32_t kLidTimeZoneDescription = 0x8234001F;
constexpr uint32_t kLidAppointmentRecur = 0x82160102;
constexpr uint32_t kLidReminderDelta = 0x85010003;
constexpr uint32_t kLidReminderTime = 0x85020040;
constexpr uint32_t kLidReminderSet = 0x8503000B;
constexpr uint32_t kLidTimeZoneStruct = 0x82330102;
constexpr uint32_t kLidTimeZoneDefinitionStartDisplay = 0x825E0102;
constexpr uint32_t kLidTimeZoneDefinitionEndDisplay = 0x825F0102;
constexpr uint32_t kLidTimeZoneDefinitionRecur = 0x82600102;

// Plain property tags.
constexpr uint32_t kPidTagSensitivity = 0x00360003;
// These two serve both as map ids and as plain tags, written next to the named start and end with
// the same time.
constexpr uint32_t kPidTagStartDate = 0x00600040;
constexpr uint32_t kPidTagEndDate = 0x00610040;

// Recipient properties (ids).
constexpr uint16_t kPidTagRecipientType = 0x0C15;
constexpr uint16_t kPidTagRowid = 0x3000;
constexpr uint16_t kPidTagDisplayName = 0x3001;
constexpr uint16_t kPidTagEmailAddress = 0x3003;
constexpr uint16_t kPidTagRecipientFlags = 0x5FFD;

// Ascending byte order of the names, as the reader requires.
constexpr OLMTagMapEntry kCalendarTagMap[] = {
    {OLMMsgCalWriter::kTagAttendees, "OPFCalendarEventCopyAttendeeList"},
    {OLMMsgCalWriter::kTagCategories, "OPFCalendarEventCopyCategoryList"},
    {0x10130102, "OPFCalendarEventCopyDescription"},
    {0x1000001F, "OPFCalendarEventCopyDescriptionPlain"},
    {kPidTagEndDate, "OPFCalendarEventCopyEndTime"},
    {kLidBusyStatus, "OPFCalendarEventCopyFreeBusyStatus"},
    {kLidLocation, "OPFCalendarEventCopyLocation"},
    {0x30080040, "OPFCalendarEventCopyModDate"},
    {OLMMsgCalWriter::kTagOrganizer, "OPFCalendarEventCopyOrganizer"},
    {OLMMsgCalWriter::kTagRecurrence, "OPFCalendarEventCopyRecurrence"},
    {kLidReminderDelta, "OPFCalendarEventCopyReminderDelta"},
    {kLidReminderTime, "OPFCalendarEventCopyReminderTime"},
    {kPidTagStartDate, "OPFCalendarEventCopyStartTime"},
    {OLMMsgCalWriter::kTagStartTimeZone, "OPFCalendarEventCopyStartTimeZone"},
    {0x0037001F, "OPFCalendarEventCopySummary"},
    {OLMMsgCalWriter::kTagTimeZone, "OPFCalendarEventCopyTimeZone"},
    {OLMMsgCalWriter::kTagEndZoneData, "OPFCalendarEventGetEndTimeZoneICSData"},
    {kLidReminderSet, "OPFCalendarEventGetHasReminder"},
    {kLidAppointmentSubType, "OPFCalendarEventGetIsAllDayEvent"},
    {kPidTagSensitivity, "OPFCalendarEventGetIsPrivate"},
    {OLMMsgCalWriter::kTagStartZoneData, "OPFCalendarEventGetStartTimeZoneICSData"},
    {0, "appointment"},
};
constexpr uint32_t kCalendarTagCount = std::size(kCalendarTagMap);
// Stops the build when an entry is added or removed, because the 3 subtracted below (22 - 3 = 19)
// must then be checked again.
static_assert(kCalendarTagCount == 22);
// Progress counts the item's own tags; the start zone only stands in for the zone element, and
// the zone data only adds to it.
constexpr uint32_t kProgressDenominator = kCalendarTagCount - 3;

// Ids of the map that are canonical tags (high half 0x8000 and up) rather than handler numbers.
constexpr int32_t Id(uint32_t tag) { return static_cast<int32_t>(tag); }

// Runs one named property's write and skips it when the table lacks the name (code 15).
template <typename Write>
void SkipUnknownName(Write&& write) {
    try {
        write();
    } catch (const vesk::Exception& e) {
        // Any other code is rethrown unchanged, so a failure to write still ends the item.
        if (e.code() != kErrNamedProperty) throw;
    }
}

}  // namespace

OLMMsgCalWriter::OLMMsgCalWriter(const ExtractionRequest* request) : OLMMsgWriter(request) {}

OLMMsgCalWriter::~OLMMsgCalWriter() = default;

// The map is registered before the base Begin. When the base reports a nonzero result, it is
// passed on and neither the class nor the tag count is set.
int32_t OLMMsgCalWriter::Begin(OLMXmlReader& reader) {
    if (reader.AddTagMap(kCalendarTagMap, kCalendarTagCount) != 0) throw vesk::Exception(kErrTagMap);
    const int32_t result = OLMMsgWriter::Begin(reader);
    if (result != 0) return result;
    SetMessageClass(vesk::WString("IPM.Appointment"));
    expectedTagCount_ = kProgressDenominator;
    return 0;
}

// The order matters. The zone texts are already in memory, so they are written first;
// RestoreStateInfo then moves the reader back to the recurrence element, and by that time the
// start, end and offset have their final values. The base End comes last, after the properties
// added here.
uint16_t OLMMsgCalWriter::End(OLMXmlReader& reader) {
    // The start zone's text waits until here because only the end of the item shows that no zone
    // element came.
    if (!hasZoneElement_ && !startZoneText_.isEmpty()) WriteTimeZoneDescription(startZoneText_);
    if (rootStorage() != nullptr) WriteTimeZoneDefinitions();
    if (hasRecurrence_ && rootStorage() != nullptr) {
        reader.RestoreStateInfo(recurrencePosition_);
        WriteRecurrenceBlob(*this, reader, startText_, endText_, zoneOffset_, kTagRecurrence, kLidAppointmentRecur);
    }
    return OLMMsgWriter::End(reader);
}

// True means that the tag was dealt with here, its content included; false leaves it to the
// caller.
bool OLMMsgCalWriter::HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (tag.TagId()) {
        case kTagCategories: HandleCategories(reader, kTagCategories); return true;
        case kTagAttendees: HandleAttendees(reader); return true;
        case kTagOrganizer: HandleOrganizer(reader); return true;
        case kTagRecurrence:
            // Read in End; a second recurrence element replaces the first.
            reader.GetStateInfo(recurrencePosition_);
            // The position has to be taken before the skip, since afterwards the reader is past
            // the element that End must return to.
            reader.SkipTag(tag);
            hasRecurrence_ = true;
            return true;
        case kTagTimeZone: HandleTimeZone(reader); return true;
        case kTagStartTimeZone: HandleStartTimeZone(reader); return true;
        case kTagStartZoneData:
            // Cleared first so that a repeated element without content cannot leave the earlier
            // zone's data in place.
            startZoneData_.clear();
            reader.ReadContent(startZoneData_);
            return true;
        case kTagEndZoneData:
            endZoneData_.clear();
            reader.ReadContent(endZoneData_);
            return true;
        case Id(kPidTagSensitivity): HandlePrivate(reader); return true;
        case Id(kPidTagStartDate): HandleStartTime(reader); return true;
        case Id(kPidTagEndDate): HandleEndTime(reader); return true;
        // Keys from 0x80000000 up do not fit a signed 32-bit case label, so Id casts them to the
        // negative number that TagId returns for them.
        case Id(kLidBusyStatus): HandleBusyStatus(reader); return true;
        case Id(kLidLocation): HandleLocation(reader); return true;
        case Id(kLidAppointmentSubType): HandleAllDay(reader); return true;
        case Id(kLidReminderDelta): HandleReminderDelta(reader); return true;
        case Id(kLidReminderTime): HandleReminderTime(reader); return true;
        case Id(kLidReminderSet): HandleReminderSet(reader); return true;
        default: return false;
    }
}

// The text is kept in startText_ even when it does not parse as a date, because End hands the
// text, not the converted time, to the recurrence blob.
void OLMMsgCalWriter::HandleStartTime(OLMXmlReader& reader) {
    // The id is taken even for an empty element, so the numbering follows the tags.
    const uint32_t named = GetNamedPropertyTag(kLidAppointmentStartWhole);
    if (!reader.ReadContent(startText_)) return;
    if (const std::optional<uint64_t> time = Iso8601ToFileTime(startText_)) {
        AddProperty64(named, *time);
        AddProperty64(kPidTagStartDate, *time);
    }
}

// Here the named id is requested only once there is content, unlike for the start time. Moving the
// request would change which names receive an id, and so the numbering.
void OLMMsgCalWriter::HandleEndTime(OLMXmlReader& reader) {
    if (!reader.ReadContent(endText_)) return;
    const uint32_t named = GetNamedPropertyTag(kLidAppointmentEndWhole);
    if (const std::optional<uint64_t> time = Iso8601ToFileTime(endText_)) {
        AddProperty64(named, *time);
        AddProperty64(kPidTagEndDate, *time);
    }
}

// The stream is created before the property entry, so a failed stream leaves no entry without
// data. An empty location is still written.
void OLMMsgCalWriter::HandleLocation(OLMXmlReader& reader) {
    vesk::WString location;
    reader.ReadContent(location);
    const uint32_t named = GetNamedPropertyTag(kLidLocation);
    ScopedIO stream = CreatePropertyStream(rootStorage(), named);
    if (!stream) return;
    // The entry of a string counts its two-byte terminator, which the stream leaves out: 12 bytes
    // of text are recorded as 14.
    AddProperty(named, WriteWString(stream.get(), location) + 2, 0);
}

// Archive value 1 becomes 0 and 2 becomes 1, while 0 takes the default branch together with
// unknown values such as 7, giving 2.
uint32_t OLMMsgCalWriter::BusyStatus(int32_t archiveValue) {
    // The archive counts busy 0, free 1, tentative 2; the message free 0, tentative 1, busy 2.
    switch (archiveValue) {
        case 1: return 0;
        case 2: return 1;
        case 3: return 3;
        default: return 2;
    }
}

void OLMMsgCalWriter::HandleBusyStatus(OLMXmlReader& reader) {
    // Read outside the guarded write, so the element's content is consumed even when the name is
    // unknown.
    const uint32_t status = BusyStatus(ReadNumber(reader));
    SkipUnknownName([&] { AddProperty(GetNamedPropertyTag(kLidBusyStatus), status, 0); });
}

// A false flag writes no property at all, whereas HandleReminderSet records its 0 explicitly.
void OLMMsgCalWriter::HandleAllDay(OLMXmlReader& reader) {
    if (!ReadFlag(reader)) return;
    SkipUnknownName([&] { AddProperty(GetNamedPropertyTag(kLidAppointmentSubType), 1, 0); });
}

void OLMMsgCalWriter::HandleReminderSet(OLMXmlReader& reader) {
    const bool set = ReadFlag(reader);
    SkipUnknownName([&] { AddProperty(GetNamedPropertyTag(kLidReminderSet), set ? 1 : 0, 0); });
}

// The division truncates toward zero: 900 seconds give 15 minutes, 59 give 0 and -90 give -1. The
// cast to unsigned keeps the bits, so -1 is stored as 0xFFFFFFFF and reads back as -1 in a signed
// property.
void OLMMsgCalWriter::HandleReminderDelta(OLMXmlReader& reader) {
    // Seconds in the archive, minutes in the message. Signed: a reminder after the start stays a
    // small negative number.
    const int32_t minutes = ReadNumber(reader) / 60;
    SkipUnknownName([&] { AddProperty(GetNamedPropertyTag(kLidReminderDelta), static_cast<uint32_t>(minutes), 0); });
}

void OLMMsgCalWriter::HandleReminderTime(OLMXmlReader& reader) {
    const std::optional<uint64_t> time = ReadDate(reader);
    // Without a readable date no property is written, and no named id is requested either.
    if (!time) return;
    SkipUnknownName([&] { AddProperty64(GetNamedPropertyTag(kLidReminderTime), *time); });
}

// Only the value 1 leaves a mark; for any other number the message has no sensitivity property
// from here.
void OLMMsgCalWriter::HandlePrivate(OLMXmlReader& reader) {
    if (ReadNumber(reader) == 1) AddProperty(kPidTagSensitivity, 2, 0);  // 2: private
}

// For "(GMT-05:00) Eastern Time" the '-' is at index 4 and the ':' at 7, so the hours are 5, the
// minutes 0, and the result is -300. "(UTC+05:30)" gives 330. The minutes are read without a sign
// and take that of the hours, as the whole sum is negated.
std::optional<int32_t> OLMMsgCalWriter::ParseZoneOffset(const vesk::WString& description) {
    bool negative = false;
    int32_t sign = description.indexOf(u'+');
    if (sign < 0) {
        sign = description.indexOf(u'-');
        negative = true;
    }
    if (sign < 0) return std::nullopt;
    const int32_t colon = description.indexOf(u':');
    const int64_t hours = description.toLong(sign + 1, nullptr, 10);
    const int64_t minutes = description.toLong(colon + 1, nullptr, 10);
    // The sum is 64 bits wide so that absurd digits reach the range check intact: 40000000 hours
    // make 2400000000 minutes, too many for 32 bits, and are rejected below. Exactly 1440 either
    // way is still accepted.
    int64_t offset = 60 * hours + minutes;
    if (negative) offset = -offset;
    // No zone lies more than a day from UTC; anything beyond is not an offset.
    if (offset < -1440 || offset > 1440) return std::nullopt;
    return static_cast<int32_t>(offset);
}

void OLMMsgCalWriter::HandleTimeZone(OLMXmlReader& reader) {
    vesk::WString description;
    reader.ReadContent(description);
    // From here on a start zone no longer changes the offset, and End no longer writes its text.
    hasZoneElement_ = true;
    WriteTimeZoneDescription(description);
    // A description without a usable offset leaves zoneOffset_ as it was, 0 unless an earlier
    // element set it.
    if (const std::optional<int32_t> offset = ParseZoneOffset(description)) zoneOffset_ = *offset;
}

// The zone element, when there is one, wins over the start zone whatever their order.
void OLMMsgCalWriter::HandleStartTimeZone(OLMXmlReader& reader) {
    startZoneText_.clear();
    reader.ReadContent(startZoneText_);
    // The text is stored before this test, so the element is consumed in either case. An offset
    // adopted here can still be overwritten by a zone element that follows.
    if (hasZoneElement_) return;
    if (const std::optional<int32_t> offset = ParseZoneOffset(startZoneText_)) zoneOffset_ = *offset;
}

void OLMMsgCalWriter::WriteTimeZoneDescription(const vesk::WString& description) {
    SkipUnknownName([&] {
        const uint32_t named = GetNamedPropertyTag(kLidTimeZoneDescription);
        // The entry is added only if the stream exists, and its size again includes the
        // terminator.
        if (ScopedIO stream = CreatePropertyStream(rootStorage(), named))
            AddProperty(named, WriteWString(stream.get(), description) + 2, 0);
    });
}

void OLMMsgCalWriter::WriteTimeZoneDefinitions() {
    if (startZoneData_.isEmpty() && endZoneData_.isEmpty()) return;
    const std::optional<OLMZoneRule> start = ParseVTimeZone(startZoneData_);
    // Missing end data means that the event ends in its start zone. End data that is present but
    // cannot be parsed gives no end definition; the start zone does not replace it.
    std::optional<OLMZoneRule> end = endZoneData_.isEmpty() ? start : ParseVTimeZone(endZoneData_);
    if (start) {
        WriteBinary(kLidTimeZoneDefinitionStartDisplay, TimeZoneDefinitionBytes(*start, false));
        // A series is placed by its start zone; clients that know only the older structure read
        // PidLidTimeZoneStruct, and it is set on series only.
        if (hasRecurrence_) {
            WriteBinary(kLidTimeZoneStruct, TimeZoneStructBytes(*start));
            // The recurrence definition is built from the same rule as the start display one but
            // with the flag true, so the two byte strings must be made separately.
            WriteBinary(kLidTimeZoneDefinitionRecur, TimeZoneDefinitionBytes(*start, true));
        }
    }
    if (end) WriteBinary(kLidTimeZoneDefinitionEndDisplay, TimeZoneDefinitionBytes(*end, false));
}

// Binary data has no terminator, so the entry holds the plain byte count, without the 2 added for
// strings.
void OLMMsgCalWriter::WriteBinary(uint32_t canonicalTag, const std::vector<uint8_t>& bytes) {
    SkipUnknownName([&] {
        const uint32_t named = GetNamedPropertyTag(canonicalTag);
        if (ScopedIO stream = CreatePropertyStream(rootStorage(), named))
            AddProperty(named, WriteBytes(stream.get(), bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    });
}

void OLMMsgCalWriter::HandleAttendees(OLMXmlReader& reader) {
    OLMXmlTag tag;
    // The list's own id can only be its closing tag here, as the opening one has been read
    // already; the loop also ends when the reader has no more tags.
    while (reader.ReadNextTag(tag) && tag.TagId() != kTagAttendees) {
        if (tag.IsEndTag()) continue;
        // Declared inside the loop so that an attribute missing from one attendee cannot take over
        // the value of the one before.
        vesk::WString name;
        vesk::WString address;
        vesk::WString type;
        tag.GetAttribute("OPFCalendarAttendeeName", name);
        tag.GetAttribute("OPFCalendarAttendeeAddress", address);
        tag.GetAttribute("OPFCalendarAttendeeType", type);

        OLMMsgRecipient recipient(rootStorage(), recipientCount_);
        recipient.AddLongValue(kPidTagRowid, static_cast<int32_t>(recipientCount_));
        const int32_t kind = type.toLong(0, nullptr, 10);
        // Type 1 becomes 2 and type 2 becomes 3; every other number counts as a To recipient, 1.
        recipient.AddLongValue(kPidTagRecipientType, kind == 1 ? 2 : kind == 2 ? 3 : 1);  // Cc, Bcc, else To
        if (!address.isEmpty()) recipient.AddStringValue(kPidTagEmailAddress, address);
        tag.GetAttribute("OPFContactEmailAddressName", name);
        // The address stands in for an empty name. With neither, the recipient gets no display
        // name.
        if (!name.isEmpty()) {
            recipient.AddStringValue(kPidTagDisplayName, name);
        } else if (!address.isEmpty()) {
            recipient.AddStringValue(kPidTagDisplayName, address);
        }
        AddSmtpAddressProperties(recipient, address);
        // Raised only after the number has served both as the recipient's storage number and as
        // its row id, which must agree. An organizer read first takes 0 and the first attendee 1.
        ++recipientCount_;
    }
}

// The element holds nothing but an address, so it is used as the display name as well. The
// organizer takes the next number of the shared count and is entered as a To recipient, told apart
// by the flags.
void OLMMsgCalWriter::HandleOrganizer(OLMXmlReader& reader) {
    vesk::WString address;
    reader.ReadContent(address);
    OLMMsgRecipient recipient(rootStorage(), recipientCount_);
    recipient.AddLongValue(kPidTagRowid, static_cast<int32_t>(recipientCount_));
    recipient.AddLongValue(kPidTagRecipientType, 1);
    recipient.AddStringValue(kPidTagEmailAddress, address);
    recipient.AddStringValue(kPidTagDisplayName, address);
    recipient.AddLongValue(kPidTagRecipientFlags, 3);  // sendable, organizer
    AddSmtpAddressProperties(recipient, address);
    ++recipientCount_;
}
