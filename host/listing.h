// olmhost: the listing model: the module's listing callbacks turned into nodes and failed files.
#ifndef OLMHOST_LISTING_H
#define OLMHOST_LISTING_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/file_objects.h"
#include "host/module.h"
#include "host/sink.h"
#include "olmfilter/olmfilter.h"

namespace olmhost {

// What a node is, by its kind and class codes. Groups carry the contact codes; the listing tells
// them apart by the root element of their file (see ListingSink).
enum class ItemKind { Email, Contact, Group, Calendar, Task, Note, Unknown };
const char *KindName(ItemKind kind);  // "email", "contact", "group", "calendar", "task", "note", "unknown"

// Field labels the module reports, with short names for output ("from", "to", "cc", "subject",
// "sent", "received", "modified", "organizer", "name", "job-title"); null for another label.
const char *FieldName(uint32_t label);

struct ListedField {
    uint32_t label = 0;
    std::string value;  // UTF-8; address lists keep the module's ";" between addresses
};

struct ListedNode {
    uint32_t number = 0;              // node number: its place in the module's node list
    std::vector<std::string> folder;  // folder components of the name, UTF-8
    std::string title;                // the last component: title (or "NONE") and ".msg"
    std::vector<ListedField> fields;  // in report order, only fields with a value
    uint32_t kind_code = 0;
    uint32_t class_code = 0;
    NodeLocator locator{};
    ItemKind kind = ItemKind::Unknown;

    // The folder components and the title joined with "/".
    std::string path() const;
    // The folder components joined with "/" ("" at the archive's top).
    std::string folderPath() const;
    const ListedField *field(uint32_t label) const;
};

// One archive entry the module could not list (callback 20). Its items before the failure stay
// listed.
struct ListingFailure {
    uint64_t entry = 0;
    std::string entry_name;
    int32_t code = 0;    // the module's failure code (0 when it gave none)
    std::string reason;  // one line
    bool warning = false;  // a warning of the module: the file was listed, something in it was not
};

// True for the codes of a file the module listed whole after repairing it (-23: invalid UTF-8
// replaced by U+FFFD; -26: entity declarations ignored), which is no loss of its items.
inline bool IsRepair(int32_t code) { return code == -23 || code == -26; }

// A sink that assembles the listing callbacks of one document into ListedNode values and hands
// each to onNode as soon as it is complete, so a listing of any size takes constant memory.
//
// Which entry a failure belongs to: the module examines entries in order from the save block's
// next entry and sends exactly one entry break (callback 5, kind 11) after each, and callback 20
// comes before the break of the entry it is about. So the sink counts entry breaks from the
// first entry of each VwStreamRead (beginRead) and needs no call back into the module. The
// reason is what the module sent with the failure, preceded by the host's own error for that
// entry (a CRC mismatch, data ending early) when its member streams logged one.
class ListingSink : public Sink {
public:
    // archive names the entries; log (may be null) is the error log shared by the document's
    // archive view and member streams.
    ListingSink(std::shared_ptr<Archive> archive, std::shared_ptr<ErrorLog> log);

    std::function<void(const ListedNode &)> onNode;
    std::function<void(const ListingFailure &)> onFailure;
    // Asked after each entry: true stops this VwStreamRead there (the next one goes on).
    std::function<bool(uint64_t entry)> stopAfter;

    // Call before every VwStreamRead with the archive entry the read starts at.
    void beginRead(uint64_t next_entry);
    // For a document whose view holds the archive's entries from first on (NewArchiveView): its
    // locators are counted from there, and its end of the archive (break 2) is the archive's end
    // only when last. Entries 0 on, last, until set.
    void setWindow(uint64_t first, bool last) {
        window_first_ = first;
        window_last_ = last;
    }

    intptr_t output(const Call &call) override;
    // A warning goes to onFailure as a ListingFailure with warning set, named like a failure.
    void warning(int32_t code, const char *text) override;

    bool ended() const { return ended_; }
    uint32_t nodeCount() const { return next_number_; }
    uint64_t failureCount() const { return failures_; }
    uint64_t nextEntry() const { return entry_; }

private:
    void resetNode();
    std::string takeString();  // a spare string (empty, or holding stale text), or a new one
    ItemKind resolveKind(uint32_t kind_code, uint32_t entry);

    std::shared_ptr<Archive> archive_;
    std::shared_ptr<ErrorLog> log_;
    size_t log_seen_ = 0;  // log lines that belong to earlier entries
    uint64_t entry_ = 0;
    uint64_t window_first_ = 0;
    bool window_last_ = true;
    bool ended_ = false;
    uint32_t next_number_ = 0;
    uint64_t failures_ = 0;

    // The node being assembled.
    ListedNode node_;
    std::string text_;      // the current text segment, as UTF-8
    char16_t pending_ = 0;  // a high surrogate that ended the segment's last text, unpaired yet
    bool in_field_ = false;
    uint32_t label_ = 0;
    int segment_ = 0;      // segments ended by callback 2 in this node; the first is the name
    int data_blocks_ = 0;
    std::vector<std::string> spare_;  // the last node's strings, kept for their room

    std::map<uint32_t, ItemKind> contact_kinds_;  // entry -> contact or group
};

// Everything one listing produced, for callers that want it at once (tests, small archives).
struct Listing {
    std::vector<ListedNode> nodes;
    std::vector<ListingFailure> failures;
};

// Lists an open archive through a loaded module: opens a document on each run of
// entries_per_document entries in turn (its view holding those entries only), defines the
// section, calls VwStreamRead until the end of the run, and closes the last document. onNode / onFailure
// (either may be empty) receive the results as they come. Returns false, with *error as one
// line, only when the archive cannot be listed at all (the module refuses the archive view or
// stops making progress); failures of single files are not errors here.
struct ListOptions {
    std::function<void(const ListedNode &)> onNode;
    std::function<void(const ListingFailure &)> onFailure;
    std::function<bool(uint64_t entry)> stopAfter;  // breaks one VwStreamRead into several
    uint64_t first_entry = 0;                       // the first entry listed
    uint64_t entries_per_document = 4096;           // entries of each document's view
};
bool ListArchive(const Module &module, const std::shared_ptr<Archive> &archive, const ListOptions &options,
                 std::string *error);

// The same, collecting everything.
bool ListArchive(const Module &module, const std::shared_ptr<Archive> &archive, Listing *listing,
                 std::string *error);

// The name of an XML file's root element, from its first bytes (after a byte order mark,
// comments, processing instructions and a DOCTYPE); "" when there is none or it cannot be read.
std::string RootElementName(Archive &archive, uint64_t entry);

}  // namespace olmhost

#endif
