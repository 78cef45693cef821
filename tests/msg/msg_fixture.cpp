// Tests: a message compound file in memory, and a tiny writer driven over XML built in the test.
#include "msg_fixture.h"

#include <cstring>
#include <memory>

#include "halbase/exception.h"
#include "msg/dates.h"

namespace msgtest {

namespace {

// Sorted by name, as the reader requires.
const OLMTagMapEntry kTestMap[] = {
    {TestWriter::kBody, "body"},
    {TestWriter::kCategories, "cats"},
    {TestWriter::kFlags, "flags"},
    {TestWriter::kItem, "item"},
    {TestWriter::kReminder, "reminder"},
    {TestWriter::kRich, "rich"},
    {TestWriter::kSent, "sent"},
    {TestWriter::kSubject, "subject"},
};

}  // namespace

RootFile::RootFile(olmtest::OutputOptions options) : out_(options) {
    IORootDesc desc;
    // Zeroes the fields that are not set below, so that IOCreate does not read indeterminate
    // values.
    std::memset(&desc, 0, sizeof desc);
    desc.file = out_.object();
    desc.target = IO_ROOT_ON_FILE_OBJECT;
    // On failure root_ is null, which the destructor and finish both check before closing.
    if (IOCreate(&root_, IO_KIND_ROOT, &desc, IO_FLAGS_STORAGE) != IO_OK) root_ = nullptr;
}

RootFile::~RootFile() {
    // Runs only when finish was not called, since finish clears root_; the root is therefore
    // closed once.
    if (root_ != nullptr) root_->close(root_);
}

olmtest::msg::Msg RootFile::finish(int32_t* closeResult) {
    // This value is reported when there is no root to close, either because creation failed or
    // because finish already ran.
    int32_t result = IO_E_ARGUMENT;
    if (root_ != nullptr) result = root_->close(root_);
    root_ = nullptr;
    if (closeResult != nullptr) *closeResult = result;
    // The bytes are taken after the close, so that anything written while closing is part of what
    // is decoded.
    return olmtest::msg::Msg::parse(out_.bytes());
}

TestWriter::TestWriter(const ExtractionRequest* request, uint32_t expected)
    : OLMMsgWriter(request), expected_(expected) {}

int32_t TestWriter::Begin(OLMXmlReader& reader) {
    // The map must be in place before the base Begin reads on to the item, because tags are
    // recognised by the ids it assigns.
    if (reader.AddTagMap(kTestMap, static_cast<uint32_t>(std::size(kTestMap))) != 0) throw vesk::Exception(-2);
    const int32_t result = OLMMsgWriter::Begin(reader);
    // A failed Begin returns before any class property is queued.
    if (result != 0) return result;
    SetMessageClass("IPM.Test");
    expectedTagCount_ = expected_;
    return 0;
}

bool TestWriter::HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (static_cast<uint32_t>(tag.TagId())) {
        case kCategories:
            HandleCategories(reader, tag.TagId());
            return true;
        case kReminder: {
            const std::optional<uint64_t> value = ReadContentAsFileTime(reader);
            // Leaves before GetNamedPropertyTag, so a bad date uses up no id and the next named
            // property still gets the next free one.
            if (!value) return false;
            AddProperty64(GetNamedPropertyTag(kReminder), *value);
            return true;
        }
        default:
            return OLMMsgWriter::HandleItemTag(tag, reader);
    }
}

WriterRun Drive(const std::string& itemXml, const DriveOptions& options) {
    WriterRun run;
    // Shared so that the output can outlive this function inside the result.
    auto output = std::make_shared<olmtest::MemoryOutput>(options.output);
    olmtest::MemoryArchive archive;
    archive.add("Local/Test/items.xml", "<emails>" + itemXml + "</emails>");
    ExtractionRequest request{};
    request.output = options.nullOutput ? nullptr : output->object();
    {
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag root;
        reader.ReadNextTag(root);
        auto writer = std::make_unique<TestWriter>(&request, options.expected);
        writer->setRecipients(options.recipients);
        if (options.version4) writer->UseVersion4();
        run.stage = "begin";
        try {
            // A nonzero result does not stop the drive; the next Step shows how the writer behaves
            // after a failed Begin.
            run.begin = writer->Begin(reader);
            run.stage = "step";
            uint16_t progress = 0;
            // If the step limit is reached, End is still called without a 100 having been seen.
            while (progress != kStepComplete && run.progress.size() < options.maxSteps) {
                progress = writer->Step(reader);
                run.progress.push_back(progress);
            }
            run.stage = "end";
            run.end = writer->End(reader);
            run.stage.clear();
        } catch (const vesk::Exception& e) {
            run.threw = true;
            run.code = e.code();
        }
        // Destroys the writer while the reader still exists and before the bytes are parsed, also
        // after an exception.
        writer.reset();
    }
    run.msg = olmtest::msg::Msg::parse(output->bytes());
    run.output = std::move(output);
    return run;
}

}  // namespace msgtest
