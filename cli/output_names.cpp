// olmfilter command: safe file and folder names for converted items, and numbered copies on collision.
#include "cli/output_names.h"

#include <cstdio>

namespace olmcli {

namespace {

// Cuts text to at most max bytes, backing off to the start of a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t max) {
    if (text.size() <= max) return text;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

}  // namespace

std::string SafeComponent(std::string_view name, size_t maxBytes) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        out += (c < 0x20 || c == 0x7F || c == '/' || c == '\\') ? '_' : ch;
    }
    out = CutUtf8(std::move(out), maxBytes == 0 ? 1 : maxBytes);
    if (out.find_first_not_of('.') == std::string::npos) out.assign(out.empty() ? 1 : out.size(), '_');
    return out;
}

std::string SafeFolder(const std::vector<std::string> &folder) {
    std::string out;
    for (const std::string &part : folder) {
        if (!out.empty()) out += '/';
        out += SafeComponent(part);
    }
    return out;
}

void NameTable::reserveFolders(const std::string &safeFolder) {
    if (safeFolder.empty() || knownFolders_.count(safeFolder) != 0) return;
    size_t start = 0;
    while (start <= safeFolder.size()) {
        const size_t slash = safeFolder.find('/', start);
        const size_t end = slash == std::string::npos ? safeFolder.size() : slash;
        const std::string parent = start == 0 ? "" : safeFolder.substr(0, start - 1);
        used_[parent].insert(safeFolder.substr(start, end - start));
        knownFolders_.insert(safeFolder.substr(0, end));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

std::string NameTable::assign(const std::string &safeFolder, std::string_view title) {
    reserveFolders(safeFolder);
    std::string_view stem = title, extension;
    if (const size_t dot = title.rfind('.'); dot != std::string_view::npos && dot > 0 && title.size() - dot <= 8) {
        stem = title.substr(0, dot);
        extension = title.substr(dot);
    }
    const std::string safeStem = SafeComponent(stem);
    const std::string safeExtension = extension.empty() ? std::string() : SafeComponent(extension, 8);
    std::set<std::string> &names = used_[safeFolder];
    std::string candidate = safeStem + safeExtension;
    for (unsigned n = 2; names.count(candidate) != 0; ++n)
        candidate = safeStem + " (" + std::to_string(n) + ")" + safeExtension;
    names.insert(candidate);
    return safeFolder.empty() ? candidate : safeFolder + "/" + candidate;
}

std::string EscapeForLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

}  // namespace olmcli
