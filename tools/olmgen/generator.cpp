// Archive layout: the member order, folder entries and naming of real exports, with e-mails
// filling the archive up to the requested size.
#include "olmgen/generator.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "olmgen/items.h"
#include "olmgen/xml_text.h"

namespace olmgen {
namespace {

// Bytes that one member adds besides its data: local header with ZIP64 extra, and its central
// directory record with ZIP64 extra.
std::uint64_t entryOverhead(std::size_t nameLength) { return 30 + 20 + 46 + 28 + 2 * nameLength; }
// ZIP64 end record, its locator and the classic end record.
constexpr std::uint64_t kTrailer = 56 + 20 + 22;

// Writes one archive through one ZipWriter and is good for a single run(), since the counters and
// the set of seen folders are not reset. It keeps references to the options and the sink, which
// must outlive it.
class Layout {
public:
    Layout(const Options& options, ByteSink& sink)
        : options_(options), sink_(sink), zip_(sink) {
        seenFolders_.insert("Local/");  // real exports never list the top folder itself
    }

    // The static members go first because writeMail() subtracts their size from the target. The
    // totals are read only after finish(), so that bytes covers the whole archive.
    Summary run() {
        writeStatic();
        writeMail();
        zip_.finish();
        summary_.entries = zip_.entryCount();
        summary_.bytes = sink_.size();
        return summary_;
    }

private:
    Method xmlMethod() const { return options_.deflate ? Method::Deflated : Method::Stored; }

    void folder(const std::string& name) { zip_.addFolder(name); }

    // Items are made and written one at a time instead of being joined in memory. The count goes
    // into the root element before the items exist, so it must equal the number the loop makes.
    template <class Make>
    void aggregate(const std::string& member, const char* root, std::uint64_t count, Make make) {
        zip_.beginFile(member, xmlMethod());
        zip_.write("<" + std::string(root) + " xml:space=\"preserve\" elementCount=\"" + std::to_string(count) + "\">");
        for (std::uint64_t i = 0; i < count; ++i) zip_.write(make(options_, i));
        zip_.write("</" + std::string(root) + ">");
        zip_.endFile();
    }

    // Uses folder() directly, which does not consult seenFolders_, so "Accounts/" is written four
    // times. Going through folderChain() would reduce that to one entry.
    void writeStatic() {
        zip_.addFile("Categories.xml", categoriesXml(), xmlMethod());
        folder("Local/Address Book/");
        aggregate("Local/Address Book/Contacts.xml", "contacts", options_.contacts, makeContact);
        aggregate("Local/Address Book/Groups.xml", "groups", options_.groups, makeGroup);
        folder("Accounts/");
        folder("Local/Calendar/com.microsoft.__Attachments/");
        folder("Local/Calendar/");
        aggregate("Local/Calendar/Calendar.xml", "appointments", options_.events, makeEvent);
        folder("Accounts/");
        folder("Local/Tasks/");
        aggregate("Local/Tasks/Tasks.xml", "tasks", options_.tasks, makeTask);
        folder("Accounts/");
        folder("Local/Notes/");
        aggregate("Local/Notes/Notes.xml", "notes", options_.notes, makeNote);
        folder("Accounts/");
        summary_.contacts = options_.contacts;
        summary_.groups = options_.groups;
        summary_.events = options_.events;
        summary_.tasks = options_.tasks;
        summary_.notes = options_.notes;
    }

    // Folder entries for every level of `path` not written yet (parents first).
    void folderChain(const std::string& path) {
        // The path must end in "/", because a part after the last slash gets no entry.
        // "Local/com.microsoft.__Messages/" yields the prefixes "Local/", already marked as seen,
        // and the full path.
        std::size_t pos = 0;
        while ((pos = path.find('/', pos)) != std::string::npos) {
            ++pos;
            const std::string prefix = path.substr(0, pos);
            if (seenFolders_.insert(prefix).second) folder(prefix);
        }
    }

    // Averages 48 sample e-mails spread round-robin over the folders. The samples are thrown away
    // and nextEmail_ does not move, so the real e-mails still start at 0.
    std::uint64_t estimatedEmailBytes() const {
        const auto& folders = mailFolders();
        std::uint64_t total = 0;
        constexpr std::uint64_t kSamples = 48;
        for (std::uint64_t i = 0; i < kSamples; ++i) {
            const MailFolder& f = folders[i % folders.size()];
            EmailItem item = makeEmail(options_, i, f);
            // "/message_00000.xml" has 18 characters, which the 20 covers. The XML counts
            // uncompressed, so with deflate the estimate tends to be high and the planned number
            // of e-mails low.
            total += item.xml.size() + entryOverhead(f.memberFolder().size() + 20);
            for (const auto& a : item.attachments)
                if (!a.missing) total += a.size + entryOverhead(a.member.size());
        }
        // At least 1, because writeMail() divides by it.
        return std::max<std::uint64_t>(total / kSamples, 1);
    }

    std::vector<std::uint64_t> plan(std::uint64_t n) const {
        const auto& folders = mailFolders();
        std::vector<std::uint64_t> counts(folders.size(), 0);
        // Every folder gets one e-mail before any gets a second, so small archives still show
        // every folder name; the rest follows the weights.
        for (std::size_t i = 0; i < folders.size() && n > 0; ++i, --n) counts[i] = 1;
        std::uint64_t weights = 0;
        for (const auto& f : folders) weights += f.weight;
        std::uint64_t given = 0;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            // Equals n * weight / weights rounded down, split in two so the product stays small.
            // For n = 10, weight 3 of 4: 2 * 3 + 2 * 3 / 4 = 7. The weights must not sum to 0.
            const std::uint64_t share = n / weights * folders[i].weight + n % weights * folders[i].weight / weights;
            counts[i] += share;
            given += share;
        }
        // Rounding down leaves fewer e-mails over than there are folders; they go out one each
        // from the first folder on. Weights 3 and 1 with n = 10 give 7 and 2, then 8 and 2.
        for (std::size_t i = 0; given < n; i = (i + 1) % folders.size(), ++given) ++counts[i];
        return counts;
    }

    bool sizeReached() const {
        // The central directory is written last; count what it will take.
        return sink_.size() + zip_.centralBytes() + kTrailer >= options_.targetSize;
    }

    void writeEmail(const MailFolder& f, std::uint64_t numberInFolder) {
        // nextEmail_ counts across the whole archive, while numberInFolder restarts in each folder
        // and only forms the member name.
        EmailItem item = makeEmail(options_, nextEmail_++, f);
        for (const auto& a : item.attachments) {
            // A missing attachment remains part of the e-mail item but gets no member and is not
            // counted.
            if (a.missing) continue;
            zip_.beginFile(a.member, Method::Stored);
            writeAttachmentData(a, [this](std::string_view bytes) { zip_.write(bytes); });
            zip_.endFile();
            ++summary_.attachments;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/message_%05llu.xml", static_cast<unsigned long long>(numberInFolder));
        zip_.addFile(f.memberFolder() + name, item.xml, xmlMethod());
        ++summary_.emails;
    }

    void writeMail() {
        // A target size takes precedence over options_.emails.
        const bool bySize = options_.targetSize > 0;
        std::uint64_t n = options_.emails;
        if (bySize) {
            const std::uint64_t used = sink_.size() + zip_.centralBytes() + kTrailer;
            // The comparison comes first because the subtraction is unsigned and would wrap once
            // the static members alone fill the target.
            n = options_.targetSize > used ? (options_.targetSize - used) / estimatedEmailBytes() : 0;
        }
        const std::vector<std::uint64_t> counts = plan(n);
        const auto& folders = mailFolders();
        folderChain("Local/com.microsoft.__Messages/");
        for (const auto& empty : emptyMailFolders()) folderChain(empty);
        for (std::size_t fi = 0; fi < folders.size(); ++fi) {
            const MailFolder& f = folders[fi];
            folderChain(f.memberFolder() + "/");
            folderChain(f.memberFolder() + "/com.microsoft.__Attachments/");
            std::uint64_t k = 0;
            for (; k < counts[fi]; ++k) {
                // Applies when the e-mails turn out larger than estimated. Returning also skips
                // the folder entries of the folders still to come.
                if (bySize && sizeReached()) return;
                writeEmail(f, k);
            }
            // The estimate is rough: the last folder takes whatever the target still wants.
            if (bySize && fi + 1 == folders.size())
                while (!sizeReached()) writeEmail(f, k++);
        }
    }

    const Options& options_;
    ByteSink& sink_;
    ZipWriter zip_;
    Summary summary_;
    // Full prefixes with their trailing slash, as folderChain() builds them.
    std::set<std::string> seenFolders_;
    std::uint64_t nextEmail_ = 0;
};

}  // namespace

// The other items grow with the target, with the defaults as lower bounds. A target of 1 GiB asks
// for at least 4096 contacts and events, 2048 tasks and notes, and 256 groups.
Options optionsForSize(std::uint64_t targetSize) {
    Options o;
    o.targetSize = targetSize;
    o.contacts = std::max<std::uint64_t>(o.contacts, targetSize >> 18);
    o.events = std::max<std::uint64_t>(o.events, targetSize >> 18);
    o.tasks = std::max<std::uint64_t>(o.tasks, targetSize >> 19);
    o.notes = std::max<std::uint64_t>(o.notes, targetSize >> 19);
    o.groups = std::max<std::uint64_t>(o.groups, targetSize >> 22);
    return o;
}

Summary generate(const Options& options, ByteSink& sink) { return Layout(options, sink).run(); }

Summary generateFile(const Options& options, const std::string& path) {
    // Opened outside the try, so a failure here does not run the remove() below on whatever
    // already exists at path.
    std::unique_ptr<FileSink> sink = std::make_unique<FileSink>(path);  // throws before creating anything
    try {
        Summary s = generate(options, *sink);
        // Closed inside the try, so an error while closing also removes the file.
        sink->close();
        return s;
    } catch (...) {
        // The file has to be closed before it is removed, since Windows normally refuses to delete
        // an open one.
        sink.reset();
        std::remove(path.c_str());  // never leave half an archive behind
        throw;
    }
}

// summary may be null when the caller wants only the bytes.
std::string generateInMemory(const Options& options, Summary* summary) {
    MemorySink sink;
    Summary s = generate(options, sink);
    if (summary) *summary = s;
    return sink.take();
}

}  // namespace olmgen
