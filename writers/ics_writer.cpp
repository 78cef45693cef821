// writers: the .ics writers, one "appointment" to a VEVENT and one "task" to a VTODO, each in its own VCALENDAR.
#include "writers/ics_writer.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "halbase/exception.h"
#include "writers/calendar_writer.h"
#include "writers/content_lines.h"
#include "writers/content_values.h"
#include "writers/eml_writer.h"
#include "writers/recurrence.h"
#include "writers/recurrence_rule.h"
#include "writers/vtimezone.h"

namespace {

// Turns one archive item into iCalendar text in two phases. Handle collects the child elements
// into members in whatever order they come; Write then puts out the whole calendar, because zones,
// end dates and the rule each depend on several elements. Start and end dates are kept twice, as
// UTC milliseconds since 1970 for the date lines and as raw text for the recurrence reading.
// Handle only marks a recurrence by its reader position, and Write goes back to it through Rule
// before the first line goes out, since the rule can change what follows.
constexpr int64_t kMillisPerDay = 86'400'000;
constexpr int64_t kMillisPerMinute = 60'000;

// The ids run from 100 to 121, one for each entry of kEventTagMap. Their order here is free, only
// the map is sorted. A new element needs an id, a map entry at its sorted place and a case in
// Handle, which otherwise answers false for it.
enum EventTag : int32_t {
    kEvent = 100,
    kAttendees,
    kCategories,
    kDescription,
    kDescriptionPlain,
    kEndTime,
    kBusyStatus,
    kLocation,
    kModDate,
    kOrganizer,
    kRecurrence,
    kReminderDelta,
    kStartTime,
    kStartTimeZone,
    kSummary,
    kTimeZone,
    kUuid,
    kEndZoneData,
    kHasReminder,
    kAllDay,
    kPrivate,
    kStartZoneData,
};

// Ascending byte order of the names, as the reader requires. The ids keep clear of the
// recurrence map's (10 to 32), which is registered on the same reader.
constexpr OLMTagMapEntry kEventTagMap[] = {
    {kAttendees, "OPFCalendarEventCopyAttendeeList"},
    {kCategories, "OPFCalendarEventCopyCategoryList"},
    {kDescription, "OPFCalendarEventCopyDescription"},
    {kDescriptionPlain, "OPFCalendarEventCopyDescriptionPlain"},
    {kEndTime, "OPFCalendarEventCopyEndTime"},
    {kBusyStatus, "OPFCalendarEventCopyFreeBusyStatus"},
    {kLocation, "OPFCalendarEventCopyLocation"},
    {kModDate, "OPFCalendarEventCopyModDate"},
    {kOrganizer, "OPFCalendarEventCopyOrganizer"},
    {kRecurrence, "OPFCalendarEventCopyRecurrence"},
    {kReminderDelta, "OPFCalendarEventCopyReminderDelta"},
    {kStartTime, "OPFCalendarEventCopyStartTime"},
    {kStartTimeZone, "OPFCalendarEventCopyStartTimeZone"},
    {kSummary, "OPFCalendarEventCopySummary"},
    {kTimeZone, "OPFCalendarEventCopyTimeZone"},
    {kUuid, "OPFCalendarEventCopyUUID"},
    {kEndZoneData, "OPFCalendarEventGetEndTimeZoneICSData"},
    {kHasReminder, "OPFCalendarEventGetHasReminder"},
    {kAllDay, "OPFCalendarEventGetIsAllDayEvent"},
    {kPrivate, "OPFCalendarEventGetIsPrivate"},
    {kStartZoneData, "OPFCalendarEventGetStartTimeZoneICSData"},
    {kEvent, "appointment"},
};

// Starting at 200 keeps these ids clear of the recurrence map's range as well as of the event ids.
enum TaskTag : int32_t {
    kTask = 200,
    kTaskCategories,
    kTaskCompleted,
    kTaskDue,
    kTaskModDate,
    kTaskName,
    kTaskNote,
    kTaskNotePlain,
    kTaskRecurrence,
    kTaskReminder,
    kTaskStart,
    kTaskPriority,
};

// Sorted by name like the event map. "task" comes last because lower-case letters follow
// upper-case ones in byte order.
constexpr OLMTagMapEntry kTaskTagMap[] = {
    {kTaskCategories, "OPFTaskCopyCategoryList"},
    {kTaskCompleted, "OPFTaskCopyCompletedDateTime"},
    {kTaskDue, "OPFTaskCopyDueDateTime"},
    {kTaskModDate, "OPFTaskCopyModDate"},
    {kTaskName, "OPFTaskCopyName"},
    {kTaskNote, "OPFTaskCopyNote"},
    {kTaskNotePlain, "OPFTaskCopyNotePlain"},
    {kTaskRecurrence, "OPFTaskCopyRecurrence"},
    {kTaskReminder, "OPFTaskCopyReminderTime"},
    {kTaskStart, "OPFTaskCopyStartDateTime"},
    {kTaskPriority, "OPFTaskGetPriority"},
    {kTask, "task"},
};

// Gives the text as a WString, the form in which RecurrencePattern takes the start and end dates;
// ReadText serves the members that are printed as UTF-8.
vesk::WString ReadWText(OLMXmlReader& reader) {
    vesk::WString text;
    reader.ReadContent(text);
    return text;
}

// A text that does not parse gives nullopt, so a broken date is treated in Write just like a
// missing one.
std::optional<int64_t> ParseMillis(const vesk::WString& text) {
    int64_t millis = 0;
    if (!vesk::Date::iso8601ToMillis(text, millis)) return std::nullopt;
    return millis;
}

// The day number since 1970, rounded down for dates before it too. Plain division would round -1
// up to day 0; here -1 becomes -86,400,000 first and gives day -1.
int64_t FloorDay(int64_t millis) { return (millis >= 0 ? millis : millis - kMillisPerDay + 1) / kMillisPerDay; }

// The params carry their own leading semicolon, as in ";VALUE=DATE", and the value must arrive
// already escaped, since this is also the way out for dates, URIs and rules that must not be
// escaped as text.
void Put(OLMMailOutput& out, std::string_view name, std::string_view params, std::string_view value) {
    out.Put(clines::Line(name, params, value));
}

// An absent text and an empty one both write no line.
void PutText(OLMMailOutput& out, std::string_view name, const std::optional<std::string>& text) {
    if (text && !text->empty()) Put(out, name, {}, clines::EscapeText(*text));
}

void PutCategories(OLMMailOutput& out, const std::vector<std::string>& names) {
    if (!names.empty()) Put(out, "CATEGORIES", {}, clines::TextList(names));
}

// A zone text's VTIMEZONE when it has a usable one.
std::optional<VTimeZone> ZoneOf(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    return VTimeZone::Parse(*data);
}

// The zone's lines are complete content lines already, name and value together, so they are only
// folded and do not go through Put, which builds a line from its parts.
void PutZone(OLMMailOutput& out, const VTimeZone& zone) {
    for (const std::string& line : zone.lines()) out.Put(clines::Fold(line));
}

// One instant as DTSTART / DTEND: a local date, a local time with the zone's TZID, or UTC.
void PutWhen(OLMMailOutput& out, const char* name, int64_t utc, bool allDay, const VTimeZone* zone, int32_t offsetMinutes) {
    if (allDay) {
        // The date has to be the local one. With an offset of 60 minutes, 23:00 UTC on 4 March is
        // midnight on 5 March, and the UTC date would put the event a day early. The fixed offset
        // serves only when there is no zone.
        const int64_t local = zone != nullptr ? utc + zone->OffsetAtUtc(utc) * kMillisPerMinute : utc + offsetMinutes * kMillisPerMinute;
        Put(out, name, ";VALUE=DATE", clines::Date(local));
    } else if (zone != nullptr) {
        // The offset is looked up for this very instant, so a summer and a winter event of the
        // same zone each get the offset in force at their time.
        Put(out, name, ";TZID=" + clines::ParamValue(zone->tzid()), clines::LocalDateTime(utc + zone->OffsetAtUtc(utc) * kMillisPerMinute));
    } else {
        Put(out, name, {}, clines::UtcDateTime(utc));
    }
}

// The trigger goes out as it is, so the caller must pass a complete line with its CRLF.
void PutReminder(OLMMailOutput& out, const std::string& trigger) {
    out.Put("BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\n");
    out.Put(trigger);
    out.Put("END:VALARM\r\n");
}

}  // namespace

// ---- shared ----------------------------------------------------------------------------------

void OLMIcsWriter::MarkRecurrence(OLMXmlTag& tag, OLMXmlReader& reader) {
    // Read in Write, where the start and end are known whatever their place; the last one counts.
    reader.GetStateInfo(recurrencePosition_);
    // The position is taken before the skip, so restoring it puts the reader back inside the
    // element, right behind its start tag. The skip keeps the inner tags away from Handle.
    reader.SkipTag(tag);
    hasRecurrence_ = true;
}

// Moves the reader back to the marked element, lets RecurrencePattern read it up to the tag with
// endId, and has RecurrenceRule turn the result into text. The reader stays where that reading
// ended, so a caller must not count on its former position. Each way to fail that is handled here
// costs only the rule, with a warning, while the item itself is still written.
std::optional<std::string> OLMIcsWriter::Rule(OLMXmlReader& reader, int32_t endId, const vesk::WString& startText,
                                              const vesk::WString& endText, int32_t offsetMinutes,
                                              const std::function<std::string(int64_t, int32_t)>& until,
                                              int64_t* rangeStart) {
    if (!hasRecurrence_) return std::nullopt;
    reader.RestoreStateInfo(recurrencePosition_);
    RecurrencePattern pattern(reader, startText, endText, offsetMinutes);
    try {
        pattern.ReadRecurrence(reader, endId);
    } catch (const vesk::Exception& e) {
        // Only the weekly pattern without a day is forgiven. Any other error goes on to the
        // caller, because the reading stopped for a reason this method cannot judge.
        if (e.code() != kErrRecurrenceNoDay) throw;
        Warn("recurrence left out: its weekly pattern names no day");
        return std::nullopt;
    }
    if (!pattern.HasRange()) {
        Warn("recurrence left out: it has no start date");
        return std::nullopt;
    }
    std::string reason;
    // until gets the offset the pattern holds after reading and not the offsetMinutes argument: a
    // task passes kOffsetFromRangeStart, which is no number of minutes, and only the pattern knows
    // the real offset.
    std::optional<std::string> rule = RecurrenceRule(
        pattern, [&](int64_t day) { return until(day, pattern.offsetMinutes()); }, &reason);
    if (!rule) Warn("recurrence left out: " + reason);
    // Without a rule the caller's variable keeps its value, so it may be used only when a rule
    // came back.
    if (rule && rangeStart != nullptr) *rangeStart = pattern.rangeStartMillis();
    return rule;
}

// Depends on nothing but the texts and their order, so a repeated export gives the same UID.
// Changing the order, the separator or the list of texts a caller passes changes the UID of every
// item that relies on it.
std::string OLMIcsWriter::StableUid(const std::vector<std::string>& texts) {
    uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const std::string& t : texts) {
        for (const char c : t) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        // Closes each text with a byte that UTF-8 does not contain, so that "ab", "c" and "a",
        // "bc" give different hashes.
        hash = (hash ^ 0xFF) * 0x100000001b3ULL;
    }
    // The result takes 27 bytes: 10 for the prefix, 16 hex digits and the terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "olmfilter-%016" PRIx64, hash);
    return buffer;
}

// ---- events ----------------------------------------------------------------------------------

OLMIcsEventWriter::OLMIcsEventWriter(const ExtractionRequest* request)
    : OLMIcsWriter(request, kEventTagMap, std::size(kEventTagMap)) {}

// Stores one child element and returns true when it has consumed it. When an element comes again
// the later value replaces the earlier one; attendees are the exception and add up.
bool OLMIcsEventWriter::Handle(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (tag.TagId()) {
        case kAttendees: {
            OLMXmlTag a;
            // The list's end tag carries the same id as its start tag and ends the loop. Each
            // start tag in between is one attendee, described by its attributes alone.
            while (reader.ReadNextTag(a) && a.TagId() != kAttendees) {
                if (a.IsEndTag()) continue;
                Attendee attendee;
                attendee.name = AttributeUtf8(a, "OPFCalendarAttendeeName");
                attendee.address = AttributeUtf8(a, "OPFCalendarAttendeeAddress");
                // The contact name wins over the attendee name when both are there. Without a type
                // attribute the type stays 0, which Write turns into a required participant.
                if (const vesk::WString* name = a.FindAttribute("OPFContactEmailAddressName")) attendee.name = name->toUtf8();
                if (const vesk::WString* type = a.FindAttribute("OPFCalendarAttendeeType")) attendee.type = type->toLong(0, nullptr, 10);
                attendees_.push_back(std::move(attendee));
            }
            return true;
        }
        case kCategories: categories_ = ReadCategories(reader, kCategories); return true;
        case kDescription: html_ = ReadText(reader); return true;
        case kDescriptionPlain: plain_ = ReadText(reader); return true;
        case kStartTime: startText_ = ReadWText(reader); start_ = ParseMillis(startText_); return true;
        case kEndTime: endText_ = ReadWText(reader); end_ = ParseMillis(endText_); return true;
        case kBusyStatus: busy_ = ReadNumber(reader); return true;
        case kLocation: location_ = ReadText(reader); return true;
        case kModDate: modified_ = ReadDate(reader); return true;
        case kOrganizer: organizer_ = ReadText(reader); return true;
        case kRecurrence: MarkRecurrence(tag, reader); return true;
        case kReminderDelta: reminderSeconds_ = ReadNumber(reader); return true;
        case kSummary: summary_ = ReadText(reader); return true;
        case kUuid: uid_ = ReadText(reader); return true;
        case kHasReminder: hasReminder_ = ReadFlag(reader); return true;
        case kAllDay: allDay_ = ReadFlag(reader); return true;
        // Only the number 1 makes the event private; a missing or different value leaves it
        // without a CLASS line.
        case kPrivate: isPrivate_ = ReadNumber(reader) == 1; return true;
        case kStartZoneData: startZoneData_ = ReadText(reader); return true;
        case kEndZoneData: endZoneData_ = ReadText(reader); return true;
        case kTimeZone:
        case kStartTimeZone: {
            // The blob's zone offset, read as the .msg writer reads it: the zone element wins
            // over the start zone whatever their order.
            const vesk::WString description = ReadWText(reader);
            if (tag.TagId() == kStartTimeZone && hasZoneElement_) return true;
            if (tag.TagId() == kTimeZone) hasZoneElement_ = true;
            // A description without a readable offset leaves the value as it was, 0 at first. The
            // offset matters for all-day dates without a start or end zone and for the recurrence.
            if (const std::optional<int32_t> offset = OLMMsgCalWriter::ParseZoneOffset(description)) zoneOffset_ = *offset;
            return true;
        }
        default: return false;
    }
}

void OLMIcsEventWriter::Write(OLMXmlReader& reader, OLMMailOutput& out) {
    const std::optional<VTimeZone> startZone = ZoneOf(startZoneData_);
    std::optional<VTimeZone> endZone = ZoneOf(endZoneData_);
    // ZoneOf gives nothing both for missing data and for unusable data. Only the second deserves a
    // warning, hence the look at startZoneData_.
    if (startZoneData_ && !startZone) Warn("time zone left out: its data holds no VTIMEZONE with a TZID and offsets; times are in UTC");
    // The same TZID must not be defined twice in one calendar. Dropping the end zone here makes
    // endZoneUsed fall back to the start zone, so DTEND still names a zone that is written.
    if (endZone && startZone && endZone->tzid() == startZone->tzid()) endZone.reset();
    const VTimeZone* endZoneUsed = endZone ? &*endZone : startZone ? &*startZone : nullptr;

    // Comes before any output, so an error thrown by the recurrence reading leaves no half-written
    // calendar behind.
    const std::optional<std::string> rule = Rule(
        reader, kRecurrence, startText_, endText_, zoneOffset_, [&](int64_t lastDay, int32_t patternOffset) {
            // UNTIL has to be of the same kind as DTSTART, so an all-day event gets a bare date.
            if (allDay_) return clines::Date(lastDay * kMillisPerDay);
            // The last second of the last local day, so that an occurrence at any hour of that day
            // still counts. Day 0 gives 86,399,000, which is 23:59:59 local; with no zone and a
            // pattern offset of 60 minutes it becomes 22:59:59 UTC.
            const int64_t lastLocal = (lastDay + 1) * kMillisPerDay - 1000;
            return clines::UtcDateTime(startZone ? startZone->LocalToUtc(lastLocal) : lastLocal - patternOffset * kMillisPerMinute);
        });

    out.Put(kBegin);
    if (startZone) PutZone(out, *startZone);
    if (endZone) PutZone(out, *endZone);
    out.Put("BEGIN:VEVENT\r\n");
    // Missing parts enter the hash as an empty text or as the 1970 date, so an item without them
    // still gets a repeatable UID. The modification date is among the parts, so an edited event
    // without its own UID gets a new one.
    const std::string uid = uid_ && !uid_->empty()
                                ? *uid_
                                : StableUid({summary_.value_or(""), clines::UtcDateTime(start_.value_or(0)),
                                             clines::UtcDateTime(end_.value_or(0)), clines::UtcDateTime(modified_.value_or(0)),
                                             location_.value_or("")});
    Put(out, "UID", {}, clines::EscapeText(uid));
    // A VEVENT must have a DTSTAMP, so the start and then 1970 stand in for a missing modification
    // date. The current time would make each export differ.
    Put(out, "DTSTAMP", {}, clines::UtcDateTime(modified_.value_or(start_.value_or(0))));
    if (modified_) Put(out, "LAST-MODIFIED", {}, clines::UtcDateTime(*modified_));
    if (start_) PutWhen(out, "DTSTART", *start_, allDay_, startZone ? &*startZone : nullptr, zoneOffset_);
    // An end before the start would make the event invalid; it is then written without DTEND.
    if (end_ && start_ && *end_ >= *start_) {
        int64_t end = *end_;
        // A day event ends on a later date than it starts.
        if (allDay_ && FloorDay(end) <= FloorDay(*start_)) end = *start_ + kMillisPerDay;
        PutWhen(out, "DTEND", end, allDay_, endZoneUsed, zoneOffset_);
    }
    PutText(out, "SUMMARY", summary_);
    PutText(out, "LOCATION", location_);
    const std::string description = PlainOrHtmlText(plain_, html_);
    if (!description.empty()) PutText(out, "DESCRIPTION", description);
    if (organizer_ && !organizer_->empty()) Put(out, "ORGANIZER", {}, clines::MailtoUri(*organizer_));
    for (const Attendee& a : attendees_) {
        // The value of ATTENDEE is the mailto address, so a name alone cannot be written.
        if (a.address.empty()) {
            Warn("attendee \"" + a.name + "\" left out: it has no address");
            continue;
        }
        std::string params;
        if (!a.name.empty()) params += ";CN=" + clines::ParamValue(a.name);
        params += a.type == 1 ? ";ROLE=OPT-PARTICIPANT" : a.type == 2 ? ";CUTYPE=RESOURCE;ROLE=NON-PARTICIPANT" : ";ROLE=REQ-PARTICIPANT";
        Put(out, "ATTENDEE", params, clines::MailtoUri(a.address));
    }
    PutCategories(out, categories_);
    if (isPrivate_) Put(out, "CLASS", {}, "PRIVATE");
    if (busy_) {
        static constexpr const char* kBusyNames[] = {"FREE", "TENTATIVE", "BUSY", "OOF"};
        // The status is the index into kBusyNames, so BusyStatus must stay within 0 to 3. Only 0
        // leaves the time free; a tentative event blocks it like a busy one.
        const uint32_t status = OLMMsgCalWriter::BusyStatus(*busy_);
        Put(out, "TRANSP", {}, status == 0 ? "TRANSPARENT" : "OPAQUE");
        Put(out, "X-MICROSOFT-CDO-BUSYSTATUS", {}, kBusyNames[status]);
    }
    if (rule) Put(out, "RRULE", {}, *rule);
    if (hasReminder_) {
        // The delta counts seconds before the start, cut to whole minutes: 900 gives -PT15M, and
        // -600, a reminder after the start, gives PT10M. Without a delta the alarm goes off at the
        // start.
        const int64_t minutes = reminderSeconds_ ? *reminderSeconds_ / 60 : 0;
        PutReminder(out, minutes >= 0 ? "TRIGGER:-PT" + std::to_string(minutes) + "M\r\n" : "TRIGGER:PT" + std::to_string(-minutes) + "M\r\n");
    }
    out.Put("END:VEVENT\r\n");
    out.Put(kEnd);
}

// ---- tasks -----------------------------------------------------------------------------------

OLMIcsTaskWriter::OLMIcsTaskWriter(const ExtractionRequest* request)
    : OLMIcsWriter(request, kTaskTagMap, std::size(kTaskTagMap)) {}

bool OLMIcsTaskWriter::Handle(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (tag.TagId()) {
        case kTaskCategories: categories_ = ReadCategories(reader, kTaskCategories); return true;
        // Completed and due dates share endText_, so the one that comes later in the item serves
        // as the recurrence's end text. The parsed values stay apart for COMPLETED and DUE.
        case kTaskCompleted: endText_ = ReadWText(reader); completed_ = ParseMillis(endText_); return true;
        case kTaskDue: endText_ = ReadWText(reader); due_ = ParseMillis(endText_); return true;
        case kTaskModDate: modified_ = ReadDate(reader); return true;
        case kTaskName: name_ = ReadText(reader); return true;
        case kTaskNote: html_ = ReadText(reader); return true;
        case kTaskNotePlain: plain_ = ReadText(reader); return true;
        case kTaskRecurrence: MarkRecurrence(tag, reader); return true;
        case kTaskReminder: reminder_ = ReadDate(reader); return true;
        case kTaskStart: startText_ = ReadWText(reader); start_ = ParseMillis(startText_); return true;
        case kTaskPriority: priority_ = ReadNumber(reader); return true;
        default: return false;
    }
}

void OLMIcsTaskWriter::Write(OLMXmlReader& reader, OLMMailOutput& out) {
    // The .msg writer reads a task's recurrence with the offset its range start tells and its
    // last due or completed date as the end; so does this one.
    int64_t rangeStart = 0;
    const std::optional<std::string> rule = Rule(
        reader, kTaskRecurrence, startText_, endText_, kOffsetFromRangeStart,
        [](int64_t lastDay, int32_t patternOffset) {
            // Again the last second of the last local day, here always turned to UTC with the
            // pattern's offset, since task dates carry no zone.
            return clines::UtcDateTime((lastDay + 1) * kMillisPerDay - 1000 - patternOffset * kMillisPerMinute);
        },
        &rangeStart);
    // A rule repeats from DTSTART; a task without a start date repeats from its range start.
    std::optional<int64_t> start = start_;
    if (rule && !start) start = rangeStart;

    out.Put(kBegin);
    out.Put("BEGIN:VTODO\r\n");
    // Hashes start_ as the archive gives it, not the start taken over from the rule, so the UID
    // does not depend on how the recurrence is read.
    Put(out, "UID", {}, StableUid({name_.value_or(""), clines::UtcDateTime(start_.value_or(0)), clines::UtcDateTime(due_.value_or(0)),
                                   clines::UtcDateTime(modified_.value_or(0))}));
    Put(out, "DTSTAMP", {}, clines::UtcDateTime(modified_.value_or(start.value_or(0))));
    if (modified_) Put(out, "LAST-MODIFIED", {}, clines::UtcDateTime(*modified_));
    if (start) Put(out, "DTSTART", {}, clines::UtcDateTime(*start));
    // Compared with the start that is really written, which may come from the range start. A due
    // date before it is left out.
    if (due_ && (!start || *due_ >= *start)) Put(out, "DUE", {}, clines::UtcDateTime(*due_));
    PutText(out, "SUMMARY", name_);
    const std::string description = PlainOrHtmlText(plain_, html_);
    if (!description.empty()) PutText(out, "DESCRIPTION", description);
    if (completed_) {
        Put(out, "COMPLETED", {}, clines::UtcDateTime(*completed_));
        Put(out, "STATUS", {}, "COMPLETED");
        Put(out, "PERCENT-COMPLETE", {}, "100");
    }
    // The scale is spread so that 3 lands on 5, the middle of iCalendar's 1 to 9. The check keeps
    // out values such as 0, which would print -1, and 6, which would print 11.
    if (priority_ && *priority_ >= 1 && *priority_ <= 5) Put(out, "PRIORITY", {}, std::to_string(2 * *priority_ - 1));
    PutCategories(out, categories_);
    if (rule) Put(out, "RRULE", {}, *rule);
    // The archive gives an absolute time. A trigger is read as a duration unless VALUE=DATE-TIME
    // says otherwise.
    if (reminder_) PutReminder(out, "TRIGGER;VALUE=DATE-TIME:" + clines::UtcDateTime(*reminder_) + "\r\n");
    out.Put("END:VTODO\r\n");
    out.Put(kEnd);
}

// A name put at the wrong place in either map stops the build here instead of upsetting the
// reader's lookup.
static_assert(TagMapSorted(kEventTagMap) && TagMapSorted(kTaskTagMap));
