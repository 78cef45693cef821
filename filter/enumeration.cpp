// olmfilter module: VwStreamRead, the archive listing: every item of every XML member as one node.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "containers/array_list.h"
#include "boundary/archive_view.h"
#include "boundary/document_state.h"
#include "boundary/output.h"
#include "halbase/exception.h"
#include "olm/listing_node.h"
#include "olm/xml_reader.h"
#include "olmfilter/olmfilter.h"

namespace {

// Case-sensitive, and the first ".xml" of the name (read as NUL-terminated text) must be its
// end: "a.xml.xml" and "a.xml.bak" are not XML files, nor is ".xml" alone.
bool IsXmlName(std::string_view name) {
    if (name.size() < 5) return false;
    const std::string_view text = name.substr(0, std::min(name.size(), name.find('\0')));
    return text.find(".xml") == name.size() - 4;
}

// What one VwStreamRead keeps from member to member: most members hold one e-mail each, so
// their readers share a cache, and the root tag and the nodes are used again.
struct Walk {
    std::shared_ptr<OLMReaderCache> cache;
    OLMXmlTag root;
    OLMListingNodes nodes;
};

// True when an element or text follows the root element, which the pull reader refuses as lying
// after the root (a second root element, say): the walk stops at the root's end tag and never
// read it. Anything else the rest of the member holds is left as the walk left it.
bool SomethingAfterRoot(OLMXmlReader& reader) {
    try {
        OLMXmlTag tag;
        while (reader.ReadNextTag(tag)) {
        }
    } catch (const vesk::Exception& e) {
        return e.code() == UTXML_ERR_AFTER_ROOT;
    }
    return false;
}

// Lists the items of the XML member at entry; the reader is released on every way out, and the
// records of items already listed stay in the node list. Returns what the reader repaired or
// ignored on the way (UTXML_REPAIRED_* / UTXML_IGNORED_* flags).
uint32_t ListItems(DocumentState& state, OlmArchiveObject& archive, uint64_t entry, Walk& walk) {
    OLMXmlTag& root = walk.root;
    root.info = UTXMLTagInfo{};  // as a new tag: the id is 0 should the read deliver nothing
    OLMListingNodes& nodes = walk.nodes;
    OLMXmlReader reader(&archive, entry, walk.cache);
    reader.ReadNextTag(root);
    const int32_t kind = root.TagId();

    // Each item is read by a node in the state of a new one (Renew); the nodes stay with the
    // walk, so whatever a failing item left in one is cleared by the next First.
    OLMNodeId position{};
    OLMFieldsNode* node = nodes.First(kind, reader, &state);
    reader.GetStateInfo(position.position);
    uint32_t item = 0;
    while (node != nullptr) {
        if (!node->ReadNext(reader)) break;
        ++item;
        node->PutNode(item);
        if (state.nodes != nullptr) {
            auto* record = new OLMNodeId(position);
            record->entry_index = entry;
            record->item_number = item;
            try {
                state.nodes->add(record);
            } catch (...) {
                delete record;
                throw;
            }
        }
        node->Renew();
        reader.GetStateInfo(position.position);
    }
    const uint32_t repairs = reader.Repairs();  // of what was listed, not of what follows
    // The export's category list is the one XML file known to hold no item list.
    if (node == nullptr && reader.FileName() != vesk::WString("Categories.xml"))
        olm::output::Warning(state, 0,
                             "its root element is none of emails, contacts, appointments, tasks, notes and groups; "
                             "nothing in it is listed");
    else if (node != nullptr && SomethingAfterRoot(reader))
        olm::output::Warning(state, 0, "a second root element or text follows the root element; it is not listed");
    return repairs;
}

// Repairs that change what a listed file says are reported after its items: the items stay
// listed (with U+FFFD where bytes were bad), and the host learns that the file is not sound.
// Disallowed characters and bad references are repaired silently, as before: they are text the
// export holds (a stray '&', a control character), not damaged bytes.
constexpr int32_t kEntityDeclarationsIgnored = -26;
constexpr struct {
    uint32_t flag;
    int32_t code;
    const char* reason;
} kReportedRepairs[] = {
    {UTXML_REPAIRED_INVALID_UTF8, UTXML_ERR_INVALID_UTF8, "invalid UTF-8 replaced by U+FFFD"},
    {UTXML_IGNORED_ENTITY_DECLARATIONS, kEntityDeclarationsIgnored, "entity declarations ignored"},
};

}  // namespace

extern "C" int32_t VwStreamRead(void* /*file_handle*/, DocumentState* state) {
    if (state == nullptr) return 0;
    OlmArchiveObject* archive = state->archive();
    const uint64_t count = archive != nullptr ? archive->entry_count : 0;
    uint64_t i = state->save.next_entry;
    bool stop = false;
    Walk walk;
    try {
        walk.cache = std::make_shared<OLMReaderCache>();
    } catch (const std::bad_alloc&) {
        // each reader makes its own
    }
    while (i < count && !stop) {
        std::string_view name;
        if (!olm::EntryName(*state, i, &name)) {
            olm::output::Failure(*state, -4, "the entry's name lies outside the archive's name block");
        } else if (IsXmlName(name)) {
            try {
                const uint32_t repairs = ListItems(*state, *archive, i, walk);
                int32_t code = 0;
                std::string reason;
                for (const auto& reported : kReportedRepairs) {
                    if ((repairs & reported.flag) == 0) continue;
                    if (code == 0) code = reported.code;
                    if (!reason.empty()) reason += "; ";
                    reason += reported.reason;
                }
                if (code != 0) olm::output::Failure(*state, code, reason.c_str());
            } catch (const vesk::Exception& failure) {
                olm::output::Failure(*state, failure.code(), failure.hasMessage() ? failure.message() : "");
            } catch (const std::bad_alloc&) {
                olm::output::Failure(*state, -32, "out of memory");
            } catch (const std::exception& failure) {
                olm::output::Failure(*state, 0, failure.what());
            } catch (...) {
                olm::output::Failure(*state, 0, "");
            }
        }
        ++i;
        state->save.next_entry = i;
        stop = olm::output::Break(*state, OLM_BREAK_ENTRY) != 0;
    }
    if (i >= count) olm::output::Break(*state, OLM_BREAK_END_OF_ARCHIVE);
    return 0;
}
