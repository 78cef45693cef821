// olmhost: the listing model over the module's listing callbacks, and the listing driver.
#include "host/listing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/document.h"
#include "host/member_reader.h"

namespace olmhost {

namespace {

// An unpaired surrogate's replacement, U+FFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char *PutUtf8(char *o, char32_t c) {
    if (c < 0x80) {
        *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | (c >> 6));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (c >> 12));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}

// Appends UTF-16 units to out as UTF-8; an unpaired surrogate becomes U+FFFD. A high surrogate
// at the end of the units is held in *pending (0 when none), since the module may send a pair
// split over two texts or a text and a character: the next append pairs it, or writes U+FFFD
// for it. Every unit gives at most three bytes (a pair gives four for two), so the units are
// written into room for three each; out keeps its capacity, so a string used again allocates
// nothing.
void AppendUtf8(const char16_t *text, size_t n, std::string &out, char16_t *pending) {
    const size_t old = out.size();
    out.resize(old + n * 3 + 3);
    char *const first = out.data();
    char *o = first + old;
    size_t i = 0;
    if (*pending != 0) {
        if (n > 0 && text[0] >= 0xDC00 && text[0] <= 0xDFFF) {
            o = PutUtf8(o, 0x10000 + ((char32_t{*pending} - 0xD800) << 10) + (text[0] - 0xDC00));
            i = 1;
        } else {
            o = PutUtf8(o, 0xFFFD);
        }
        *pending = 0;
    }
    while (i < n) {
        // Listing texts are mostly ASCII: eight units a step while they are.
#if defined(__SSE2__)
        while (i + 8 <= n) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                                  _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(units, units));
            o += 8;
            i += 8;
        }
#endif
        while (i + 4 <= n) {
            uint64_t units;
            std::memcpy(&units, text + i, sizeof units);
            if ((units & 0xFF80FF80FF80FF80u) != 0) break;
            if constexpr (std::endian::native == std::endian::little) {
                const auto bytes = static_cast<uint32_t>((units & 0xFFu) | ((units >> 8) & 0xFF00u) |
                                                         ((units >> 16) & 0xFF0000u) | ((units >> 24) & 0xFF000000u));
                std::memcpy(o, &bytes, sizeof bytes);
            } else {
                for (int k = 0; k < 4; ++k) o[k] = static_cast<char>(text[i + static_cast<size_t>(k)]);
            }
            o += 4;
            i += 4;
        }
        if (i == n) break;
        char32_t c = text[i++];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i == n) {
                *pending = static_cast<char16_t>(c);
                break;
            }
            if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i] - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        o = PutUtf8(o, c);
    }
    out.resize(static_cast<size_t>(o - first));
}

bool IsNameChar(unsigned char c) {
    return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>' && c != '<';
}

// The root element name in the first bytes of an XML document, or "" when they do not show one.
std::string FindRootName(std::string_view s) {
    size_t i = 0;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        if (i >= s.size() || s[i] != '<') return "";
        const std::string_view rest = s.substr(i);
        if (rest.substr(0, 4) == "<!--") {
            const size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos) return "";
            i = end + 3;
        } else if (rest.substr(0, 2) == "<?") {
            const size_t end = s.find("?>", i + 2);
            if (end == std::string_view::npos) return "";
            i = end + 2;
        } else if (rest.substr(0, 2) == "<!") {
            // A DOCTYPE, perhaps with an internal subset in brackets.
            int brackets = 0;
            size_t j = i + 2;
            for (; j < s.size(); ++j) {
                if (s[j] == '[') ++brackets;
                else if (s[j] == ']') --brackets;
                else if (s[j] == '>' && brackets <= 0) break;
            }
            if (j >= s.size()) return "";
            i = j + 1;
        } else {
            size_t j = i + 1;
            while (j < s.size() && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
            if (j >= s.size()) return "";  // the name may go on past what was read
            return std::string(s.substr(i + 1, j - i - 1));
        }
    }
}

// Host log lines read "ARCHIVE: ENTRY: message"; the failure line names the entry itself.
std::string StripPrefix(const std::string &line, const std::string &archive, std::string_view entry) {
    const std::string prefix = archive + ": " + std::string(entry) + ": ";
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return line;
}

}  // namespace

const char *KindName(ItemKind kind) {
    switch (kind) {
        case ItemKind::Email: return "email";
        case ItemKind::Contact: return "contact";
        case ItemKind::Group: return "group";
        case ItemKind::Calendar: return "calendar";
        case ItemKind::Task: return "task";
        case ItemKind::Note: return "note";
        case ItemKind::Unknown: break;
    }
    return "unknown";
}

const char *FieldName(uint32_t label) {
    switch (label) {
        case 0x1367C: return "from";
        case 0x1366A: return "to";
        case 0x1366B: return "cc";
        case 0x1366D: return "subject";
        case 0x13683: return "sent";
        case 0x1367F: return "received";
        case 0x13681: return "modified";
        case 0x13727: return "organizer";
        case 0x13675: return "name";
        case 0x136D1: return "job-title";
        default: return nullptr;
    }
}

std::string ListedNode::folderPath() const {
    std::string out;
    for (const std::string &part : folder) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::string ListedNode::path() const {
    std::string out = folderPath();
    if (!out.empty()) out += '/';
    return out + title;
}

const ListedField *ListedNode::field(uint32_t label) const {
    for (const ListedField &f : fields)
        if (f.label == label) return &f;
    return nullptr;
}

std::string RootElementName(Archive &archive, uint64_t entry) {
    std::string error;
    std::unique_ptr<MemberReader> reader = archive.openMember(entry, &error);
    if (reader == nullptr) return "";
    std::string head(4096, '\0');
    size_t have = 0;
    while (have < head.size()) {
        const int64_t got = reader->read(head.data() + have, head.size() - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    head.resize(have);
    return FindRootName(head);
}

ListingSink::ListingSink(std::shared_ptr<Archive> archive, std::shared_ptr<ErrorLog> log)
    : archive_(std::move(archive)), log_(std::move(log)) {}

void ListingSink::beginRead(uint64_t next_entry) {
    entry_ = next_entry;
    if (log_ != nullptr) log_seen_ = log_->size();
}

std::string ListingSink::takeString() {
    if (spare_.empty()) return std::string();
    std::string text = std::move(spare_.back());
    spare_.pop_back();
    return text;
}

void ListingSink::resetNode() {
    // Cleared member by member, so the vectors keep their room for the next node, and the
    // strings go back to the spares with theirs.
    node_.number = 0;
    for (std::string &part : node_.folder) spare_.push_back(std::move(part));
    node_.folder.clear();
    node_.title.clear();
    for (ListedField &field : node_.fields) spare_.push_back(std::move(field.value));
    node_.fields.clear();
    node_.kind_code = 0;
    node_.class_code = 0;
    node_.locator = NodeLocator{};
    node_.kind = ItemKind::Unknown;
    text_.clear();
    pending_ = 0;
    in_field_ = false;
    label_ = 0;
    segment_ = 0;
    data_blocks_ = 0;
}

ItemKind ListingSink::resolveKind(uint32_t kind_code, uint32_t entry) {
    switch (kind_code) {
        case 0x30000: return ItemKind::Email;
        case 0x50000: return ItemKind::Calendar;
        case 0x60000: return ItemKind::Note;
        case 0x70000: return ItemKind::Task;
        case 0x40000: break;
        default: return ItemKind::Unknown;
    }
    // Contacts and groups share their codes; their files' root elements differ. One look at the
    // first bytes per file, remembered.
    auto found = contact_kinds_.find(entry);
    if (found != contact_kinds_.end()) return found->second;
    ItemKind kind = ItemKind::Contact;
    if (archive_ != nullptr && entry < archive_->entryCount() && RootElementName(*archive_, entry) == "groups")
        kind = ItemKind::Group;
    contact_kinds_.emplace(entry, kind);
    return kind;
}

void ListingSink::warning(int32_t code, const char *text) {
    ListingFailure w;
    w.entry = entry_;
    if (archive_ != nullptr && entry_ < archive_->entryCount()) w.entry_name = archive_->name(entry_);
    w.code = code;
    w.reason = text;
    w.warning = true;
    if (onFailure) onFailure(w);
}

intptr_t ListingSink::output(const Call &call) {
    switch (call.id) {
        case OLM_CB_TEXT_BEGIN:
            text_.clear();
            pending_ = 0;
            break;
        case OLM_CB_TEXT:
            if (call.a != 0 && call.b > 0)
                AppendUtf8(reinterpret_cast<const char16_t *>(call.a), static_cast<size_t>(call.b), text_, &pending_);
            break;
        case OLM_CB_CHARACTER: {
            const auto unit = static_cast<char16_t>(call.a);
            AppendUtf8(&unit, 1, text_, &pending_);
            break;
        }
        case OLM_CB_FIELD_BEGIN:
            in_field_ = true;
            label_ = 0;
            if (call.c != 0) std::memcpy(&label_, reinterpret_cast<const void *>(call.c), sizeof label_);
            break;
        case OLM_CB_FIELD_END:
            if (in_field_) {
                std::string value = takeString();
                value.assign(text_);
                if (pending_ != 0) value += kReplacement;
                node_.fields.push_back(ListedField{label_, std::move(value)});
            }
            in_field_ = false;
            break;
        case OLM_CB_SPECIAL_CHAR:
            if (segment_ == 0) {
                // The name: folder components and the title, separated by U+0000 (a zero byte
                // in UTF-8 too).
                const std::string_view name = text_;
                size_t start = 0;
                for (size_t zero; (zero = name.find('\0', start)) != std::string_view::npos; start = zero + 1) {
                    std::string part = takeString();
                    part.assign(name.substr(start, zero - start));
                    node_.folder.push_back(std::move(part));
                }
                node_.title.assign(name.substr(start));
                if (pending_ != 0) node_.title += kReplacement;
            }
            ++segment_;
            text_.clear();
            pending_ = 0;
            break;
        case OLM_CB_DATA:
            if (call.a != 0) {
                const void *block = reinterpret_cast<const void *>(call.a);
                if (data_blocks_ == 0) std::memcpy(&node_.kind_code, block, sizeof node_.kind_code);
                else if (data_blocks_ == 1) std::memcpy(&node_.class_code, block, sizeof node_.class_code);
                else if (data_blocks_ == 2) {
                    std::memcpy(&node_.locator, block, sizeof node_.locator);
                    // Archives past 2^32 entries are refused at open, so the sum fits.
                    node_.locator.entry_index += static_cast<uint32_t>(window_first_);
                }
            }
            ++data_blocks_;
            break;
        case OLM_CB_BREAK:
            if (call.a == OLM_BREAK_NODE) {
                node_.number = next_number_++;
                node_.kind = resolveKind(node_.kind_code, node_.locator.entry_index);
                if (onNode) onNode(node_);
                resetNode();
            } else if (call.a == OLM_BREAK_ENTRY) {
                const uint64_t done = entry_++;
                if (log_ != nullptr) log_seen_ = log_->size();
                return stopAfter && stopAfter(done) ? 1 : 0;
            } else if (call.a == OLM_BREAK_END_OF_ARCHIVE) {
                ended_ = window_last_;
            }
            break;
        case OLM_CB_ERROR: {
            ListingFailure failure;
            failure.entry = entry_;
            if (archive_ != nullptr && entry_ < archive_->entryCount()) failure.entry_name = archive_->name(entry_);
            failure.code = static_cast<int32_t>(call.b);
            std::string module_reason;
            if (call.c != 0) module_reason = reinterpret_cast<const char *>(call.c);
            std::string host_reason;
            if (log_ != nullptr) {
                // Only this entry's lines: each failure copies what it reads, not the whole log.
                const std::vector<std::string> lines = log_->linesFrom(log_seen_);
                for (const std::string& line : lines) {
                    if (!host_reason.empty()) host_reason += "; ";
                    host_reason += StripPrefix(line, archive_ != nullptr ? archive_->path() : "", failure.entry_name);
                }
                log_seen_ += lines.size();
            }
            if (module_reason.empty() && failure.code != 0) module_reason = "error code " + std::to_string(failure.code);
            if (!host_reason.empty())
                failure.reason = module_reason.empty() ? host_reason : host_reason + " (" + module_reason + ")";
            else
                failure.reason = module_reason.empty() ? "the module could not list this file" : module_reason;
            ++failures_;
            resetNode();  // whatever the failed item had sent is not a node
            if (onFailure) onFailure(failure);
            break;
        }
        default: break;
    }
    return 0;
}

bool ListArchive(const Module &module, const std::shared_ptr<Archive> &archive, const ListOptions &options,
                 std::string *error) {
    try {
        // The members are read and checked on another thread while this one parses them.
        ReadingAhead ahead(*archive, options.first_entry);
        DocumentFile file(archive);
        ListingSink sink(archive, file.log());
        sink.onNode = options.onNode;
        sink.onFailure = options.onFailure;
        sink.stopAfter = options.stopAfter;
        // The module keeps a node for every item it lists until its document closes, and its
        // view's records take 64 bytes an entry: a long listing goes through documents of so many
        // entries each, each over a view of its own entries only, and goes on from the entry
        // after. Node numbers and entries are the sink's, counted across documents.
        const uint64_t perDocument = std::max<uint64_t>(1, options.entries_per_document);
        const uint64_t total = archive->entryCount();
        Document doc(module, sink);
        for (uint64_t first = options.first_entry;;) {
            const uint64_t end = first < total ? first + std::min(perDocument, total - first) : first;
            const bool last = end >= total;
            file.setWindow(first, end);
            const int32_t rc = doc.open(file.object());
            if (rc != OLM_OPEN_OK) {
                const std::string failed = file.log()->last();
                *error = !failed.empty() ? failed
                                         : archive->path() + ": the module refused the archive (" + std::to_string(rc) + ")";
                return false;
            }
            doc.section();
            // The state keeps the last document's save block: this view's walk starts at its own
            // first entry.
            doc.setSaveBlock(OlmSaveBlock{});
            sink.setWindow(first, last);
            // Entries of this view, counted from its first.
            for (uint64_t next = 0; !sink.ended() && (last || next < end - first);) {
                sink.beginRead(first + next);
                doc.read();
                const uint64_t after = doc.saveBlock().next_entry;
                if (!sink.ended() && after <= next) {
                    *error = archive->path() + ": the module stopped listing at entry " + std::to_string(first + next);
                    return false;
                }
                next = after;
            }
            if (sink.ended()) break;
            first = end;
        }
        doc.close();
        return true;
    } catch (const std::exception &e) {
        *error = archive->path() + ": " + e.what();
        return false;
    }
}

bool ListArchive(const Module &module, const std::shared_ptr<Archive> &archive, Listing *listing,
                 std::string *error) {
    ListOptions options;
    options.onNode = [listing](const ListedNode &node) { listing->nodes.push_back(node); };
    options.onFailure = [listing](const ListingFailure &failure) { listing->failures.push_back(failure); };
    return ListArchive(module, archive, options, error);
}

}  // namespace olmhost
