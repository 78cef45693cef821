// Extraction tests: running the olmfilter command, and snapshots of the trees it writes.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/olm_builder.h"
#include "support/shell.h"

namespace extracttest {

namespace fs = std::filesystem;

struct Result {
    int code = -1;
    std::string out, err;
    size_t errLines() const {
        size_t n = 0;
        for (char c : err) n += c == '\n';
        return n;
    }
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using olmtest::quote;

// Runs "olmfilter ARGS..." with the built module; prefix goes before the command in the shell
// (a ulimit, an environment word, a privilege drop).
inline Result Olmfilter(const std::vector<std::string>& args, const std::string& prefix = "") {
    const std::string out = olmtest::tempPath("extract", ".out"), err = olmtest::tempPath("extract", ".err");
    std::string command = prefix + " env OLMFILTER_MODULE=" + quote(OLM_MODULE_PATH) + " " + quote(OLM_CLI_PATH);
    for (const std::string& arg : args) command += " " + quote(arg);
    command += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    const int status = std::system(("sh -c " + quote(command)).c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Runs "olmfilter extract ARGS...".
inline Result Extract(std::vector<std::string> args, const std::string& prefix = "") {
    args.insert(args.begin(), "extract");
    return Olmfilter(args, prefix);
}

// The name column of "olmfilter list" lines (node -> name).
inline std::map<uint64_t, std::string> ListedNames(const std::string& out) {
    std::map<uint64_t, std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
        names[std::stoull(line.substr(0, a))] = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    }
    return names;
}

// Every regular file under root (relative path -> bytes); folders as "path/" -> "".
inline std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) tree[rel + "/"] = "";
        else tree[rel] = ReadAll(entry.path().string());
    }
    return tree;
}

// A fresh folder for one test, removed at the end.
class TempDir {
public:
    TempDir() : path_(olmtest::tempPath("extract-dir", "")) { fs::create_directories(path_); }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An Inbox in the archive, and where its items are written (without the export's own level).
inline const std::string kMessages = "Local/com.microsoft.__Messages/Inbox/";
inline const std::string kInbox = "Local/Inbox/";

// An e-mail member with this subject and body.
inline std::string Email(const std::string& subject, const std::string& body = "hello") {
    return olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", subject) +
                              olmtest::textElem("OPFMessageCopyBody", body));
}

inline std::string Note(const std::string& title) {
    return olmtest::elem("note", olmtest::textElem("OPFNoteCopyTitle", title) +
                                     olmtest::textElem("OPFNoteCopyNonHTMLText", "text of " + title));
}

// An archive with e-mails in two folders (with repeated subjects across many members, so that
// collisions span shards), a notes file and a contacts file.
inline olmtest::OlmBuilder MixedArchive(int emails = 60) {
    olmtest::OlmBuilder b;
    b.folder("Local/");
    for (int i = 0; i < emails; ++i) {
        const std::string folder = i % 3 == 0 ? "Local/com.microsoft.__Messages/Sent/" : kMessages;
        char name[32];
        std::snprintf(name, sizeof name, "message_%05d.xml", i);
        b.file(folder + name, Email(i % 4 == 0 ? "Same subject" : "Subject " + std::to_string(i % 17), "body " + std::to_string(i)));
    }
    b.file("Local/Notes/Notes.xml", olmtest::itemsFile("notes", {Note("n1"), Note("n2"), Note("n1")}));
    b.file("Local/Address Book/Contacts.xml",
           olmtest::itemsFile("contacts", {olmtest::elem("contact", olmtest::textElem("OPFContactCopyDisplayName", "Ann")),
                                           olmtest::elem("contact", olmtest::textElem("OPFContactCopyDisplayName", "Bob"))}));
    b.file("Categories.xml", "<categories><category name=\"Red\"/></categories>");
    return b;
}

}  // namespace extracttest
