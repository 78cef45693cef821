// Tests: a message compound file in memory, and a tiny writer driven over XML built in the test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mervio/storage/io.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/msg_reader.h"
#include "support/output_files.h"

namespace msgtest {

// A root storage on a memory output; finish() closes it and decodes the file.
class RootFile {
public:
    explicit RootFile(olmtest::OutputOptions options = {});
    ~RootFile();
    RootFile(const RootFile&) = delete;
    RootFile& operator=(const RootFile&) = delete;

    IOObject* root() const { return root_; }
    olmtest::MemoryOutput& output() { return out_; }
    // Closes the root (returns its result through closeResult) and decodes what was written.
    olmtest::msg::Msg finish(int32_t* closeResult = nullptr);

private:
    olmtest::MemoryOutput out_;
    IOObject* root_ = nullptr;
};

// A writer with a small tag map, the shape of the real item writers:
//   <item>               id 0, the item element
//   <cats>               id 1, the category list (HandleCategories)
//   <reminder>           0x85020040, PidLidReminderTime (named, translated here)
//   <subject>, <body>    0x0037001F, 0x1000001F: strings written by HandleCommonTag
//   <flags>              0x0E070003, an integer written by HandleCommonTag
//   <sent>               0x00390040, a date written by HandleCommonTag
//   <rich>               0x0E1F000B, a boolean no handler takes
class TestWriter : public OLMMsgWriter {
public:
    static constexpr uint32_t kItem = 0;
    static constexpr uint32_t kBody = 0x1000001F;
    static constexpr uint32_t kCategories = 1;
    static constexpr uint32_t kReminder = 0x85020040;
    static constexpr uint32_t kSubject = 0x0037001F;
    static constexpr uint32_t kFlags = 0x0E070003;
    static constexpr uint32_t kSent = 0x00390040;
    static constexpr uint32_t kRich = 0x0E1F000B;

    explicit TestWriter(const ExtractionRequest* request, uint32_t expected = 7);
    int32_t Begin(OLMXmlReader& reader) override;
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override;

    uint32_t recipients() const { return recipientCount_; }
    void setRecipients(uint32_t n) { recipientCount_ = n; }

private:
    uint32_t expected_;
};

// What one drive of a writer gave.
struct WriterRun {
    int32_t begin = 0;
    std::vector<uint16_t> progress;
    uint16_t end = 0;
    bool threw = false;
    int32_t code = 0;           // the vesk::Exception code when threw
    std::string stage;          // "begin", "step", "end" where it threw
    olmtest::msg::Msg msg;
    std::shared_ptr<olmtest::MemoryOutput> output;
};

struct DriveOptions {
    olmtest::OutputOptions output{};
    bool nullOutput = false;    // a request without an output file object
    uint32_t expected = 7;
    uint32_t recipients = 0;
    bool version4 = false;      // the 4096-byte-sector layout (UseVersion4)
    size_t maxSteps = 100000;   // a guard: a sound writer ends long before
};

// Wraps items in <emails>...</emails>, opens a reader on it, reads the root, and drives a
// TestWriter as the extraction driver does: Begin, Step until 100, End, destroy.
WriterRun Drive(const std::string& itemXml, const DriveOptions& options = {});

}  // namespace msgtest
