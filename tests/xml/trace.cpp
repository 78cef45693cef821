// tests xml: the trace drivers and the random document generator.
#include "trace.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace xmltest {

namespace {
// Sorted in unsigned byte order; ids are 100 + index.
const char *const kNames[] = {"OPFMessageCopyBody", "Zed", "a", "b", "email", "item", "x:y", "\xC3\xBC" "ber"};
// Names the generator also uses but no map holds.
const char *const kUnmapped[] = {"unmapped", "long-name.with_9"};
// Generator::element() picks from these through the indices 0 to 4 in its order vector, so adding
// or removing a name means changing that vector too.
const char *const kAttributeNames[] = {"id", "xml:space", "k", "\xC3\xBC", "b-2"};
}  // namespace

// Built once, on the first call, and handed out by reference afterwards. "a" is at index 2 and so
// gets id 102.
const std::vector<UTXMLTagMapEntry> &vocabularyMap() {
    static const std::vector<UTXMLTagMapEntry> map = [] {
        std::vector<UTXMLTagMapEntry> m;
        for (size_t i = 0; i < std::size(kNames); ++i) m.push_back({uint32_t(100 + i), kNames[i]});
        return m;
    }();
    return map;
}

// The inverse of vocabularyMap(): 104 gives "email", while ids outside 100 to 107 give "?".
std::string nameOf(int32_t id) {
    if (id >= 100 && id < int32_t(100 + std::size(kNames))) return kNames[id - 100];
    return "?";
}

// Names the expat side the way Driver::name() names the reader's side, so an unmapped element is
// "?" in both traces. The binary search needs names sorted bytewise, which is how std::string
// compares.
static std::string mapName(const char *name, const std::vector<std::string> *names) {
    if (names) return std::binary_search(names->begin(), names->end(), std::string(name)) ? name : "?";
    for (const char *n : kNames)
        if (std::strcmp(n, name) == 0) return name;
    return "?";
}

// Picks the shortest form for cp. U+00E9 takes two bytes: 0xE9 >> 6 is 3, giving 0xC3, and the low
// six bits 0x29 give 0xA9.
static void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A surrogate without its partner becomes a visible marker instead of invalid UTF-8, so it shows
// up as a difference when traces are compared.
std::string utf8(const char16_t *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i below
            // consumes the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            out += "<lone surrogate>";
            continue;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Expects well-formed UTF-8: the lead byte alone decides the length, and continuation bytes are
// masked without being checked.
std::u16string utf16(const std::string &s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (b < 0x80) cp = b, n = 1;
        else if (b < 0xE0) cp = b & 0x1F, n = 2;
        else if (b < 0xF0) cp = b & 0x0F, n = 3;
        else cp = b & 0x07, n = 4;
        // The bound on i + k keeps a sequence cut off at the end of s from reading past it.
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // The reverse of the pairing in utf8(): 0x1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and whose low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// The options are copied, but names stays a pointer that name() reads again for each tag, so that
// vector must outlive the driver and keep its order.
Driver::Driver(MemoryFile &file, const Options &options) : options_(options) {
    EXPECT_EQ(UTXMLInit(&state_, file.file()), UTXML_OK);
    UTXMLSetOption(&state_, UTXML_OPT_REPLACE_INVALID, options.replaceInvalid ? 1 : 0);
    if (options.names) {
        for (size_t i = 0; i < options.names->size(); ++i) map_.push_back({uint32_t(1000 + i), (*options.names)[i].c_str()});
    } else {
        map_ = vocabularyMap();
    }
    EXPECT_EQ(UTXMLAddTagMap(&state_, "", 0, 0, map_.data(), int32_t(map_.size())), UTXML_OK);
}

// Ids follow whichever map the constructor installed: 1000 + index for a caller's names, 100 +
// index for the test vocabulary.
std::string Driver::name(int32_t id) const {
    if (!options_.names) return nameOf(id);
    if (id >= 1000 && size_t(id - 1000) < options_.names->size()) return (*options_.names)[size_t(id - 1000)];
    return "?";
}

Driver::~Driver() { UTXMLDeInit(&state_); }

// Yields one token per call. While inText_ is set it hands out text chunks; once the text runs out
// it falls through to the next tag in the same call, so the caller gets no empty token in between.
// The reader's own guarantees are checked along the way.
bool Driver::next(std::string &token) {
    // The end of the document and errors are both sticky: the reader is not called again until
    // restore() or rewind() clears code_.
    if (code_) return false;
    if (inText_) {
        // One unit more than the reader is told about, all filled with a marker, so that
        // buffer[count] exists even for a full buffer and reveals a write past the count.
        std::vector<char16_t> buffer(options_.capacity + 1, u'\xABCD');
        uint32_t count = 0;
        int32_t r = UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer.data(), options_.capacity, &count);
        // Only a capacity of 1 may end up here: a surrogate pair needs two units and must not be
        // split. The retry offers exactly two, plus one for the marker.
        if (r == UTXML_ERR_BUFFER_TOO_SMALL) {
            EXPECT_EQ(options_.capacity, 1u);
            EXPECT_EQ(count, 0u);
            buffer.assign(3, u'\xABCD');
            r = UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer.data(), 2, &count);
            EXPECT_EQ(count, 2u);
        }
        if (r == UTXML_OK) {
            EXPECT_GT(count, 0u);
            // The retry above can deliver 2 units even when the capacity is 1, hence the maximum.
            EXPECT_LE(count, std::max<uint32_t>(options_.capacity, 2));
            EXPECT_EQ(buffer[count], u'\xABCD') << "wrote past the count";
            EXPECT_FALSE(buffer[count - 1] >= 0xD800 && buffer[count - 1] < 0xDC00) << "split surrogate pair";
            EXPECT_FALSE(buffer[0] >= 0xDC00 && buffer[0] < 0xE000) << "split surrogate pair";
            token = "[" + utf8(buffer.data(), count) + "]";
            return true;
        }
        EXPECT_EQ(count, 0u);
        inText_ = false;
        if (r != UTXML_NO_MORE_CONTENT) {
            code_ = r;
            return false;
        }
    }
    UTXMLTagInfo tag{};
    // Neither -5 nor 99 is an answer the checks below accept for an end tag, so an output the call
    // leaves unwritten is noticed.
    int32_t extra = -5;
    uint64_t run = 99;
    int32_t r = options_.skipInOneCall ? UTXMLReadNextTagSkippingText(&state_, &tag, &extra, &run)
                                       : UTXMLReadNextTag(&state_, &tag, &extra);
    // Reached when the text after a start tag was not read, as with readText false. One skip has
    // to be enough: a second pending result fails the expectation and then ends the trace as its
    // code.
    if (r == UTXML_CONTENT_PENDING) {
        EXPECT_FALSE(options_.skipInOneCall) << "pending text reported by the skipping call";
        int32_t s = UTXMLSkipContent(&state_);
        if (s != 0) {
            code_ = s;
            return false;
        }
        r = UTXMLReadNextTag(&state_, &tag, &extra);
        EXPECT_NE(r, UTXML_CONTENT_PENDING) << "skipping did not reach a tag";
    }
    if (r != 0) {
        // The normal end of the document arrives here too, as a nonzero result, and becomes the
        // code of the trace.
        code_ = r;
        return false;
    }
    std::string name = this->name(tag.id);
    if (tag.flags & UTXML_FLAG_END) {
        EXPECT_EQ(extra, 0);
        if (options_.skipInOneCall) {
            EXPECT_EQ(run, 0u) << "a run at an end tag";
        }
        const char16_t *text = nullptr;
        const UTXMLAttributeSpan *spans = nullptr;
        // Preset to a wrong count, so the check below also proves that the call wrote its output.
        uint32_t none = 99;
        EXPECT_EQ(UTXMLGetAttributes(&state_, &text, &spans, &none), 0);
        EXPECT_EQ(none, 0u) << "attributes at an end tag";
        token = "</" + name + ">";
        return true;
    }
    token = "<" + name;
    // Iteration starts from -1 and the reader advances index itself, so the first attribute must
    // come back as 0, the second as 1.
    int32_t index = -1, count = 0;
    const char16_t *an, *av;
    uint32_t anl, avl;
    while (UTXMLGetNextAttribute(&state_, &index, &an, &av, &anl, &avl) == 0) {
        EXPECT_EQ(index, count);
        ++count;
        token += " " + utf8(an, anl) + "=\"" + utf8(av, avl) + "\"";
    }
    // For a start tag, extra is the number of attributes, and must agree with what the iteration
    // found.
    EXPECT_EQ(extra, count);
    const char16_t *text = nullptr;
    const UTXMLAttributeSpan *spans = nullptr;
    uint32_t all = 99;
    EXPECT_EQ(UTXMLGetAttributes(&state_, &text, &spans, &all), 0);
    // Fetches the same attributes a second way, as offsets into one shared text, and rebuilds the
    // token from them. The comparison has to happen before the closing ">" is added to token.
    std::string listed = "<" + name;
    for (uint32_t i = 0; i < all; ++i)
        listed += " " + utf8(text + spans[i].nameOffset, spans[i].nameLength) + "=\"" +
                  utf8(text + spans[i].valueOffset, spans[i].valueLength) + "\"";
    EXPECT_EQ(listed, token) << "all attributes in one call";
    if (options_.skipInOneCall) {
        // A run comes with attributes only, and a repeated one hands out the same ones again.
        const size_t space = std::min(token.find(' '), token.size());
        // Without a space, find() gives npos, which the minimum turns into the token's size, so
        // attributes is empty.
        const std::string attributes = token.substr(space);
        EXPECT_EQ(run == 0, count == 0) << token;
        if (run != 0 && run == lastRun_) {
            EXPECT_EQ(attributes, lastAttributes_) << "run " << run;
        }
        // A tag without attributes leaves the remembered run alone, so a run that repeats after
        // such a tag is still compared with its first appearance.
        if (run != 0) {
            lastRun_ = run;
            lastAttributes_ = attributes;
        }
    }
    token += ">";
    // An element flagged as empty has no text to ask for, so the next call goes straight to the
    // next tag.
    inText_ = options_.readText && !(tag.flags & UTXML_FLAG_EMPTY);
    return true;
}

// inText_ is the driver's own state and is kept beside the reader's position; without it a restore
// in the middle of a text would resume at the next tag. code_ is left out because restore() clears
// it.
Driver::Saved Driver::save() {
    Saved s{};
    EXPECT_LE(UTXMLGetStateInfo(&state_, s.position.data()), 0);  // an error still to be reported comes back
    s.inText = inText_;
    return s;
}

int32_t Driver::restore(const Saved &saved) {
    inText_ = saved.inText;
    code_ = 0;
    return UTXMLRestoreStateInfo(&state_, saved.position.data());
}

int32_t Driver::rewind(MemoryFile &file) {
    inText_ = false;
    code_ = 0;
    // A failed rewind returns before the option and the map are set.
    if (int32_t r = UTXMLRewind(&state_, file.file())) return r;
    UTXMLSetOption(&state_, UTXML_OPT_REPLACE_INVALID, options_.replaceInvalid ? 1 : 0);
    return UTXMLAddTagMap(&state_, "", 0, 0, map_.data(), int32_t(map_.size()));
}

Trace readAll(const std::string &document, const Options &options) {
    // Declared before the driver so that it is destroyed after it: the driver's destructor still
    // works on the reader that was opened over this file.
    MemoryFile file(document, options.chunk);
    Driver driver(file, options);
    Trace t;
    std::string token;
    while (driver.next(token)) t.tokens.push_back(token);
    t.code = driver.code();
    return t;
}

// Makes traces comparable whatever the capacity was: "[ab]" followed by "[cd]" loses its "]" and
// the second "[" to become "[abcd]". Tag tokens start with "<" and so keep texts apart.
Trace joinText(const Trace &trace) {
    Trace out;
    out.code = trace.code;
    for (const std::string &t : trace.tokens) {
        if (t[0] == '[' && !out.tokens.empty() && out.tokens.back()[0] == '[') {
            out.tokens.back().pop_back();
            out.tokens.back() += t.substr(1);
        } else {
            out.tokens.push_back(t);
        }
    }
    return out;
}

namespace {
// State shared by the expat callbacks. Text counts only while collecting is set, from a start tag
// to the next tag of either kind, so text that follows a child's end tag is dropped.
struct ExpatContext {
    Trace trace;
    std::string text;
    bool collecting = false;
    bool readText = true;
    const std::vector<std::string> *names = nullptr;
    // With readText false the text is still gathered but discarded here, and empty text yields no
    // token.
    void flush() {
        if (collecting && readText && !text.empty()) trace.tokens.push_back("[" + text + "]");
        text.clear();
        collecting = false;
    }
};
void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes) {
    auto *c = static_cast<ExpatContext *>(data);
    c->flush();
    std::string token = "<" + mapName(name, c->names);
    // expat passes names and values alternately in one array that ends with a null name.
    for (const XML_Char **a = attributes; *a; a += 2) token += std::string(" ") + a[0] + "=\"" + a[1] + "\"";
    c->trace.tokens.push_back(token + ">");
    // Must follow flush(), which clears the flag.
    c->collecting = true;
}
void XMLCALL onEnd(void *data, const XML_Char *name) {
    auto *c = static_cast<ExpatContext *>(data);
    c->flush();
    c->trace.tokens.push_back("</" + mapName(name, c->names) + ">");
}
void XMLCALL onText(void *data, const XML_Char *s, int n) {
    auto *c = static_cast<ExpatContext *>(data);
    // expat may deliver one text in several calls, so pieces are appended until the next tag
    // flushes them.
    if (c->collecting) c->text.append(s, size_t(n));
}
}  // namespace

Trace expatTrace(const std::string &document, bool readText, const std::vector<std::string> *names) {
    ExpatContext c;
    c.readText = readText;
    c.names = names;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &c);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    // The final 1 marks this as the whole input, so an unclosed element is an error. The length is
    // passed as an int, which limits the document's size.
    bool ok = XML_Parse(p, document.data(), int(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    // Success is recorded with the reader's own end code, so a matching pair of traces is equal in
    // its code as well.
    c.trace.code = ok ? UTXML_END_OF_DOCUMENT : kExpatError;
    return c.trace;
}

std::vector<std::string> elementNames(const std::string &document) {
    std::vector<std::string> names;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &names);
    XML_SetStartElementHandler(p, [](void *data, const XML_Char *name, const XML_Char **) {
        static_cast<std::vector<std::string> *>(data)->push_back(name);
    });
    XML_Parse(p, document.data(), int(document.size()), 1);
    XML_ParserFree(p);
    // unique() removes only neighbouring duplicates, so sorting comes first. The order is also the
    // one Options::names requires.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string show(const Trace &trace) {
    std::string s;
    for (const std::string &t : trace.tokens) s += t;
    return s + "|" + std::to_string(trace.code);
}

namespace {
// Builds a random document whose markup stays well formed. Each choice draws from the caller's
// engine, so adding or reordering a draw changes the documents that existing seeds produce.
class Generator {
public:
    explicit Generator(std::mt19937 &rng) : rng_(rng) {}

    std::string document() {
        std::string d;
        // The byte order mark and then the XML declaration must precede everything else, even
        // white space, so misc() comes after them.
        if (chance(20)) d += "\xEF\xBB\xBF";
        if (chance(40)) d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        misc(d);
        // The "]" and ">" inside the comment and the processing instruction must not be taken for
        // the end of the DOCTYPE.
        if (chance(20)) d += "<!DOCTYPE emails [ <!-- a ] > 'comment' --> <?pi ]>?> ]>";
        misc(d);
        element(d, 0);
        misc(d);
        return d;
    }

private:
    std::mt19937 &rng_;
    // Gives 0 to n - 1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < percent; }

    void misc(std::string &d) {
        for (int i = below(3); i > 0; --i) {
            switch (below(3)) {
            case 0: d += "\r\n  "; break;
            case 1: d += "<!-- c -->"; break;
            default: d += "<?target some data?>"; break;
            }
        }
    }

    std::string name() {
        if (chance(10)) return kUnmapped[below(int(std::size(kUnmapped)))];
        return kNames[below(int(std::size(kNames)))];
    }

    // Text for content (quote 0) or an attribute value in quote.
    void text(std::string &d, char quote, int pieces) {
        static const char *const kPieces[] = {
            "plain", " ", "\t", "\r\n", "\r", "\n", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;",
            "&#x4E2D;", "&#x1F600;", "&#128512;", "&#13;", "&#10;", "&#9;", "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
            "\xF0\x9F\x98\x80", "\xF0\x9D\x84\x9E", "]", ">", "'", "\"", "=", "/"};
        for (int i = 0; i < pieces; ++i) {
            // Content draws from five more choices than attribute values: with 28 pieces, 28 to 32
            // select the comment, processing instruction, CDATA sections and long run below, none
            // of which belong in an attribute value.
            int k = below(int(std::size(kPieces)) + (quote ? 0 : 5));
            if (k >= int(std::size(kPieces))) {
                if (k == int(std::size(kPieces)) && !quote) {
                    d += "<!-- note - -->";
                } else if (k == int(std::size(kPieces)) + 1) {
                    d += "<?pi x?>";
                } else if (k == int(std::size(kPieces)) + 2) {
                    d += "<![CDATA[<raw> & ]] ]\r\n\xF0\x9F\x98\x80]]>";
                } else if (k == int(std::size(kPieces)) + 3) {
                    d += "<![CDATA[]]>";
                } else {
                    // Up to 2999 units, enough to need several reads at the default capacity of
                    // 1024.
                    d += std::string(size_t(below(3000)), 'x');
                }
                continue;
            }
            std::string p = kPieces[k];
            // The raw delimiter would end the attribute value early.
            if (quote && p[0] == quote) continue;
            // "]]>" may not appear literally in content, so a ">" is dropped when two "]" pieces
            // came just before it.
            if (p == ">" && d.size() >= 2 && d.compare(d.size() - 2, 2, "]]") == 0) continue;
            d += p;
        }
    }

    void element(std::string &d, int depth) {
        std::string n = name();
        d += "<" + n;
        int attributes = below(4);
        // Taking up to three entries from a shuffled list keeps attribute names distinct; a
        // repeated name would make the document malformed.
        std::vector<int> order = {0, 1, 2, 3, 4};
        std::shuffle(order.begin(), order.end(), rng_);
        for (int i = 0; i < attributes; ++i) {
            char q = chance(50) ? '"' : '\'';
            d += chance(20) ? " \r\n\t" : " ";
            d += kAttributeNames[order[size_t(i)]];
            d += chance(20) ? " = " : "=";
            d += q;
            text(d, q, below(6));
            d += q;
        }
        if (chance(20)) d += " ";
        if (chance(15)) {
            d += "/>";
            return;
        }
        d += ">";
        // From depth 6 on there is at most one item, and it is a child only 55% of the time, so
        // nesting dies out without a hard limit.
        int items = depth >= 6 ? below(2) : below(6);
        for (int i = 0; i < items; ++i) {
            if (chance(45)) text(d, 0, 1 + below(6));
            else element(d, depth + 1);
        }
        d += "</" + n + (chance(10) ? " >" : ">");
    }
};
}  // namespace

// Advances the caller's engine, so repeated calls give different documents.
std::string generateDocument(std::mt19937 &rng) { return Generator(rng).document(); }

}  // namespace xmltest
