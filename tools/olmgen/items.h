// The items of a generated archive: one function per kind, each a pure function of the options,
// the item's index and (for e-mails) its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "olmgen/generator.h"

namespace olmgen {

// Random streams, one per purpose, so that kinds do not disturb each other.
enum class Stream : std::uint64_t { Email = 1, Contact, Event, Task, Note, Group, Attachment, EmailVariety };

// An attachment of a generated e-mail: what its XML says and how its data member is made.
struct GeneratedAttachment {
    std::string name;         // file name as shown to the user (may be non-ASCII)
    std::string extension;    // without the dot
    std::string contentType;
    std::string contentId;    // empty unless inline
    std::string member;       // archive path of the attachment's data
    std::uint64_t size = 0;
    std::uint64_t dataSeed = 0;
    bool missing = false;     // named by the e-mail, but its member is not written
};

struct EmailItem {
    std::string xml;  // the whole member: <emails elementCount="1"><email>...</email></emails>
    std::vector<GeneratedAttachment> attachments;
};

struct MailFolder {
    std::string root;  // "Local" or "Accounts/<account>"
    std::string path;  // folder path below com.microsoft.__Messages, '/' between names
    unsigned weight = 1;
    bool outgoing = false;  // sent items and drafts
    bool drafts = false;
    std::string memberFolder() const { return root + "/com.microsoft.__Messages/" + path; }
};

// The mail folders of generated archives, in the order they are written.
const std::vector<MailFolder>& mailFolders();
// Folders that exist but hold no mail, as in real exports.
const std::vector<std::string>& emptyMailFolders();

EmailItem makeEmail(const Options& options, std::uint64_t index, const MailFolder& folder);
// Streams the attachment's bytes in pieces; the same description always gives the same bytes.
void writeAttachmentData(const GeneratedAttachment& attachment, const std::function<void(std::string_view)>& out);

// One item element each (<contact>...</contact> and so on), to go inside the kind's root.
std::string makeContact(const Options& options, std::uint64_t index);
std::string makeEvent(const Options& options, std::uint64_t index);
std::string makeTask(const Options& options, std::uint64_t index);
std::string makeNote(const Options& options, std::uint64_t index);
std::string makeGroup(const Options& options, std::uint64_t index);
std::string categoriesXml();

}  // namespace olmgen
