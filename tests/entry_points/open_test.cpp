// Entry point tests: VwStreamOpen against the host's answers, VwStreamClose, and real archives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry_points/module_fixture.h"
#include "host/archive.h"
#include "host/document.h"
#include "host/file_objects.h"
#include "host/recording_sink.h"
#include "olmfilter/olmfilter.h"
#include "support/olm_builder.h"
#include "support/shell.h"

namespace {

// A scripted host document: answers kind 39 with a fixed result and flag bits, records what the
// module sent, and hands out an archive object whose closes are counted.
struct ScriptedDocument {
    OlmFileObject base{};
    int32_t answer = 0;
    uint32_t flags_to_set = 0;
    bool hand_out_null = false;

    // What the module sent.
    int calls = 0;
    void *handle_on_entry = nullptr;
    int32_t kind = 0, last_arg = 0;
    OlmArchiveOpenRequest request{};

    struct View {
        OlmArchiveObject abi{};
        ScriptedDocument *owner = nullptr;
    } view;
    int view_closes = 0;

    ScriptedDocument() {
        base.open = &Open;
        view.owner = this;
        view.abi.base.close = &CloseView;
    }

    static int32_t Open(void **handle, int32_t kind, void *request, int32_t last) {
        auto *self = reinterpret_cast<ScriptedDocument *>(*handle);
        ++self->calls;
        self->handle_on_entry = *handle;
        self->kind = kind;
        self->last_arg = last;
        auto *req = static_cast<OlmArchiveOpenRequest *>(request);
        self->request = *req;
        req->flags |= self->flags_to_set;
        if (self->answer == 0) *handle = self->hand_out_null ? nullptr : &self->view.abi;
        return self->answer;
    }
    static void CloseView(OlmFileObject *view) { ++reinterpret_cast<View *>(view)->owner->view_closes; }
};

class OpenTest : public ModuleTest {};

TEST_F(OpenTest, ResultFollowsTheHostsAnswer) {
    struct Row {
        const char *what;
        int32_t answer;
        uint32_t flags;
        bool null_view;
        int32_t result;
    };
    const Row rows[] = {
        {"opened", 0, 0, false, OLM_OPEN_OK},
        {"opened, flags set but ignored", 0, 3, false, OLM_OPEN_OK},
        {"failed", 1, 0, false, OLM_OPEN_FAILED},
        {"failed, negative answer", -5, 0, false, OLM_OPEN_FAILED},
        {"refused, bit 0", 1, 1, false, OLM_OPEN_REFUSED},
        {"refused, bit 1", 1, 2, false, OLM_OPEN_REFUSED},
        {"failed, only other bits", 1, 0xFFFFFFFCu, false, OLM_OPEN_FAILED},
        {"success without a view", 0, 0, true, OLM_OPEN_FAILED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedDocument host;
        host.answer = row.answer;
        host.flags_to_set = row.flags;
        host.hand_out_null = row.null_view;
        olmhost::RecordingSink sink;
        {
            olmhost::Document doc(module(), sink);
            OlmOpenInfo info{{11, 22, 33, 0xCAFEF00D}};
            EXPECT_EQ(doc.open(&host.base, 0xBEEF, &info), row.result);
            ASSERT_EQ(host.calls, 1);
            EXPECT_EQ(host.handle_on_entry, &host.base);  // the document object stands in the field
            EXPECT_EQ(host.kind, OLM_OPEN_ARCHIVE);
            EXPECT_EQ(host.last_arg, OLM_OPEN_LAST_ARG);
            EXPECT_EQ(host.request.open_value, 0xBEEF);
            EXPECT_EQ(host.request.zero, 0);
            EXPECT_EQ(host.request.info_word, 0xCAFEF00Du);
            EXPECT_EQ(host.request.flags, 0u);
            // Closing the document closes the view only when it was opened.
            module().streamClose()(nullptr, doc.state());
            EXPECT_EQ(host.view_closes, row.result == OLM_OPEN_OK ? 1 : 0);
            // A second close finds nothing left to close.
            module().streamClose()(nullptr, doc.state());
            EXPECT_EQ(host.view_closes, row.result == OLM_OPEN_OK ? 1 : 0);
        }
        EXPECT_TRUE(sink.calls().empty());
    }
}

TEST_F(OpenTest, WithoutOpenInformationTheWordIsZero) {
    ScriptedDocument host;
    olmhost::RecordingSink sink;
    olmhost::Document doc(module(), sink);
    EXPECT_EQ(doc.open(&host.base, 7, nullptr), OLM_OPEN_OK);
    EXPECT_EQ(host.request.info_word, 0u);
    doc.close();
    EXPECT_EQ(host.view_closes, 1);
}

TEST_F(OpenTest, OpeningAgainClosesTheDocumentStillOpen) {
    ScriptedDocument first, second;
    olmhost::RecordingSink sink;
    olmhost::Document doc(module(), sink);
    ASSERT_EQ(module().streamOpen()(&first.base, 0, 0, nullptr, doc.state()), OLM_OPEN_OK);
    ASSERT_EQ(module().streamOpen()(&second.base, 0, 0, nullptr, doc.state()), OLM_OPEN_OK);
    EXPECT_EQ(first.view_closes, 1);
    EXPECT_EQ(second.view_closes, 0);
    module().streamClose()(nullptr, doc.state());
    EXPECT_EQ(first.view_closes, 1);
    EXPECT_EQ(second.view_closes, 1);
}

// ---- real archives -------------------------------------------------------------------------------

std::string Example() { return std::string(OLM_SHARED_DIR) + "/fixtures/outlook_example.olm"; }

std::vector<std::string> UnzipNames(const std::string &path) {
    int status = 0;
    std::istringstream lines(olmtest::run("unzip -Z1 " + olmtest::quote(path), &status));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

TEST_F(OpenTest, ExampleExportOpensWithFiftyThreeEntriesInDirectoryOrder) {
    if (!std::filesystem::exists(Example())) GTEST_SKIP() << "no " << Example();
    std::string error;
    auto archive = olmhost::Archive::open(Example(), &error);
    ASSERT_NE(archive, nullptr) << error;
    OlmArchiveObject *view = olmhost::NewArchiveView(archive, nullptr);
    ASSERT_EQ(view->entry_count, 53u);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < view->entry_count; ++i) {
        const OlmDirRecord &r = view->records[i];
        ASSERT_LT(uint64_t{r.name_offset} + r.name_length, view->name_block_size);
        EXPECT_EQ(view->name_block[r.name_offset + r.name_length], '\0');
        names.emplace_back(view->name_block + r.name_offset, r.name_length);
    }
    view->base.close(&view->base);
    const std::vector<std::string> unzip = UnzipNames(Example());
    if (unzip.empty()) GTEST_SKIP() << "unzip not available";
    EXPECT_EQ(names, unzip);
    // The repeated folder entry of real exports stays repeated.
    EXPECT_GT(std::count(names.begin(), names.end(), "Accounts/"), 1);

    // And the module takes it: open, section, close.
    olmhost::RecordingSink sink;
    olmhost::Document doc(module(), sink);
    olmhost::DocumentFile file(Example());
    ASSERT_EQ(doc.open(file.object()), OLM_OPEN_OK) << file.log()->last();
    EXPECT_EQ(doc.section(), 0);
    doc.close();
    EXPECT_TRUE(file.log()->lines().empty());
}

TEST_F(OpenTest, BadFilesFailCleanlyWithOneLineNamingTheFile) {
    const std::string dir = std::filesystem::temp_directory_path() / ("olm-open-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string &name, const std::string &bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string good = olmtest::OlmBuilder().file("a.xml", "<emails/>").build();
    struct Row {
        std::string path;
        int32_t result;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {dir + "/missing.olm", OLM_OPEN_FAILED, "cannot open: No such file or directory"},
        {dir, OLM_OPEN_FAILED, "is a directory"},
        {write("empty.olm", ""), OLM_OPEN_REFUSED, "not a zip archive"},
        {write("text.olm", "this is not a zip archive at all\n"), OLM_OPEN_REFUSED, "not a zip archive"},
        {write("headless.olm", good.substr(good.size() / 2)), OLM_OPEN_REFUSED, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        olmhost::RecordingSink sink;
        olmhost::Document doc(module(), sink);
        olmhost::DocumentFile file(row.path);
        EXPECT_EQ(doc.open(file.object()), row.result);
        EXPECT_FALSE(doc.isOpen());
        const std::vector<std::string> lines = file.log()->lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(row.path + ": ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[0].find('\n'), std::string::npos);
        if (!row.reason.empty()) {
            EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
        }
    }

    // A zip cut short keeps its local headers: the host rebuilds the entries and the module
    // takes the archive.
    olmhost::RecordingSink sink;
    olmhost::Document doc(module(), sink);
    olmhost::DocumentFile file(write("truncated.olm", good.substr(0, good.size() - 10)));
    EXPECT_EQ(doc.open(file.object()), OLM_OPEN_OK) << file.log()->last();
    doc.close();
    std::filesystem::remove_all(dir);
}

}  // namespace
