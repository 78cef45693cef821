// olmfilter command: reading a subcommand's arguments (long options with "=" or a separate value, "--").
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/listing.h"

namespace olmcli {

// Walks a subcommand's arguments. An argument that starts with "-" (and is not "-" alone) is an
// option until "--", after which every argument is an operand, so an archive named "-x.olm" can
// be given as "-- -x.olm".
class ArgReader {
public:
    explicit ArgReader(const std::vector<std::string> &args) : args_(args) {}

    // Moves to the next argument; false at the end ("--" itself is skipped).
    bool next();
    const std::string &arg() const { return args_[i_]; }
    bool isOption() const { return option_; }
    // True when the current option is --name (or --name=VALUE), or the short form given.
    bool is(const char *longName, const char *shortName = nullptr) const;
    // The current option's value: after "=", else the next argument. False when there is none.
    bool value(std::string *out);

private:
    const std::vector<std::string> &args_;
    size_t i_ = 0;
    bool started_ = false;
    bool ended_ = false;  // "--" seen
    bool option_ = false;
};

// A decimal number of at most 19 digits.
bool ParseNumber(const std::string &text, uint64_t *value);

// "email,task,...": the kinds named, added to *kinds; false for an unknown name.
bool ParseKinds(const std::string &text, std::set<olmhost::ItemKind> *kinds);

}  // namespace olmcli
