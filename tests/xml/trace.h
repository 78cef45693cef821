// tests xml: traces of our reader and of expat in one format, a token-stepping driver, a document generator.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mervio/xml/utxml.h"
#include "memory_file.h"

namespace xmltest {

// The element names test documents use; "?" stands for a name in no map.
const std::vector<UTXMLTagMapEntry> &vocabularyMap();
std::string nameOf(int32_t id);

std::string utf8(const char16_t *s, size_t n);
std::u16string utf16(const std::string &s);

struct Options {
    size_t chunk = SIZE_MAX;    // bytes per read of the file object
    uint32_t capacity = 1024;   // UTF-16 units per UTXMLReadContent
    bool readText = true;       // false: never read text, skip it (what a listing does)
    // With readText false: skip inside UTXMLReadNextTagSkippingText instead of 101 and
    // UTXMLSkipContent, and check what it says of repeated attributes.
    bool skipInOneCall = false;
    bool replaceInvalid = true;
    // Instead of the test vocabulary: these names (sorted bytewise), ids 1000 + index.
    const std::vector<std::string> *names = nullptr;
};

// Tokens: "<name a=\"v\">" for a start tag, "[text]" for one chunk of an element's text,
// "</name>" for an end tag.
struct Trace {
    std::vector<std::string> tokens;
    int32_t code = 0;  // UTXML_END_OF_DOCUMENT, a reader error, or kExpatError
};
constexpr int32_t kExpatError = -999;

// One reader over one file, stepped token by token.
class Driver {
public:
    Driver(MemoryFile &file, const Options &options);
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    bool next(std::string &token);  // false at the end or an error: see code()
    int32_t code() const { return code_; }

    struct Saved {
        std::array<unsigned char, UTXML_POSITION_SIZE> position;
        bool inText;
    };
    Saved save();
    int32_t restore(const Saved &saved);
    // UTXMLRewind over file, then the options and map of a new driver.
    int32_t rewind(MemoryFile &file);

    UTXMLState &state() { return state_; }

private:
    std::string name(int32_t id) const;

    UTXMLState state_{};
    Options options_;
    std::vector<UTXMLTagMapEntry> map_;
    bool inText_ = false;
    int32_t code_ = 0;
    uint64_t lastRun_ = 0;  // the attribute run of the last start tag with attributes
    std::string lastAttributes_;
};

Trace readAll(const std::string &document, const Options &options);
// Merges consecutive text chunks into one token.
Trace joinText(const Trace &trace);
Trace expatTrace(const std::string &document, bool readText = true, const std::vector<std::string> *names = nullptr);
// Every element name of a well-formed document, sorted bytewise (found with expat).
std::vector<std::string> elementNames(const std::string &document);
std::string show(const Trace &trace);  // tokens joined, then "|" and the code

std::string generateDocument(std::mt19937 &rng);

}  // namespace xmltest
