// olmfilter command: one extraction run over one archive (shards, workers, naming in listing order).
//
// The archive's entries are split into shards of about equal bytes, and of a bounded number of
// entries each; a file larger than a shard's share (one file holds all of an account's contacts)
// is cut into parts of its items by node number. Worker threads take shards in order, a bounded
// number ahead of the one being reported; for each a worker opens a document on its own view of
// the archive and lists only that shard (the save block starts the walk, the entry break at the
// shard's end stops it; a part lists its file and keeps its own items). The items of a
// shard take their names once every earlier shard's have, so names, numbered copies and the
// whole tree are the same for any number of workers; the worker then converts each item and
// puts it under its name itself, so no finished file waits for another's. The main thread counts
// and reports the items in listing order. An item goes out once per listed format that carries
// its kind; an mbox entry waits, finished, for the main thread, which appends it in listing order
// to its folder's mbox file and puts that file in place when the run ends.
#include "cli/extract_run.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/item_dates.h"
#include "cli/output_folders.h"
#include "cli/output_names.h"
#include "host/extraction.h"
#include "host/listing.h"

namespace olmcli {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// ---- the run ---------------------------------------------------------------------------------

enum class ItemState { Pending, Written, Exists, Failed };

// One output of one listed node (a node listed for two formats is two items).
struct Item {
    uint32_t local = 0;                // node number in its shard's document
    size_t node = 0;                   // its node's place among the shard's nodes
    const OutputFormat *format = &MsgFormat();
    // As listed: the naming rule's input, one copy for the items of a folder listed in a row
    // (a shard's items are held until written, and a million e-mails are a million items).
    std::shared_ptr<const std::vector<std::string>> listedFolder;
    std::string title;                 // in the format's extension; dropped once named
    std::string relative;              // the name it takes (for an mbox entry: its file's)
    // Where it is written first, relative to the output folder: its folder, or its folder
    // file's. Kept by the naming rule or by folderFiles_, whose strings never move.
    const std::string *staging = nullptr;
    std::optional<int64_t> date;       // ItemDate: the file's modification time
    olmhost::ItemKind kind = olmhost::ItemKind::Unknown;
    bool selected = true;
    ItemState state = ItemState::Pending;
    std::string reason;
    std::vector<std::string> warnings;  // what the module left out of the written item
    std::unique_ptr<olmhost::StagedOutput> entry;  // a finished folder-file entry, until appended
};

struct Shard {
    olmhost::EntryRange range;
    bool listed = false;
    std::vector<Item> items;  // released once reported
    size_t count = 0;         // items listed
    size_t nodes = 0;         // nodes listed (an item per listed format each)
    std::vector<olmhost::ListingFailure> failures;
    size_t done = 0;          // items finished, published in batches
};

// The listed folder that holds the folder file of an item's folder, and the file's name there.
std::pair<std::vector<std::string>, std::string> FolderFile(const std::vector<std::string> &folder,
                                                            const OutputFormat &format) {
    if (folder.empty()) return {{}, std::string("_") + format.extension};  // the archive's top
    return {std::vector<std::string>(folder.begin(), folder.end() - 1), folder.back() + format.extension};
}

// A folder file being filled by the reporting thread: staged in its parent folder, put in place
// when the run ends.
struct FolderOutput {
    std::string relative;  // its final path, relative to the output
    std::string staging;   // its parent folder in the output tree
    std::unique_ptr<olmhost::StagedOutput> output;
};

// Finished folder-file entries waiting for the reporting thread, at most (each holds a file and
// a folder descriptor); the worker of the shard being reported never waits for them.
constexpr size_t kMaxWaitingEntries = 64;

// The entries of a shard, at most: its items are held from its listing until they are reported,
// so this bounds what a worker holds (a few hundred bytes an item with the module's node). At
// 100,000 e-mails and 15 workers, shards of a sixtieth (1,667 entries) peaked at 46 MB, of 1,024
// at 35 MB and of 256 at 26 MB, but 256 took 15 % longer (more system time: the workers then
// write into one folder together); 1,024 cost no measurable time.
constexpr uint64_t kShardEntries = 1024;

// Shards taken ahead of the one being reported, at most, besides one a worker (64k entries): an
// item much slower than the rest (a large attachment) would otherwise let the other workers hold
// the items of every shard they finish after it until it is written.
constexpr size_t kShardsAhead = 64;

// Finished items are published to the reporting thread this many at a time (and at a shard's
// end or a failure), not one by one: each hand-over wakes it.
constexpr size_t kReportBatch = 64;

// The folders a worker has open, so that its files do not open their folder path again each.
class OpenFolders {
public:
    ~OpenFolders() { clear(); }
    int find(const std::string &relative) const {
        const auto it = fds_.find(relative);
        return it == fds_.end() ? -1 : it->second;
    }
    void add(const std::string &relative, int fd) {
        if (fds_.size() >= kMax) clear();  // a few descriptors per worker, whatever the tree
        fds_.emplace(relative, fd);
    }

private:
    static constexpr size_t kMax = 16;
    void clear() {
        for (const auto &[name, fd] : fds_) ::close(fd);
        fds_.clear();
    }
    std::map<std::string, int> fds_;
};

class Run {
public:
    Run(const ExtractOptions &options, const olmhost::Module &module, std::shared_ptr<olmhost::Archive> archive)
        : o_(options), module_(module), archive_(std::move(archive)), mode_(NewFileMode()), names_(options.names),
          progress_(!options.quiet && ::isatty(2) != 0) {
        // Every folder of the tree is known before any file takes a name; numbered, so that the
        // names of the folders the run has passed can be dropped (see nameItems).
        for (uint64_t i = 0; i < archive_->entryCount(); ++i) names_.learnEntry(archive_->name(i), i);
    }

    ExtractCounts execute();
    ExtractCounts extractEntries();

private:
    void worker();
    ExtractCounts finish();  // says why the run stopped, if it did; the counts
    bool openTarget();       // DIR, made where missing; false (said, no output) when it cannot be
    void reportUnknownNodes(uint64_t end);
    // The item's folder, opened under the output folder: its descriptor, or -1 after failing the
    // run (a folder that cannot be made) or only the item (a link inside DIR, a path too long:
    // *itemReason then says why).
    int openFolder(const std::string &relative, std::string *itemReason);
    ItemState put(olmhost::StagedOutput &output, const std::string &relative, std::string *reason);
    bool nameItems(size_t index);
    bool countItems(uint64_t entry, uint64_t *count);
    void fatal(std::string message);
    bool stopping() const { return fatal_.load() || g_interrupted != 0; }
    // Waits on changed_ until ready() or the run stops. A signal sets only a flag, so the wait
    // looks at it again every 100 ms.
    template <class Ready>
    void waitUntil(std::unique_lock<std::mutex> &lock, Ready ready) {
        while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return ready() || stopping(); })) {
        }
    }
    void reportAll();
    void reportStopped();
    void report(Item &item, uint64_t globalNode);
    const std::string &folderFilePath(const Item &item);
    void append(Item &item, uint64_t globalNode);
    void putFolderFiles();
    void showProgress(bool last);
    std::string outPath(const std::string &relative) const {
        return relative.empty() ? o_.out : o_.out + "/" + relative;
    }

    const ExtractOptions &o_;
    const olmhost::Module &module_;
    std::shared_ptr<olmhost::Archive> archive_;
    const unsigned mode_;
    std::unique_ptr<TargetDir> target_;

    std::vector<Shard> shards_;
    uint64_t firstNode_ = 0;  // global number of the range's first node (after earlier shards of --shard)
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<size_t> nextShard_{0};
    std::atomic<bool> fatal_{false};
    std::string fatalMessage_;

    // Shards reported whole (written by the reporter, read by workers waiting to append to a
    // folder file), and the items reported of the next.
    std::atomic<size_t> reported_{0};
    size_t reportedItems_ = 0;
    uint64_t reportedNode_ = 0;  // the global number of the first node of the shard being reported
    size_t named_ = 0;        // shards whose items have their names, in order (under mutex_)
    uint64_t namedNodes_ = 0; // the nodes of those shards
    std::map<uint64_t, uint64_t> counts_;  // items of the files cut into parts, by entry (under mutex_)
    std::set<uint64_t> counting_;          // files whose count a worker is taking (under mutex_)

    OutputTree names_;  // used by the workers, one at a time in listing order, under mutex_
    std::map<std::pair<std::vector<std::string>, const OutputFormat *>, FolderOutput> folderFiles_;  // under mutex_
    size_t waitingEntries_ = 0;  // finished folder-file entries not yet appended (under mutex_)
    uint64_t warnedNode_ = UINT64_MAX;
    uint64_t written_ = 0, failed_ = 0, skipped_ = 0;
    uint64_t repaired_ = 0;  // files read with repairs, whose items are written
    bool noOutput_ = false;  // the output folder cannot be made
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown_{};
    bool progress_;
};

void Run::fatal(std::string message) {
    std::lock_guard lock(mutex_);
    if (!fatal_.exchange(true)) fatalMessage_ = std::move(message);
    changed_.notify_all();
}

int Run::openFolder(const std::string &relative, std::string *itemReason) {
    std::string error;
    int err = 0;
    const int fd = target_->folder(relative, &error, &err);
    if (fd >= 0) return fd;
    if (IsItemPathProblem(err))
        *itemReason = error;
    else
        fatal(error);
    return -1;
}

void Run::worker() {
    std::string error;
    OpenFolders folders;
    for (size_t index; !stopping() && (index = nextShard_++) < shards_.size();) {
        Shard &shard = shards_[index];
        {
            std::unique_lock lock(mutex_);
            waitUntil(lock, [&] { return index < reported_ + o_.jobs + kShardsAhead; });
        }
        if (stopping()) return;
        std::vector<Item> items;
        std::vector<olmhost::ListingFailure> failures;
        std::unique_ptr<olmhost::ExtractionSession> session;
        try {
            session = std::make_unique<olmhost::ExtractionSession>(module_, archive_, shard.range.first,
                                                                   shard.range.end);
        } catch (const std::exception &e) {
            fatal(e.what());
            return;
        }
        // A part of one large file keeps only its own items, so it first needs the file's count.
        uint64_t from = 0, to = UINT64_MAX;
        if (shard.range.partial()) {
            uint64_t count = 0;
            if (!countItems(shard.range.first, &count)) return;
            olmhost::ItemSpan(shard.range, count, &from, &to);
        }
        uint64_t seen = 0;
        size_t nodes = 0;
        std::shared_ptr<const std::vector<std::string>> lastFolder;
        const bool listed = session->list(
            shard.range.first, shard.range.end,
            [&](const olmhost::ListedNode &node) {
                const uint64_t at = seen++;
                if (at < from || at >= to) return;
                if (lastFolder == nullptr || *lastFolder != node.folder)
                    lastFolder = std::make_shared<const std::vector<std::string>>(node.folder);
                for (const OutputFormat *format : FormatsFor(o_.formats, node.kind)) {
                    Item item;
                    item.local = node.number;
                    item.node = nodes;
                    item.format = format;
                    item.listedFolder = lastFolder;
                    item.title = TitleIn(node.title, *format);
                    item.date = ItemDate(node);
                    item.kind = node.kind;
                    items.push_back(std::move(item));
                }
                ++nodes;
            },
            [&](const olmhost::ListingFailure &failure) { failures.push_back(failure); }, &error,
            [this] { return stopping(); });
        if (!listed) {
            if (!error.empty()) fatal(error);
            return;
        }
        if (shard.range.piece != 0) failures.clear();  // the first part reports the file's failures
        {
            std::lock_guard lock(mutex_);
            shard.items = std::move(items);
            shard.count = shard.items.size();
            shard.nodes = nodes;
            shard.failures = std::move(failures);
            shard.listed = true;
            changed_.notify_all();
        }
        if (!nameItems(index)) return;
        // The items are this worker's until published through done; the reporter reads only those.
        const size_t count = shard.count;
        size_t published = 0;
        for (size_t i = 0; i < count && !stopping(); ++i) {
            Item &item = shard.items[i];
            if (item.selected && item.format->folderFile) {
                std::unique_lock lock(mutex_);
                waitUntil(lock, [&] { return waitingEntries_ < kMaxWaitingEntries || reported_ >= index; });
            }
            if (stopping()) break;
            if (item.selected) {
                std::string pathProblem;
                int folder = folders.find(*item.staging);
                if (folder < 0 && (folder = openFolder(*item.staging, &pathProblem)) >= 0) folders.add(*item.staging, folder);
                if (folder < 0 && pathProblem.empty()) return;  // the run stops
                if (folder < 0) {
                    item.state = ItemState::Failed;
                    item.reason = pathProblem;
                } else {
                    int err = 0;
                    // A folder file's entry waits for the reporter beyond this item, its folder
                    // perhaps closed by then; any other file is put in place before the next item.
                    std::unique_ptr<olmhost::StagedOutput> output = olmhost::StagedOutput::create(
                        folder, outPath(*item.staging), mode_, &error, &err,
                        item.format->folderFile ? olmhost::StagedOutput::FolderHold::Copy
                                                : olmhost::StagedOutput::FolderHold::Borrow);
                    if (output == nullptr) {
                        fatal(error);
                        return;
                    }
                    if (item.date) output->setModifiedTime(*item.date);
                    session->setFormat(item.format->code);
                    const olmhost::ExtractResult result =
                        session->extractNode(item.local, output->object(), [this] { return stopping(); });
                    if (result.stopped) return;
                    if (!result.ok()) {
                        item.state = ItemState::Failed;
                        item.reason = result.reason;
                    } else if (item.format->folderFile) {
                        // The reporting thread appends it, in listing order.
                        item.warnings = result.warnings;
                        if (output->finish()) {
                            item.state = ItemState::Written;
                            item.entry = std::move(output);
                            std::lock_guard lock(mutex_);
                            ++waitingEntries_;
                        } else {
                            if (olmhost::IsOutputFailure(output->errorNumber()))
                                fatal(outPath(*item.staging) + ": " + output->error());
                            item.state = ItemState::Failed;
                            item.reason = output->error();
                        }
                    } else {
                        item.state = put(*output, item.relative, &item.reason);
                        item.warnings = result.warnings;
                        if (stopping()) return;
                    }
                }
            }
            if (i + 1 == count || i + 1 - published >= kReportBatch || item.state == ItemState::Failed) {
                std::lock_guard lock(mutex_);
                shard.done = published = i + 1;
                changed_.notify_all();
            }
        }
    }
}

// The items entry lists, counted once for all the parts of the file: one worker lists it while
// the parts that start at the same time wait for its count, instead of each listing the file
// once more. False, after fatal(), when the file cannot be listed or the run stops.
bool Run::countItems(uint64_t entry, uint64_t *count) {
    {
        std::unique_lock lock(mutex_);
        waitUntil(lock, [&] { return !counting_.contains(entry); });
        if (auto it = counts_.find(entry); it != counts_.end()) {
            *count = it->second;
            return true;
        }
        if (stopping()) return false;
        counting_.insert(entry);
    }
    uint64_t n = 0;
    std::string error;
    try {
        olmhost::ExtractionSession counting(module_, archive_, entry, entry + 1);
        if (!counting.list(entry, entry + 1, [&](const olmhost::ListedNode &) { ++n; }, {}, &error,
                           [this] { return stopping(); })) {
            if (!error.empty()) fatal(error);
            return false;
        }
    } catch (const std::exception &e) {
        fatal(e.what());
        return false;
    }
    std::lock_guard lock(mutex_);
    counts_[entry] = n;
    counting_.erase(entry);
    changed_.notify_all();
    *count = n;
    return true;
}

// Names and node numbers follow the listing: a shard's items take theirs once every earlier
// shard's have, so the tree is the same for any number of workers. Listing is quick next to
// converting, so a worker waits here only for shards that others are listing at the same time.
// Every item takes its name, chosen or not: names follow the listing alone, as list shows them.
bool Run::nameItems(size_t index) {
    std::unique_lock lock(mutex_);
    waitUntil(lock, [&] { return named_ == index; });
    if (named_ != index) return false;
    Shard &shard = shards_[index];
    const uint64_t offset = firstNode_ + namedNodes_;
    for (size_t i = 0; i < shard.items.size(); ++i) {
        Item &item = shard.items[i];
        const std::string &folder = names_.folder(*item.listedFolder);
        item.selected = o_.selection.takes(offset + item.node, item.kind, item.date, folder);
        if (item.format->folderFile) {
            item.relative = folderFilePath(item);
            item.staging = &folderFiles_[{*item.listedFolder, item.format}].staging;
        } else {
            item.relative = names_.assign(*item.listedFolder, item.title);
            item.staging = &folder;
        }
        std::string().swap(item.title);
    }
    // No later shard names into the folders that only this shard's entries and earlier ones
    // name into (a file cut into parts is named once its last part is).
    if (shard.range.piece + 1 == shard.range.pieces) names_.entryDone(shard.range.end - 1);
    namedNodes_ += shard.nodes;
    ++named_;
    changed_.notify_all();
    return true;
}

// Finishes output and puts it under its name. An output that is unusable as a whole stops the run.
ItemState Run::put(olmhost::StagedOutput &output, const std::string &relative, std::string *reason) {
    const std::string path = outPath(relative);
    if (!output.finish()) {
        if (olmhost::IsOutputFailure(output.errorNumber())) fatal(path + ": " + output.error());
        *reason = output.error();
        return ItemState::Failed;
    }
    switch (output.commit(relative.substr(relative.rfind('/') + 1), o_.force)) {
        case olmhost::StagedOutput::Commit::Done: return ItemState::Written;
        case olmhost::StagedOutput::Commit::Exists: return ItemState::Exists;
        case olmhost::StagedOutput::Commit::Failed: break;
    }
    if (olmhost::IsOutputFailure(output.errorNumber())) fatal(path + ": " + output.error());
    *reason = path + ": " + output.error();
    return ItemState::Failed;
}

// The path of an item's folder file, which takes its name, in listing order, with the folder's
// first item. Under mutex_.
const std::string &Run::folderFilePath(const Item &item) {
    FolderOutput &file = folderFiles_[{*item.listedFolder, item.format}];
    if (file.relative.empty()) {
        const auto [parent, name] = FolderFile(*item.listedFolder, *item.format);
        file.relative = names_.assign(parent, name);
        file.staging = names_.folder(parent);
    }
    return file.relative;
}

// Appends a finished entry to its folder's file, staged beside it with the first entry.
void Run::append(Item &item, uint64_t globalNode) {
    FolderOutput *file = nullptr;
    {
        std::lock_guard lock(mutex_);
        file = &folderFiles_[{*item.listedFolder, item.format}];
    }
    if (file->output == nullptr) {
        std::string error, pathProblem;
        int err = 0;
        const int folder = openFolder(file->staging, &pathProblem);
        if (folder >= 0) {
            file->output = olmhost::StagedOutput::create(folder, outPath(file->staging), mode_, &error, &err);
            ::close(folder);
            if (file->output == nullptr) fatal(error);
        } else if (!pathProblem.empty()) {
            item.state = ItemState::Failed;
            item.reason = pathProblem;
        }
    }
    if (file->output != nullptr && !item.entry->copyTo(file->output->object())) {
        item.state = ItemState::Failed;
        item.reason = "the entry could not be appended to " + outPath(file->relative);
    }
    item.entry.reset();
    std::lock_guard lock(mutex_);
    --waitingEntries_;
    changed_.notify_all();
    (void)globalNode;
}

// Folder files are complete once every item has been reported.
void Run::putFolderFiles() {
    for (auto &[key, file] : folderFiles_) {
        if (file.output == nullptr) continue;
        std::string reason;
        switch (put(*file.output, file.relative, &reason)) {
            case ItemState::Written: ++written_; break;
            case ItemState::Exists: ++skipped_; break;
            default:
                ++failed_;
                Error(o_.label + EscapeForLine(file.relative) + ": " + EscapeForLine(reason));
                break;
        }
        if (fatal_.load()) return;
    }
}

void Run::report(Item &item, uint64_t globalNode) {
    if (!item.selected) return;
    if (item.entry != nullptr) append(item, globalNode);
    // A node written in two formats has the same warnings twice: they are shown once.
    if (item.state != ItemState::Failed && !item.warnings.empty() && globalNode != warnedNode_) {
        for (const std::string &warning : item.warnings)
            Error(o_.label + "node " + std::to_string(globalNode) + " (" + EscapeForLine(item.relative) + "): warning: " +
                  EscapeForLine(warning));
        warnedNode_ = globalNode;
    }
    // An appended entry counts with its file, when the file is put in place.
    if (item.format->folderFile && item.state == ItemState::Written) return;
    switch (item.state) {
        case ItemState::Written: ++written_; break;
        case ItemState::Exists: ++skipped_; break;
        case ItemState::Failed:
            ++failed_;
            Error(o_.label + "node " + std::to_string(globalNode) + " (" + EscapeForLine(item.relative) + "): " +
                  EscapeForLine(item.reason));
            break;
        case ItemState::Pending: break;
    }
}

void Run::showProgress(bool last) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - lastShown_ < std::chrono::milliseconds(200)) return;
    lastShown_ = now;
    uint64_t done = 0, listed = 0;
    double weight = 0, total = 0;
    {
        std::lock_guard lock(mutex_);
        for (const Shard &s : shards_) {
            total += static_cast<double>(s.range.bytes);
            if (!s.listed) continue;
            done += s.done;
            listed += s.count;
            weight += static_cast<double>(s.range.bytes) *
                      (s.count == 0 ? 1.0 : static_cast<double>(s.done) / static_cast<double>(s.count));
        }
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const double fraction = total > 0 ? weight / total : 1;
    char eta[32] = "--:--";
    if (fraction > 0.001 && !last) {
        const auto left = static_cast<long>(seconds * (1 - fraction) / fraction);
        std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
    } else if (last) {
        std::snprintf(eta, sizeof eta, "0:00");
    }
    std::fprintf(stderr, "\r\033[K%" PRIu64 "/%" PRIu64 "%s items  %.1f items/s  ETA %s%s", done, listed,
                 fraction < 1 && !last ? "+" : "", rate, eta, last ? "\n" : "");
    std::fflush(stderr);
}

void Run::reportAll() {
    uint64_t &shardFirst = reportedNode_;
    shardFirst = firstNode_;
    while (reported_ < shards_.size()) {
        Shard &shard = shards_[reported_];
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return shard.listed || stopping(); });
            while (!shard.listed && !stopping()) {
                lock.unlock();
                showProgress(false);
                lock.lock();
                changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return shard.listed || stopping(); });
            }
            if (!shard.listed) return;
        }
        for (const olmhost::ListingFailure &failure : shard.failures) {
            // A file read with repairs was listed whole: its items are written, not failed.
            const bool repaired = !failure.warning && olmhost::IsRepair(failure.code);
            if (!failure.warning) ++(repaired ? repaired_ : failed_);
            if (progress_) std::fprintf(stderr, "\r\033[K");
            Error(o_.label + EscapeForLine(failure.entry_name) + ": " + (failure.warning ? "warning: " : "") +
                  EscapeForLine(failure.reason) + (repaired ? " (its items are written with this repair)" : ""));
        }
        for (; reportedItems_ < shard.items.size(); ++reportedItems_) {
            const size_t i = reportedItems_;
            {
                std::unique_lock lock(mutex_);
                while (shard.done <= i && !stopping()) {
                    lock.unlock();
                    showProgress(false);
                    lock.lock();
                    changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return shard.done > i || stopping(); });
                }
                if (shard.done <= i) return;
            }
            Item &item = shard.items[i];
            if (progress_ && item.selected && item.state == ItemState::Failed) std::fprintf(stderr, "\r\033[K");
            report(item, shardFirst + item.node);
        }
        shardFirst += shard.nodes;
        // Its items are done with: the records of a large archive need not stay to the end.
        std::lock_guard lock(mutex_);
        std::vector<Item>().swap(shard.items);
        ++reported_;
        reportedItems_ = 0;
        changed_.notify_all();  // a worker may be waiting to take a shard, or to append
    }
    putFolderFiles();
}

// After a stop, once the workers are gone: what they put in place beyond the last batch they
// handed over still counts, so the summary matches the tree.
void Run::reportStopped() {
    uint64_t first = reportedNode_;
    for (size_t s = reported_; s < shards_.size() && shards_[s].listed; ++s) {
        Shard &shard = shards_[s];
        for (size_t i = s == reported_ ? reportedItems_ : 0; i < shard.items.size(); ++i) {
            Item &item = shard.items[i];
            // Entries of folder files that were not put in place are dropped with their temporaries.
            item.entry.reset();
            if (item.state != ItemState::Pending && !(item.format->folderFile && item.state == ItemState::Written))
                report(item, first + item.node);
        }
        first += shard.nodes;
    }
}

ExtractCounts Run::finish() {
    ExtractCounts c;
    c.written = written_;
    c.failed = failed_;
    c.skipped = skipped_;
    c.repaired = repaired_;
    c.stopped = fatal_.load();
    c.noOutput = noOutput_;
    if (fatal_.load()) Error(fatalMessage_ + "; the run stopped (no partial file was left under its final name)");
    return c;
}

// Node numbers past the listing's end get one line each. With --shard only the last shard knows
// where the listing ends; the numbers before it belong to the other shards.
void Run::reportUnknownNodes(uint64_t end) {
    for (auto it = o_.selection.nodes.lower_bound(end); it != o_.selection.nodes.end(); ++it) {
        ++failed_;
        Error(o_.label + "node " + std::to_string(*it) + ": no such node (" +
              (end == 0 ? std::string("the archive has none") : "the archive's nodes are 0 to " + std::to_string(end - 1)) +
              ")");
    }
}

bool Run::openTarget() {
    std::string error;
    int err = 0;
    if ((target_ = TargetDir::open(o_.out, &error, &err))) return true;
    Error(error);
    noOutput_ = true;
    return false;
}

ExtractCounts Run::execute() {
    if (!openTarget()) return finish();
    std::string error;
    olmhost::EntryRange whole{0, archive_->entryCount(), 0};
    bool lastShard = true;
    if (o_.shard) {
        const std::vector<olmhost::EntryRange> parts =
            olmhost::SplitEntries(*archive_, 0, archive_->entryCount(), o_.shard->second);
        if (o_.shard->first > parts.size()) return finish();  // more shards than entries: this one is empty
        whole = parts[o_.shard->first - 1];
        lastShard = o_.shard->first == parts.size();
        // The names and node numbers of the items before this shard (the entries before it, and
        // for a part of a file the file's items before that part), so that numbered copies and
        // NODE arguments mean what they mean in a run over the whole archive.
        if (whole.first > 0 || whole.piece > 0) {
            try {
                auto take = [&](const olmhost::ListedNode &node) {
                    for (const OutputFormat *format : FormatsFor(o_.formats, node.kind))
                        if (!format->folderFile) names_.assign(node.folder, TitleIn(node.title, *format));
                    ++firstNode_;
                };
                olmhost::ExtractionSession before(module_, archive_, 0, whole.first);
                bool ok = whole.first == 0 || before.list(0, whole.first, take, {}, &error);
                if (ok && whole.first > 0) names_.entryDone(whole.first - 1);
                if (ok && whole.piece > 0) {
                    uint64_t count = 0, from = 0, to = 0;
                    ok = countItems(whole.first, &count);
                    olmhost::ItemSpan(whole, count, &from, &to);
                    olmhost::ExtractionSession file(module_, archive_, whole.first, whole.end);
                    uint64_t seen = 0;
                    ok = ok && file.list(whole.first, whole.end,
                                         [&](const olmhost::ListedNode &node) {
                                             if (seen++ < from) take(node);
                                         },
                                         {}, &error);
                }
                if (!ok) throw std::runtime_error(error.empty() ? fatalMessage_ : error);
            } catch (const std::exception &e) {
                fatal(e.what());
                return finish();
            }
        }
    }
    // Four shards a worker even out their sizes; a file cut into parts needs no more than one a
    // worker, as every part lists the whole file. A shard's items are held from its listing until
    // they are reported, so a large archive is cut finer still, into shards of a bounded number
    // of entries.
    const size_t parts = std::max<size_t>(1, size_t{o_.jobs} * 4);
    for (const olmhost::EntryRange &range :
         olmhost::LimitEntries(*archive_, olmhost::SplitRange(*archive_, whole, parts, o_.jobs), kShardEntries)) {
        Shard shard;
        shard.range = range;
        shards_.push_back(std::move(shard));
    }
    std::vector<std::thread> workers;
    const size_t count = std::min<size_t>(o_.jobs, shards_.size());
    for (size_t i = 0; i < count; ++i) workers.emplace_back([this] { worker(); });
    reportAll();
    if (!fatal_.load() && g_interrupted != 0) fatal("interrupted");
    for (std::thread &t : workers) t.join();
    reportStopped();
    showProgress(true);
    if (!fatal_.load() && lastShard) {
        uint64_t listed = firstNode_;
        for (const Shard &shard : shards_) listed += shard.nodes;
        reportUnknownNodes(listed);
    }
    // Whatever was not put in place is removed with its temporary file.
    shards_.clear();
    return finish();
}

// --entry: the entry way, item 1, for any XML file (one of another kind is copied as it is).
ExtractCounts Run::extractEntries() {
    if (!openTarget()) return finish();
    std::string error;
    int err = 0;
    std::unique_ptr<olmhost::ExtractionSession> session;
    try {
        session = std::make_unique<olmhost::ExtractionSession>(module_, archive_);
    } catch (const std::exception &e) {
        fatal(e.what());
        return finish();
    }
    for (const uint64_t entry : o_.entries) {
        if (entry >= archive_->entryCount()) {
            ++failed_;
            Error(o_.label + "entry " + std::to_string(entry) + ": no such entry (" +
                  (archive_->entryCount() == 0 ? std::string("the archive has none")
                                               : "the archive's entries are 0 to " +
                                                     std::to_string(archive_->entryCount() - 1)) +
                  ")");
            continue;
        }
        const std::string name(archive_->name(entry));
        if (!name.empty() && name.back() == '/') {
            ++failed_;
            Error(o_.label + "entry " + std::to_string(entry) + " (" + EscapeForLine(name) + "): a folder, not a file");
            continue;
        }
        const size_t slash = name.rfind('/');
        std::vector<std::string> folder;
        for (size_t start = 0; slash != std::string::npos && start <= slash;) {
            const size_t next = name.find('/', start);
            folder.push_back(name.substr(start, next - start));
            start = next + 1;
        }
        std::string title = slash == std::string::npos ? name : name.substr(slash + 1);
        const std::string root = olmhost::RootElementName(*archive_, entry);
        const bool items = root == "emails" || root == "contacts" || root == "appointments" || root == "tasks" ||
                           root == "notes" || root == "groups";
        // The entry way writes one file: the first listed per-item format that carries the kind.
        const OutputFormat *format = &MsgFormat();
        if (root == "emails")
            for (const OutputFormat *f : FormatsFor(o_.formats, olmhost::ItemKind::Email))
                if (!f->folderFile && format == &MsgFormat()) format = f;
        if (items) title = title.substr(0, title.rfind('.')) + format->extension;
        const std::string outFolder = names_.folder(folder);
        const std::string folderPath = outPath(outFolder);
        std::string pathProblem;
        const int folderFd = openFolder(outFolder, &pathProblem);
        if (folderFd < 0 && pathProblem.empty()) break;
        if (folderFd < 0) {
            ++failed_;
            Error(o_.label + "entry " + std::to_string(entry) + " (" + EscapeForLine(name) + "): " +
                  EscapeForLine(pathProblem));
            continue;
        }
        std::unique_ptr<olmhost::StagedOutput> output =
            olmhost::StagedOutput::create(folderFd, folderPath, mode_, &error, &err);
        ::close(folderFd);
        if (output == nullptr) {
            fatal(error);
            break;
        }
        session->setFormat(items ? format->code : OLM_FORMAT_MSG);
        const olmhost::ExtractResult result = session->extractEntry(entry, 1, output->object());
        Item item;
        item.relative = names_.assign(folder, title);
        if (!result.ok()) {
            item.state = ItemState::Failed;
            item.reason = result.reason;
        } else {
            item.state = put(*output, item.relative, &item.reason);
            item.warnings = result.warnings;
        }
        if (fatal_.load()) break;
        report(item, entry);
    }
    return finish();
}

}  // namespace

void CatchInterrupts() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    // A closed terminal or a dropped connection (SIGHUP) stops the run as cleanly as ^C.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

ExtractCounts ExtractArchive(const ExtractOptions &options, const olmhost::Module &module,
                             std::shared_ptr<olmhost::Archive> archive) {
#ifdef __GLIBC__
    // Each thread that meets a busy heap gets one of its own, up to eight per core, and keeps
    // what it frees there: more workers than cores would make memory grow with the workers, not
    // with the work. One heap per core (and the main thread's) keeps the workers from waiting
    // on each other's allocations without that.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::min(options.jobs, cores) + 1));
#endif
    Run run(options, module, std::move(archive));
    return options.entries.empty() ? run.execute() : run.extractEntries();
}

}  // namespace olmcli
