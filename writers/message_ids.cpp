// writers: message ids in the angle brackets of RFC 5322 (Message-ID, In-Reply-To, References, Content-ID).
#include "writers/message_ids.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> BracketedIds(std::string_view list) {
    std::vector<std::string> ids;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && IsSpace(list[i])) ++i;
        if (i == list.size()) break;
        size_t end = i;
        // A bracketed id runs to its ">" (it may hold a quoted space); a bare one to white space.
        if (list[i] == '<') {
            const size_t close = list.find('>', i);
            end = close == std::string_view::npos ? list.size() : close + 1;
        } else {
            while (end < list.size() && !IsSpace(list[end])) ++end;
        }
        const std::string bare = UnbracketedId(list.substr(i, end - i));
        if (!bare.empty()) ids.push_back("<" + bare + ">");
        i = end;
    }
    return ids;
}

std::string UnbracketedId(std::string_view id) {
    while (!id.empty() && IsSpace(id.front())) id.remove_prefix(1);
    while (!id.empty() && IsSpace(id.back())) id.remove_suffix(1);
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    return std::string(id);
}
