// olmfilter command: reading a subcommand's arguments (long options with "=" or a separate value, "--").
#include "cli/options.h"

namespace olmcli {

bool ArgReader::next() {
    i_ = started_ ? i_ + 1 : 0;
    started_ = true;
    if (!ended_ && i_ < args_.size() && args_[i_] == "--") {
        ended_ = true;
        ++i_;
    }
    if (i_ >= args_.size()) return false;
    option_ = !ended_ && args_[i_].size() > 1 && args_[i_][0] == '-';
    return true;
}

bool ArgReader::is(const char *longName, const char *shortName) const {
    if (!option_) return false;
    const std::string &a = arg();
    if (shortName != nullptr && a == shortName) return true;
    const std::string name = std::string("--") + longName;
    return a == name || (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=');
}

bool ArgReader::value(std::string *out) {
    const std::string &a = arg();
    if (a.rfind("--", 0) == 0) {
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            *out = a.substr(eq + 1);
            return true;
        }
    }
    if (i_ + 1 >= args_.size()) return false;
    *out = args_[++i_];
    return true;
}

bool ParseNumber(const std::string &text, uint64_t *value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::stoull(text);
    return true;
}

bool ParseKinds(const std::string &text, std::set<olmhost::ItemKind> *kinds) {
    using olmhost::ItemKind;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const ItemKind kind : {ItemKind::Email, ItemKind::Contact, ItemKind::Group, ItemKind::Calendar,
                                    ItemKind::Task, ItemKind::Note}) {
            if (name == olmhost::KindName(kind)) {
                kinds->insert(kind);
                known = true;
            }
        }
        if (!known) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace olmcli
