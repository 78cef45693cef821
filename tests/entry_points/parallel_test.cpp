// Entry point tests: documents on several threads share the module and nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "entry_points/module_fixture.h"
#include "host/document.h"
#include "host/file_objects.h"
#include "host/recording_sink.h"
#include "support/olm_builder.h"

namespace {

class ParallelTest : public ModuleTest {};

TEST_F(ParallelTest, DocumentsOnSeveralThreads) {
    const std::string path = olmtest::OlmBuilder()
                                 .folder("Local/")
                                 .file("Local/Notes/Notes.xml", olmtest::itemsFile("notes", {}))
                                 .writeTemp("parallel");
    constexpr int kThreads = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                olmhost::RecordingSink sink;
                olmhost::Document doc(module(), sink);
                olmhost::DocumentFile file(path);  // each document opens the archive itself
                if (doc.open(file.object()) != OLM_OPEN_OK || doc.section() != 0) ++failures;
                doc.read();
                doc.close();
                if (sink.calls().empty() || sink.calls()[1].text != "Email Archive Section") ++failures;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::filesystem::remove(path);
}

}  // namespace
