// Naming benchmark: N items of one title in one folder against N distinct titles, by the naming
// rule in-process (and by the rule it replaced, which counted up from " (2)" for every copy), and
// the archives run.sh converts with the command.
//   bench_names [N]                 the in-process figures
//   bench_names --archives DIR [N]  writes DIR/same.olm and DIR/distinct.olm, N e-mails each
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/output_names.h"
#include "olmgen/xml_text.h"
#include "olmgen/zip_writer.h"

namespace {

// Both sets end in ".msg", the four characters that Before cuts off again. With same set, the n
// titles are equal; otherwise each carries its index, as in "Weekly report 7.msg", so no two
// collide.
std::vector<std::string> Titles(size_t n, bool same) {
    std::vector<std::string> titles;
    for (size_t i = 0; i < n; ++i) titles.push_back((same ? std::string("Weekly report") : "Weekly report " + std::to_string(i)) + ".msg");
    return titles;
}

// The rule before: one set per folder, each copy counted up from " (2)".
double Before(const std::vector<std::string> &titles) {
    // A copy starts its search from the plain name each time, so the k-th equal title needs k
    // lookups: the third finds "Weekly report.msg" and " (2)" taken and gets " (3)". For 30000
    // equal titles that adds up to about 450 million lookups, against one per title when they are
    // distinct.
    const auto start = std::chrono::steady_clock::now();
    std::set<std::string> names;
    for (const std::string &title : titles) {
        const std::string stem = title.substr(0, title.size() - 4), extension = ".msg";
        std::string candidate = stem + extension;
        for (unsigned n = 2; names.count(candidate) != 0; ++n) candidate = stem + " (" + std::to_string(n) + ")" + extension;
        names.insert(candidate);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double After(const std::vector<std::string> &titles) {
    const auto start = std::chrono::steady_clock::now();
    // A new tree for each call keeps the names given out in one measurement from affecting the
    // next. Building it and the folder path falls inside the timed span.
    olmcli::OutputTree tree;
    const std::vector<std::string> folder = {"Local", "com.microsoft.__Messages", "Inbox"};
    for (const std::string &title : titles) tree.assign(folder, title);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two archives differ only in their subjects: member names and bodies carry the index in both,
// so equal titles first meet when the output is named. The sink is declared before the zip writer
// that uses it, and closed only after finish(), because a zip's central directory comes at its
// end.
void WriteArchive(const std::string &path, size_t n, bool same) {
    olmgen::FileSink sink(path);
    olmgen::ZipWriter zip(sink);
    zip.addFolder("Local/");
    zip.addFolder("Local/com.microsoft.__Messages/Inbox/");
    for (size_t i = 0; i < n; ++i) {
        char name[96];
        // The index is padded to six digits, as in message_000042.xml. Even a 20-digit index makes
        // 69 characters, which fits the buffer.
        std::snprintf(name, sizeof name, "Local/com.microsoft.__Messages/Inbox/message_%06zu.xml", i);
        const std::string subject = same ? "Weekly report" : "Weekly report " + std::to_string(i);
        const std::string email = olmgen::xml::element(
            "email", {}, olmgen::xml::textElement("OPFMessageCopySubject", subject) +
                             olmgen::xml::textElement("OPFMessageCopyBody", "body " + std::to_string(i)));
        zip.addFile(name, "<emails xml:space=\"preserve\" elementCount=\"1\">" + email + "</emails>");
    }
    zip.finish();
    sink.close();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "--archives") {
        const size_t n = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 30000;
        WriteArchive(std::string(argv[2]) + "/same.olm", n, true);
        WriteArchive(std::string(argv[2]) + "/distinct.olm", n, false);
        return 0;
    }
    const size_t n = argc >= 2 ? std::strtoul(argv[1], nullptr, 10) : 30000;
    // The titles are built before any clock starts, and both rules run over the same two vectors.
    const std::vector<std::string> same = Titles(n, true), distinct = Titles(n, false);
    const double beforeSame = Before(same), beforeDistinct = Before(distinct);
    const double afterSame = After(same), afterDistinct = After(distinct);
    std::printf("naming %zu titles in one folder (seconds)\n", n);
    std::printf("  before: same %.3f  distinct %.3f  same/distinct %.1fx\n", beforeSame, beforeDistinct,
                beforeSame / beforeDistinct);
    std::printf("  after:  same %.3f  distinct %.3f  same/distinct %.1fx\n", afterSame, afterDistinct,
                afterSame / afterDistinct);
    std::printf("  same titles, after against before: %.0fx faster\n", beforeSame / afterSame);
    return 0;
}
