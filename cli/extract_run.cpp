// olmfilter command: one extraction run over one archive (shards, workers, naming in listing order).
//
// The archive's entries are split into shards of about equal bytes. Worker threads take shards in
// order; for each a worker opens a document on its own view of the archive, lists only that shard
// (the save block starts the walk, the entry break at the shard's end stops it) and converts the
// shard's items by node number into temporary files in their target folders. The main thread
// puts finished files under their final names in listing order, so names, numbered copies and
// the whole tree are the same for any number of workers.
#include "cli/extract_run.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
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

// How many finished files may wait for their names: as many as half the descriptors the process
// may open (raised to its hard limit first), between 64 and 65536.
size_t WaitingBound() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t half = limit.rlim_cur == RLIM_INFINITY ? 65536 : limit.rlim_cur / 2;
    return static_cast<size_t>(std::clamp<rlim_t>(half, 64, 65536));
}

void OnInterrupt(int) { g_interrupted = 1; }

// ---- the run ---------------------------------------------------------------------------------

enum class ItemState { Pending, Written, Failed };

struct Item {
    uint32_t local = 0;                // node number in its shard's document
    std::vector<std::string> listedFolder;  // as listed: the naming rule's input
    std::string title;
    std::string folder;                // in the output tree, relative to the output folder
    std::optional<int64_t> date;       // ItemDate: the file's modification time
    olmhost::ItemKind kind = olmhost::ItemKind::Unknown;
    bool selected = true;
    ItemState state = ItemState::Pending;
    std::unique_ptr<olmhost::StagedOutput> output;
    std::string reason;
    std::vector<std::string> warnings;  // what the module left out of the written item
};

struct Shard {
    olmhost::EntryRange range;
    bool listed = false;
    std::vector<Item> items;  // released once committed
    size_t count = 0;         // items listed
    std::vector<olmhost::ListingFailure> failures;
    size_t done = 0;
};

class Run {
public:
    Run(const ExtractOptions &options, const olmhost::Module &module, std::shared_ptr<olmhost::Archive> archive)
        : o_(options), module_(module), archive_(std::move(archive)), mode_(NewFileMode()), names_(options.names),
          progress_(!options.quiet && ::isatty(2) != 0) {
        // Every folder of the tree is known before any file takes a name.
        for (uint64_t i = 0; i < archive_->entryCount(); ++i) names_.learnEntry(archive_->name(i));
    }

    ExtractCounts execute();
    ExtractCounts extractEntries();

private:
    void worker();
    ExtractCounts finish();  // says why the run stopped, if it did; the counts
    void reportUnknownNodes(uint64_t end);
    // The item's folder, opened under the output folder: its descriptor, or -1 after failing the
    // run (a folder that cannot be made) or only the item (a link inside DIR, a path too long:
    // *itemReason then says why).
    int openFolder(const std::string &relative, std::string *itemReason);
    void fatal(std::string message);
    bool stopping() const { return fatal_.load() || g_interrupted != 0; }
    void commitAll();
    void commit(Item &item, uint64_t globalNode, std::string relative);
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

    // Finished files waiting for their names, and the shard whose items are being named. Names
    // are given in listing order, so the items of later shards wait for the earlier ones; workers
    // on later shards stop while too many wait, so temporary files (each holding its folder open)
    // are bounded, and the worker of the shard being named never waits, so naming goes on.
    size_t waiting_ = 0;
    size_t naming_ = 0;
    const size_t maxWaiting_ = WaitingBound();

    OutputTree names_;  // folder() from the workers and assign() from the committer, under mutex_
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
    for (size_t index; !stopping() && (index = nextShard_++) < shards_.size();) {
        Shard &shard = shards_[index];
        std::vector<Item> items;
        std::vector<olmhost::ListingFailure> failures;
        std::unique_ptr<olmhost::ExtractionSession> session;
        try {
            session = std::make_unique<olmhost::ExtractionSession>(module_, archive_);
        } catch (const std::exception &e) {
            fatal(e.what());
            return;
        }
        const bool listed = session->list(
            shard.range.first, shard.range.end,
            [&](const olmhost::ListedNode &node) {
                Item item;
                item.local = node.number;
                item.listedFolder = node.folder;
                item.title = node.title;
                item.date = ItemDate(node);
                item.kind = node.kind;
                items.push_back(std::move(item));
            },
            [&](const olmhost::ListingFailure &failure) { failures.push_back(failure); }, &error,
            [this] { return stopping(); });
        if (!listed) {
            if (!error.empty()) fatal(error);
            return;
        }
        uint64_t offset = 0;
        size_t count = 0;  // the committer releases the items once all are done: no size() after that
        {
            std::unique_lock lock(mutex_);
            shard.items = std::move(items);
            shard.count = shard.items.size();
            shard.failures = std::move(failures);
            shard.listed = true;
            changed_.notify_all();
            // Node numbers count across the whole listing: wait for the shards before this one.
            if (!o_.selection.nodes.empty())
                changed_.wait(lock, [&] {
                    for (size_t s = 0; s < index; ++s)
                        if (!shards_[s].listed) return stopping();
                    return true;
                });
            offset = firstNode_;
            for (size_t s = 0; s < index; ++s) offset += shards_[s].count;
            for (size_t i = 0; i < shard.items.size(); ++i) {
                Item &item = shard.items[i];
                item.folder = names_.folder(item.listedFolder);
                item.selected = o_.selection.takes(offset + i, item.kind, item.date, item.folder);
            }
            count = shard.count;
        }
        for (size_t i = 0; i < count && !stopping(); ++i) {
            {
                // A signal sets only a flag, so the wait looks at it again every 100 ms.
                std::unique_lock lock(mutex_);
                while (!changed_.wait_for(lock, std::chrono::milliseconds(100),
                                          [&] { return waiting_ < maxWaiting_ || naming_ >= index || stopping(); })) {
                }
            }
            if (stopping()) return;
            Item &item = shard.items[i];
            std::string pathProblem;
            const int folder = item.selected ? openFolder(item.folder, &pathProblem) : -1;
            if (item.selected && folder < 0) {
                if (pathProblem.empty()) return;  // the run stops
                std::lock_guard lock(mutex_);
                item.state = ItemState::Failed;
                item.reason = pathProblem;
            } else if (item.selected) {
                int err = 0;
                std::unique_ptr<olmhost::StagedOutput> output =
                    olmhost::StagedOutput::create(folder, outPath(item.folder), &error, &err);
                ::close(folder);
                if (output == nullptr) {
                    fatal(error);
                    return;
                }
                if (item.date) output->setModifiedTime(*item.date);
                const olmhost::ExtractResult result =
                    session->extractNode(item.local, output->object(), [this] { return stopping(); });
                const bool finished = output->finish(mode_);
                if (result.stopped) return;
                if (!finished && olmhost::IsOutputFailure(output->errorNumber())) {
                    fatal(outPath(item.folder) + ": " + output->error());
                    return;
                }
                std::lock_guard lock(mutex_);
                if (result.ok() && finished) {
                    item.state = ItemState::Written;
                    item.output = std::move(output);
                    item.warnings = result.warnings;
                    ++waiting_;
                } else {
                    item.state = ItemState::Failed;
                    item.reason = !result.ok() ? result.reason : output->error();
                }
            }
            std::lock_guard lock(mutex_);
            ++shard.done;
            changed_.notify_all();
        }
    }
}

void Run::commit(Item &item, uint64_t globalNode, std::string relative) {
    if (!item.selected) return;
    auto failedItem = [&](const std::string &reason) {
        ++failed_;
        Error(o_.label + "node " + std::to_string(globalNode) + " (" + EscapeForLine(relative) + "): " +
              EscapeForLine(reason));
    };
    if (item.state == ItemState::Failed) {
        failedItem(item.reason);
        return;
    }
    for (const std::string &warning : item.warnings)
        Error(o_.label + "node " + std::to_string(globalNode) + " (" + EscapeForLine(relative) + "): warning: " +
              EscapeForLine(warning));
    const std::string path = outPath(relative);
    switch (item.output->commit(relative.substr(relative.rfind('/') + 1), o_.force)) {
        case olmhost::StagedOutput::Commit::Done: ++written_; break;
        case olmhost::StagedOutput::Commit::Exists: ++skipped_; break;
        case olmhost::StagedOutput::Commit::Failed:
            if (olmhost::IsOutputFailure(item.output->errorNumber())) fatal(path + ": " + item.output->error());
            else failedItem(path + ": " + item.output->error());
            break;
    }
    item.output.reset();
    std::lock_guard lock(mutex_);
    --waiting_;
    changed_.notify_all();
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

void Run::commitAll() {
    uint64_t node = firstNode_;
    for (Shard &shard : shards_) {
        {
            std::unique_lock lock(mutex_);
            naming_ = static_cast<size_t>(&shard - shards_.data());
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return shard.listed || fatal_.load(); });
            while (!shard.listed && !fatal_.load()) {
                lock.unlock();
                showProgress(false);
                lock.lock();
                changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return shard.listed || fatal_.load(); });
            }
            if (!shard.listed) return;
        }
        for (const olmhost::ListingFailure &failure : shard.failures) {
            // A file read with repairs was listed whole: its items are written, not failed.
            const bool repaired = olmhost::IsRepair(failure.code);
            ++(repaired ? repaired_ : failed_);
            if (progress_) std::fprintf(stderr, "\r\033[K");
            Error(o_.label + EscapeForLine(failure.entry_name) + ": " + EscapeForLine(failure.reason) +
                  (repaired ? " (its items are written with this repair)" : ""));
        }
        for (size_t i = 0; i < shard.items.size(); ++i, ++node) {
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
            std::string relative;
            {
                // Every item takes its name, chosen or not, failed or not: names follow the
                // listing alone, as list shows them.
                std::lock_guard lock(mutex_);
                relative = names_.assign(item.listedFolder, item.title);
            }
            if (progress_ && item.selected && item.state == ItemState::Failed) std::fprintf(stderr, "\r\033[K");
            commit(item, node, std::move(relative));
            if (fatal_.load()) return;
        }
        // Its items are done with: the records of a large archive need not stay to the end.
        std::lock_guard lock(mutex_);
        std::vector<Item>().swap(shard.items);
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

ExtractCounts Run::execute() {
    std::string error;
    int err = 0;
    if (!(target_ = TargetDir::open(o_.out, &error, &err))) {
        Error(error);
        noOutput_ = true;
        return finish();
    }
    uint64_t first = 0, end = archive_->entryCount();
    bool lastShard = true;
    if (o_.shard) {
        const std::vector<olmhost::EntryRange> parts =
            olmhost::SplitEntries(*archive_, 0, archive_->entryCount(), o_.shard->second);
        if (o_.shard->first > parts.size()) return finish();  // more shards than entries: this one is empty
        first = parts[o_.shard->first - 1].first;
        end = parts[o_.shard->first - 1].end;
        lastShard = o_.shard->first == parts.size();
        // The names and node numbers of the entries before this shard, so that numbered copies
        // and NODE arguments mean what they mean in a run over the whole archive.
        if (first > 0) {
            try {
                olmhost::ExtractionSession before(module_, archive_);
                const bool ok = before.list(
                    0, first,
                    [&](const olmhost::ListedNode &node) {
                        names_.assign(node.folder, node.title);
                        ++firstNode_;
                    },
                    {}, &error);
                if (!ok) throw std::runtime_error(error);
            } catch (const std::exception &e) {
                fatal(e.what());
                return finish();
            }
        }
    }
    const size_t parts = std::max<size_t>(1, size_t{o_.jobs} * 4);
    for (const olmhost::EntryRange &range : olmhost::SplitEntries(*archive_, first, end, parts)) {
        Shard shard;
        shard.range = range;
        shards_.push_back(std::move(shard));
    }
    std::vector<std::thread> workers;
    const size_t count = std::min<size_t>(o_.jobs, shards_.size());
    for (size_t i = 0; i < count; ++i) workers.emplace_back([this] { worker(); });
    commitAll();
    if (!fatal_.load() && g_interrupted != 0) fatal("interrupted");
    for (std::thread &t : workers) t.join();
    showProgress(true);
    if (!fatal_.load() && lastShard) {
        uint64_t listed = firstNode_;
        for (const Shard &shard : shards_) listed += shard.count;
        reportUnknownNodes(listed);
    }
    // Whatever was not put in place is removed with its temporary file.
    shards_.clear();
    return finish();
}

// --entry: the entry way, item 1, for any XML file (one of another kind is copied as it is).
ExtractCounts Run::extractEntries() {
    std::string error;
    int err = 0;
    if (!(target_ = TargetDir::open(o_.out, &error, &err))) {
        Error(error);
        noOutput_ = true;
        return finish();
    }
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
        if (items) title = title.substr(0, title.rfind('.')) + ".msg";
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
        std::unique_ptr<olmhost::StagedOutput> output = olmhost::StagedOutput::create(folderFd, folderPath, &error, &err);
        ::close(folderFd);
        if (output == nullptr) {
            fatal(error);
            break;
        }
        const olmhost::ExtractResult result = session->extractEntry(entry, 1, output->object());
        const bool finished = output->finish(mode_);
        Item item;
        if (result.ok() && finished) {
            item.state = ItemState::Written;
            item.output = std::move(output);
            item.warnings = result.warnings;
            ++waiting_;
        } else if (!finished && olmhost::IsOutputFailure(output->errorNumber())) {
            fatal(folderPath + ": " + output->error());
            break;
        } else {
            item.state = ItemState::Failed;
            item.reason = !result.ok() ? result.reason : output->error();
        }
        commit(item, entry, names_.assign(folder, title));
        if (fatal_.load()) break;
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
    Run run(options, module, std::move(archive));
    return options.entries.empty() ? run.execute() : run.extractEntries();
}

}  // namespace olmcli
