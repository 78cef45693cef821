// olmfilter command: the output formats of extract (--format) and the kinds each carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/listing.h"

namespace olmcli {

// One row of the format table. To add a format, add a row (and its writer in the module).
struct OutputFormat {
    const char *name;       // as given to --format
    uint32_t code;          // the request's format (OLM_FORMAT_*)
    const char *extension;  // of the files written, with its dot
    // true: the items of one folder go, in listing order, into one file FOLDER + extension in
    // the folder's parent; false: one file per item in its folder.
    bool folderFile;
    bool (*carries)(olmhost::ItemKind kind);
};

// The table, in the order --help lists it. "msg" carries every kind.
const std::vector<OutputFormat> &OutputFormats();
// The msg row: what items get whose kind no listed format carries.
const OutputFormat &MsgFormat();

// "msg,eml,...": the formats named, in the order given, each once; false (with *unknown) for a
// name that is not in the table.
bool ParseFormats(const std::string &text, std::vector<const OutputFormat *> *formats, std::string *unknown);

// The formats of formats that carry kind, or the msg row alone when none does.
std::vector<const OutputFormat *> FormatsFor(const std::vector<const OutputFormat *> &formats, olmhost::ItemKind kind);

// A listed title ("NAME.msg") with the format's extension instead.
std::string TitleIn(const std::string &listedTitle, const OutputFormat &format);

}  // namespace olmcli
