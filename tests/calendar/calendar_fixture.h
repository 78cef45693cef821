// Calendar and task tests: items and recurrence elements converted in memory and decoded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_archive.h"
#include "support/msg_reader.h"
#include "support/recurrence_decoder.h"
#include "support/writer_harness.h"

namespace caltest {

using olmtest::msg::Bytes;
using olmtest::msg::Msg;

struct Converted {
    olmtest::WriterRun run;
    Bytes bytes;
    Msg msg;
};

// Item `item` of a member holding <root>items</root>, converted through the writer table.
Converted ConvertItems(const std::string& root, const std::vector<std::string>& items, uint32_t item = 1);
// One <appointment> / <task> whose children are given as XML.
Converted ConvertEvent(const std::string& children);
Converted ConvertTask(const std::string& children);

// <name xml:space="preserve">text</name>
std::string Text(const std::string& name, const std::string& text);
// <name xml:space="preserve">inner XML</name>
std::string Elem(const std::string& name, const std::string& inner);
// An OPFRecurrencePatternDaysOfWeek list with the named days set to 1 and the others to 0, in
// the archive's order (alphabetical, all ten elements).
std::string Days(const std::vector<std::string>& set);

// The recurrence blob of a converted event or task; empty when the message has none.
Bytes EventRecurrence(const Msg& msg);
Bytes TaskRecurrence(const Msg& msg);

// One recurrence element read directly, as a writer does in its End.
struct PatternRun {
    bool threw = false;
    int32_t code = 0;
    bool hasRange = false;
    Bytes blob;
    olmtest::DecodedRecurrence decoded;
};
PatternRun ReadPattern(const std::string& recurrenceChildren, const std::string& eventStart,
                       const std::string& eventEnd, int32_t offsetMinutes);

std::string Hex(const Bytes& bytes);  // upper-case, no separators

// A SYSTEMTIME of a time-zone structure at byte `at`: year, month, day of week, day, hour.
std::vector<uint16_t> SystemTime(const Bytes& bytes, size_t at);
// PidLidTimeZoneStruct of the real export's zone, read by offset as a client reads it: bias 420,
// daylight bias -60, standard time from the first Sunday of November, daylight time from the
// second Sunday of March, both at 2:00.
void ExpectMountainZoneStruct(const Bytes& bytes);

}  // namespace caltest
