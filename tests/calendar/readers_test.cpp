// Calendar and task messages of generated archives and of the real export, read back by an
// independent .msg reader and by our recurrence decoder.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "calendar_fixture.h"
#include "host/archive.h"
#include "host/file_objects.h"
#include "olm/xml_reader.h"
#include "olmgen/generator.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "support/shell.h"

namespace caltest {
namespace {

namespace g = olmtest::msg::guid;

const char* const kAppointmentSet = "00062002-0000-0000-c000-000000000046";
const char* const kTaskSet = "00062003-0000-0000-c000-000000000046";

// Whether the independent reader is installed; in CI its absence is a failure.
bool ReaderAvailable() {
    int status = 0;
    olmtest::run("command -v node >/dev/null && test -d " +
                     olmtest::quote(std::string(OLM_READERS_DIR) + "/node_modules/@kenjiuno/msgreader"),
                 &status);
    if (status == 0) return true;
    if (olmtest::inCi()) ADD_FAILURE() << "@kenjiuno/msgreader is not installed (scripts/install-deps.sh)";
    return false;
}

using Seen = std::map<std::string, std::string>;

// What the independent reader sees in each file, as flattened "key=value" lines (one node
// process for all the files: starting it dominates the cost).
std::map<std::string, Seen> ReadWithMsgReader(const std::vector<std::string>& files) {
    std::string command = "node " + olmtest::quote(std::string(OLM_READERS_DIR) + "/flatten.js");
    for (const std::string& f : files) command += " " + olmtest::quote(f);
    int status = 0;
    const std::string out = olmtest::run(command, &status);
    EXPECT_EQ(status, 0);
    std::map<std::string, Seen> all;
    Seen* current = nullptr;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("== ", 0) == 0) {
            current = &all[line.substr(3)];
            continue;
        }
        const size_t eq = line.find('=');
        if (current != nullptr && eq != std::string::npos) (*current)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(all.size(), files.size());
    return all;
}

std::string Lid8(uint32_t lid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", lid);
    return buf;
}

struct FileItem {
    uint32_t number = 0;
    std::string file;
    olmtest::WriterRun run;
    Msg msg;
};

// Converts every item of one member to a .msg file in the temporary folder.
class ConvertedMember {
public:
    ConvertedMember(const std::string& olmPath, const std::string& member) {
        std::string error;
        archive_ = olmhost::Archive::open(olmPath, &error);
        if (!archive_) {
            ADD_FAILURE() << error;
            return;
        }
        const std::optional<uint64_t> entry = archive_->find(member);
        if (!entry) {
            ADD_FAILURE() << "no member " << member;
            return;
        }
        OlmArchiveObject* view = olmhost::NewArchiveView(archive_, std::make_shared<olmhost::ErrorLog>());
        uint32_t count = 0;
        {
            OLMXmlReader reader(view, *entry);
            OLMXmlTag root;
            reader.ReadNextTag(root);
            vesk::WString text;
            root.GetAttribute("elementCount", text);
            count = static_cast<uint32_t>(text.toLong(0, nullptr, 10));
        }
        for (uint32_t n = 1; n <= count; ++n) {
            FileItem item;
            item.number = n;
            item.file = olmtest::tempPath("calendar-" + std::to_string(n), ".msg");
            {
                olmtest::DiskOutput out(item.file);
                item.run = olmtest::RunItemWriter(view, *entry, n, out.object());
                EXPECT_TRUE(out.finish());
            }
            item.msg = Msg::parseFile(item.file);
            items_.push_back(std::move(item));
        }
        view->base.close(&view->base);
    }
    ~ConvertedMember() {
        for (const FileItem& item : items_) std::filesystem::remove(item.file);
    }
    ConvertedMember(const ConvertedMember&) = delete;
    ConvertedMember& operator=(const ConvertedMember&) = delete;

    const std::vector<FileItem>& items() const { return items_; }
    std::vector<std::string> files() const {
        std::vector<std::string> f;
        for (const FileItem& item : items_) f.push_back(item.file);
        return f;
    }

private:
    std::shared_ptr<olmhost::Archive> archive_;
    std::vector<FileItem> items_;
};

// The independent reader opens the file, sees its class and every named property our decoder
// finds, and the recipients.
void ExpectReaderAgrees(const FileItem& item, const Seen& seen, const char* messageClass) {
    SCOPED_TRACE(item.file);
    ASSERT_EQ(seen.count("error"), 0u) << seen.at("error");
    EXPECT_EQ(seen.count("fields.messageClass") ? seen.at("fields.messageClass") : "", messageClass);
    for (const olmtest::msg::NamedEntry& e : item.msg.nameEntries) {
        if (e.isString || item.msg.namedTag(e.guid, e.lid) == 0) continue;
        const char* set = e.guid == g::PSETID_Appointment ? kAppointmentSet : e.guid == g::PSETID_Task ? kTaskSet : nullptr;
        if (set == nullptr) continue;
        const std::string key = std::string("named.") + set + "." + Lid8(e.lid);
        const auto it = seen.lower_bound(key);
        EXPECT_TRUE(it != seen.end() && it->first.compare(0, key.size(), key) == 0) << "reader misses " << key;
    }
    for (size_t i = 0; i < item.msg.recipients.size(); ++i) {
        const std::string key = "recipients." + std::to_string(i) + ".email";
        EXPECT_EQ(seen.count(key) ? seen.at(key) : "", item.msg.recipients[i].prop(0x3003001F).str()) << key;
    }
}

// The reader's own decoding of PidLidAppointmentRecur matches ours.
void ExpectReaderDecodesRecurrence(const Seen& seen, const olmtest::DecodedRecurrence& r) {
    const std::string base = std::string("named.") + kAppointmentSet + ".00008216.";
    const std::pair<const char*, int64_t> fields[] = {
        {"recurrencePattern.recurFrequency", r.frequency}, {"recurrencePattern.patternType", r.patternType},
        {"recurrencePattern.firstDateTime", r.firstDateTime}, {"recurrencePattern.period", r.period},
        {"recurrencePattern.endType", r.endType},           {"recurrencePattern.occurrenceCount", r.occurrenceCount},
        {"recurrencePattern.startDate", r.startDate},       {"recurrencePattern.endDate", r.endDate},
        {"startTimeOffset", r.startTimeOffset},             {"endTimeOffset", r.endTimeOffset},
    };
    for (const auto& [name, value] : fields) {
        const std::string key = base + name;
        ASSERT_TRUE(seen.count(key)) << "reader misses " << key;
        // The reader takes every field as unsigned.
        EXPECT_EQ(seen.at(key), std::to_string(static_cast<uint32_t>(value))) << key;
    }
}

// The reader does not decode PidLidTaskRecurrence; it must hand back the blob's bytes.
void ExpectReaderSeesTaskBlob(const Seen& seen, const Bytes& blob) {
    const std::string key = std::string("named.") + kTaskSet + ".00008116.hex";
    ASSERT_TRUE(seen.count(key)) << "reader misses " << key;
    std::string hex = Hex(blob);
    for (char& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(seen.at(key), hex);
}

TEST(CalendarReaders, GeneratedArchive) {
    olmgen::Options options;
    options.seed = 11;
    options.emails = 0;
    options.contacts = 0;
    options.notes = 0;
    options.groups = 0;
    options.events = 60;
    options.tasks = 40;
    const std::string path = olmtest::tempPath("calendar-readers", ".olm");
    olmgen::generateFile(options, path);
    const bool reader = ReaderAvailable();

    size_t recurring = 0;
    for (const auto& [member, cls] : {std::pair{"Local/Calendar/Calendar.xml", "IPM.Appointment"},
                                      std::pair{"Local/Tasks/Tasks.xml", "IPM.Task"}}) {
        SCOPED_TRACE(member);
        const ConvertedMember converted(path, member);
        EXPECT_EQ(converted.items().size(), std::string(cls) == "IPM.Task" ? options.tasks : options.events);
        const std::map<std::string, Seen> seen = reader ? ReadWithMsgReader(converted.files()) : std::map<std::string, Seen>{};
        for (const FileItem& item : converted.items()) {
            ASSERT_FALSE(item.run.failed) << item.number << ": " << item.run.errorCode << " " << item.run.error;
            ASSERT_TRUE(item.msg.ok()) << item.msg.problemText();
            const bool task = std::string(cls) == "IPM.Task";
            const Bytes blob = task ? TaskRecurrence(item.msg) : EventRecurrence(item.msg);
            olmtest::DecodedRecurrence r;
            if (!blob.empty()) {
                ++recurring;
                r = olmtest::DecodeRecurrence(blob);
                EXPECT_TRUE(r.ok()) << item.number << ": " << r.problemText();
            }
            if (!reader) continue;
            const Seen& s = seen.at(item.file);
            ExpectReaderAgrees(item, s, cls);
            if (!blob.empty() && !task) ExpectReaderDecodesRecurrence(s, r);
            if (!blob.empty() && task) ExpectReaderSeesTaskBlob(s, blob);
        }
    }
    EXPECT_GT(recurring, 5u);
    std::filesystem::remove(path);
}

uint32_t Minutes(int y, int mo, int d, int h, int mi) { return olmtest::MinutesSince1601Utc(y, mo, d, h, mi); }

// The example export: what each recurrence element says, and the blob that must come of it.
// Its events name their zone only as the start zone, "(UTC-07:00) Mountain Time", so the offset is
// -420; the ranges begin at 06:00 UTC (local midnight in summer time), which the hour correction
// turns into -360: StartDate is the local midnight and EndDate lies six hours before the UTC
// instant. Tasks have no zone: their range start (06:00 UTC) gives the offset -360 that makes it
// the local midnight, so their ranges end on the local day the archive counts to.
struct RealRecurrence {
    uint32_t item;
    uint16_t frequency;
    uint16_t patternType;
    uint32_t period;
    uint32_t specific;  // day mask (weekly) or day of month (absolute)
    uint32_t firstDateTime;
    uint32_t occurrences;
    uint32_t startDate;
    uint32_t endDate;
    int32_t startOffset;
    int32_t endOffset;
};

void ExpectRealRecurrence(const RealRecurrence& want, const Bytes& blob) {
    ASSERT_FALSE(blob.empty());
    const olmtest::DecodedRecurrence r = olmtest::DecodeRecurrence(blob);
    EXPECT_TRUE(r.ok()) << r.problemText();
    EXPECT_EQ(r.frequency, want.frequency);
    EXPECT_EQ(r.patternType, want.patternType);
    EXPECT_EQ(r.period, want.period);
    EXPECT_EQ(r.patternType == 2 ? r.dayOfMonth : r.dayMask, want.specific);
    EXPECT_EQ(r.endType, 0x2021u);  // OPFRecurrenceHasEndDate 1 before OPFRecurrenceIsNoEnd 0
    EXPECT_EQ(r.occurrenceCount, want.occurrences);
    EXPECT_EQ(r.startDate, want.startDate);
    EXPECT_EQ(r.endDate, want.endDate);
    EXPECT_EQ(r.startTimeOffset, want.startOffset);
    EXPECT_EQ(r.endTimeOffset, want.endOffset);
    if (r.frequency == 0x200A) {
        EXPECT_EQ(r.firstDateTime, r.startDate % r.period);
    } else {
        // Weekly: the start less one day per weekday before the first day of the mask, modulo
        // the weeks; monthly and yearly: the minutes to the month's first day in 1601.
        EXPECT_EQ(r.firstDateTime, want.firstDateTime);
    }
}

TEST(CalendarReaders, RealExport) {
    const std::string path = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    const bool reader = ReaderAvailable();

    const RealRecurrence events[] = {
        // Weekly Recurring meeting: mondays, 27 times, 17:30-18:00 UTC.
        {2, 0x200B, 1, 1, 0x02, 8640, 27, Minutes(2018, 6, 18, 0, 0), Minutes(2018, 12, 18, 1, 0), 690, 720},
        // Daily recurring meeting: every day, 184 times, 18:00-18:30 UTC.
        {5, 0x200A, 0, 1440, 0, 0, 184, Minutes(2018, 6, 19, 0, 0), Minutes(2018, 12, 19, 13, 0), 720, 750},
        // Monthly recurring: the 19th, 6 times.
        {6, 0x200C, 2, 1, 19, 0, 6, Minutes(2018, 7, 19, 0, 0), Minutes(2018, 12, 19, 12, 30), 690, 720},
        // Yearly recurrence: July 17th, once; first date-time = minutes to 1601-07-01.
        {7, 0x200D, 2, 12, 17, 181 * 1440, 1, Minutes(2018, 7, 17, 0, 0), Minutes(2019, 1, 17, 12, 0), 660, 690},
    };
    {
        const ConvertedMember converted(path, "Local/Calendar/Calendar.xml");
        ASSERT_EQ(converted.items().size(), 8u);
        const std::map<std::string, Seen> seen = reader ? ReadWithMsgReader(converted.files()) : std::map<std::string, Seen>{};
        size_t recurring = 0;
        for (const FileItem& item : converted.items()) {
            SCOPED_TRACE(item.number);
            ASSERT_FALSE(item.run.failed) << item.run.errorCode << " " << item.run.error;
            ASSERT_TRUE(item.msg.ok()) << item.msg.problemText();
            const Bytes blob = EventRecurrence(item.msg);
            recurring += blob.empty() ? 0 : 1;
            // Every event carries its zone's definition; a series also its PidLidTimeZoneStruct,
            // which msgreader shows as written.
            EXPECT_NE(item.msg.namedTag(g::PSETID_Appointment, 0x825E), 0u);
            if (!blob.empty()) {
                ExpectMountainZoneStruct(item.msg.named(g::PSETID_Appointment, 0x8233).stream);
                if (reader) {
                    // msgreader decodes both structures itself.
                    const Seen& shown = seen.at(item.file);
                    const std::string zone = std::string("named.") + kAppointmentSet + ".00008233.";
                    const std::string recur = std::string("named.") + kAppointmentSet + ".00008260.";
                    for (const std::string& base : {zone, recur + "rules.0."}) {
                        SCOPED_TRACE(base);
                        const std::pair<const char*, const char*> fields[] = {
                            {"bias", "420"}, {"standardBias", "0"}, {"daylightBias", "-60"},
                            {"standardDate.month", "11"}, {"standardDate.dayOfWeek", "0"}, {"standardDate.day", "1"},
                            {"standardDate.hour", "2"}, {"daylightDate.month", "3"}, {"daylightDate.dayOfWeek", "0"},
                            {"daylightDate.day", "2"}, {"daylightDate.hour", "2"}};
                        for (const auto& [field, value] : fields) {
                            const auto it = shown.find(base + field);
                            ASSERT_NE(it, shown.end()) << base + field;
                            EXPECT_EQ(it->second, value) << base + field;
                        }
                    }
                    EXPECT_EQ(shown.at(recur + "keyName"), "Mountain Time (US & Canada)");
                    EXPECT_EQ(shown.at(recur + "rules.0.flags"), "3");
                }
            }
            for (const RealRecurrence& want : events) {
                if (want.item != item.number) continue;
                ExpectRealRecurrence(want, blob);
                if (reader) ExpectReaderDecodesRecurrence(seen.at(item.file), olmtest::DecodeRecurrence(blob));
            }
            if (reader) ExpectReaderAgrees(item, seen.at(item.file), "IPM.Appointment");
        }
        EXPECT_EQ(recurring, 4u);
        const Msg& first = converted.items()[0].msg;
        EXPECT_EQ(first.prop(0x0037001F).str(), "This is a calendar entry");
        EXPECT_EQ(first.named(g::PSETID_Appointment, 0x8208).str(), "Over there");
        EXPECT_EQ(first.named(g::PSETID_Common, 0x8501).i32(), 15);
        EXPECT_EQ(converted.items()[2].msg.named(g::PSETID_Appointment, 0x8215).low(), 1u);  // all day
        EXPECT_EQ(converted.items()[7].msg.prop(0x00360003).i32(), 2);                       // private
    }

    const RealRecurrence tasks[] = {
        // Weekly on wednesdays, no start date: the range start stands in. The export writes its
        // elements in name order, so the due date (the range start) is the last end date read and
        // the completion (2018-06-21T03:17:02) before it does not count.
        {3, 0x200B, 1, 1, 0x08, 8640, 27, Minutes(2018, 6, 20, 0, 0), Minutes(2018, 12, 20, 22, 17), 0, 0},
        // Wednesdays and fridays, due at the range start.
        {4, 0x200B, 1, 1, 0x28, 8640, 53, Minutes(2018, 6, 20, 0, 0), Minutes(2018, 12, 20, 22, 17), 0, 0},
    };
    const ConvertedMember converted(path, "Local/Tasks/Tasks.xml");
    ASSERT_EQ(converted.items().size(), 5u);
    const std::map<std::string, Seen> seen = reader ? ReadWithMsgReader(converted.files()) : std::map<std::string, Seen>{};
    size_t recurring = 0;
    for (const FileItem& item : converted.items()) {
        SCOPED_TRACE(item.number);
        ASSERT_FALSE(item.run.failed) << item.run.errorCode << " " << item.run.error;
        ASSERT_TRUE(item.msg.ok()) << item.msg.problemText();
        const Bytes blob = TaskRecurrence(item.msg);
        recurring += blob.empty() ? 0 : 1;
        for (const RealRecurrence& want : tasks) {
            if (want.item != item.number) continue;
            ExpectRealRecurrence(want, blob);
            if (reader) ExpectReaderSeesTaskBlob(seen.at(item.file), blob);
        }
        if (reader) ExpectReaderAgrees(item, seen.at(item.file), "IPM.Task");
    }
    EXPECT_EQ(recurring, 2u);
    const Msg& completed = converted.items()[2].msg;
    EXPECT_EQ(completed.named(g::PSETID_Task, 0x8101).i32(), 2);
    EXPECT_EQ(completed.named(g::PSETID_Task, 0x811C).low(), 1u);
}

}  // namespace
}  // namespace caltest
