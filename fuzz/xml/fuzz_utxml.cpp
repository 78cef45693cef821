// fuzz xml: any bytes through the UTXML reader: no crash, chunking changes nothing, restores continue exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory_file.h"
#include "mervio/xml/utxml.h"

namespace {

// Reads one document in several ways and demands the same tokens each time. walk drives a Walker,
// which turns tags and text into strings, and saves reader positions on the way; the entry point
// repeats the walk with unlimited chunks and then restores each saved position into a new, a used
// and a rewound reader. chaos finally makes calls in arbitrary order, where only survival counts.
// The first four input bytes choose the settings and the rest is the document.
const UTXMLTagMapEntry kMap[] = {{1, "OPFMessageCopyBody"}, {2, "a"}, {3, "b"}, {4, "email"}, {5, "emails"}};

[[noreturn]] void failed(const char *what) {
    std::fprintf(stderr, "utxml fuzz: %s\n", what);
    std::abort();
}

// chunk goes to the memory file, capacity is the text buffer size in UTF-16 units, and seed drives
// the pseudo-random choices, so one input always repeats the same run.
struct Config {
    size_t chunk;
    uint32_t capacity;
    bool replace;
    uint32_t seed;
};

// Reads like a caller that wants everything: the text after each start tag, tails skipped.
class Walker {
public:
    Walker(xmltest::MemoryFile &file, const Config &c) : config_(c) {
        if (UTXMLInit(&state_, file.file()) != 0) failed("init");
        setUp();
    }
    // Starts over on the same document through file (at its start), keeping the bytes it holds.
    void rewind(xmltest::MemoryFile &file) {
        // The Walker's own flags are cleared along with the reader, and setUp applies the options
        // and the tag map again.
        if (UTXMLRewind(&state_, file.file()) != 0) failed("rewind");
        inText_ = false;
        code_ = 0;
        setUp();
    }
    ~Walker() { UTXMLDeInit(&state_); }

    // Appends one token; false at the end or an error (code()).
    bool next(std::string &out) {
        if (inText_) {
            // One unit more than the reader is told about, filled with a marker value that shows a
            // write beyond the reported count.
            std::vector<char16_t> buffer(config_.capacity + 1, 0xABCD);
            uint32_t count = 0;
            int32_t r = UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer.data(), config_.capacity, &count);
            // With a capacity of 1 a surrogate pair does not fit and must not be split. The retry
            // offers two units plus a marker and must return exactly the pair.
            if (r == UTXML_ERR_BUFFER_TOO_SMALL) {
                buffer.assign(3, 0xABCD);
                r = UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer.data(), 2, &count);
                if (r != 0 || count != 2) failed("a pair after BUFFER_TOO_SMALL");
            }
            if (r == 0) {
                if (count == 0 || count > std::max<uint32_t>(config_.capacity, 2)) failed("chunk size");
                if (buffer[count] != 0xABCD) failed("wrote past the count");
                // A chunk that ends in a high surrogate has left its other half to the next chunk.
                if (buffer[count - 1] >= 0xD800 && buffer[count - 1] < 0xDC00) failed("split pair");
                // The brackets make chunk borders part of the token, so two walks must divide the
                // text alike, not merely yield the same text.
                out += '[';
                out.append(reinterpret_cast<const char *>(buffer.data()), count * 2);
                out += ']';
                return true;
            }
            if (count != 0) failed("count with an error");
            inText_ = false;
            // Running out of content is the normal end of the text, and control goes on to the
            // next tag; any other code ends the walk.
            if (r != UTXML_NO_MORE_CONTENT) return stop(r);
        }
        UTXMLTagInfo tag{};
        int32_t extra = 0;
        int32_t r = UTXMLReadNextTag(&state_, &tag, &extra);
        // Text after an end tag is not read here, so the reader may report it as pending. It is
        // skipped once, and the second request must then get past it.
        if (r == UTXML_CONTENT_PENDING) {
            if (int32_t s = UTXMLSkipContent(&state_)) return stop(s);
            r = UTXMLReadNextTag(&state_, &tag, &extra);
            if (r == UTXML_CONTENT_PENDING) failed("101 after skipping");
        }
        if (r != 0) return stop(r);
        if (r > 0 || (tag.flags & ~(UTXML_FLAG_START | UTXML_FLAG_EMPTY | UTXML_FLAG_END)) != 0) failed("flags");
        out += (tag.flags & UTXML_FLAG_END) ? "</" : "<";
        out += std::to_string(tag.id) + ":" + std::to_string(tag.depth);
        int32_t index, count = 0;
        const char16_t *n, *v;
        uint32_t nl, vl;
        while (UTXMLGetNextAttribute(&state_, &index, &n, &v, &nl, &vl) == 0) {
            // Indexes must run 0, 1, 2 without gaps.
            if (index != count++) failed("attribute index");
            out += ' ';
            out.append(reinterpret_cast<const char *>(n), nl * 2);
            out += '=';
            out.append(reinterpret_cast<const char *>(v), vl * 2);
        }
        // The number announced with the tag must match the number of attributes handed out.
        if (count != extra) failed("attribute count");
        out += '>';
        // Only a start tag that is not empty can be followed by text that next() reads.
        inText_ = !(tag.flags & (UTXML_FLAG_END | UTXML_FLAG_EMPTY));
        return true;
    }

    int32_t code() const { return code_; }
    UTXMLState &state() { return state_; }
    bool inText() const { return inText_; }
    // The saved position does not include this flag of the Walker, so a restore has to set it
    // separately.
    void setInText(bool t) { inText_ = t; }

private:
    void setUp() {
        UTXMLSetOption(&state_, UTXML_OPT_REPLACE_INVALID, config_.replace ? 1 : 0);
        UTXMLSetOption(&state_, UTXML_OPT_MAX_DEPTH, 64);
        if (UTXMLAddTagMap(&state_, "", 0, 0, kMap, 5) != 0) failed("map");
    }
    // Stores the code and returns false, so that next() can return the result directly.
    bool stop(int32_t r) {
        if (r >= 0) failed("a non-negative stop");
        code_ = r;
        return false;
    }
    UTXMLState state_{};
    Config config_;
    bool inText_ = false;
    int32_t code_ = 0;
};

// token is the number of tokens produced before the save, and so the index of the first one
// expected after a restore.
struct Saved {
    size_t token;
    unsigned char position[UTXML_POSITION_SIZE];
    bool inText;
};

std::vector<std::string> walk(const std::string &doc, const Config &c, int32_t &code, std::vector<Saved> *saves) {
    xmltest::MemoryFile file(doc, c.chunk);
    Walker w(file, c);
    std::vector<std::string> tokens;
    // Xorshift never leaves zero, so the lowest bit is set to keep the state nonzero.
    uint32_t rng = c.seed | 1;
    for (;;) {
        rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
        // Saves before about one token in eight, at most eight times, and also notes whether text
        // was due.
        if (saves && (rng & 7) == 0 && saves->size() < 8) {
            Saved s{tokens.size(), {}, w.inText()};
            UTXMLGetStateInfo(&w.state(), s.position);
            saves->push_back(s);
        }
        std::string t;
        if (!w.next(t)) break;
        tokens.push_back(std::move(t));
        // A guard against a reader that returns tokens without consuming input: a document of 10
        // bytes may give 24 tokens at most.
        if (tokens.size() > 2 * doc.size() + 4) failed("more tokens than bytes: no progress");
    }
    code = w.code();
    return tokens;
}

// Random calls in any order: only that nothing breaks.
void chaos(const std::string &doc, const Config &c) {
    xmltest::MemoryFile file(doc, c.chunk);
    UTXMLState s{};
    if (UTXMLInit(&s, file.file()) != 0) failed("init");
    UTXMLAddTagMap(&s, "", 0, 0, kMap, 5);
    UTXMLTagInfo tag{}, older{};
    unsigned char position[UTXML_POSITION_SIZE] = {};
    bool havePosition = false;
    char16_t buffer[8];
    uint32_t rng = c.seed ^ 0x9E3779B9u;
    // Restores can move the reader backwards, so the loop is bounded by steps rather than by
    // reaching the end.
    for (size_t step = 0; step < 4 * doc.size() + 16; ++step) {
        rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
        uint32_t count;
        int32_t index;
        const char16_t *n, *v;
        uint32_t nl, vl;
        switch (rng % 8) {
        case 0:
        case 1:
            // Keeps the previous tag, so that UTXMLSkipTag below can also be given one that is out
            // of date.
            older = tag;
            UTXMLReadNextTag(&s, &tag, nullptr);
            break;
        // The capacity is 1 to 8 units, never more than the buffer holds.
        case 2: UTXMLReadContent(&s, 1, buffer, 1 + (rng >> 8) % 8, &count); break;
        case 3: UTXMLSkipContent(&s); break;
        case 4: UTXMLSkipTag(&s, (rng >> 8) & 1 ? tag : older); break;
        case 5: UTXMLGetNextAttribute(&s, &index, &n, &v, &nl, &vl); break;
        case 6:
            UTXMLGetStateInfo(&s, position);
            havePosition = true;
            break;
        default:
            // Position bytes are passed back only after UTXMLGetStateInfo has filled them.
            if (havePosition) UTXMLRestoreStateInfo(&s, position);
            break;
        }
    }
    UTXMLDeInit(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    static const size_t kChunks[] = {1, 2, 3, 7, 64, 4096, SIZE_MAX, SIZE_MAX};
    // The capacity is 1 to 15 units, or 1101 when the second byte leaves remainder 15: byte 4
    // gives 5, byte 31 gives 1101.
    Config c{kChunks[data[0] & 7], 1u + (data[1] % 16 == 15 ? 1100u : data[1] % 16), (data[2] & 1) == 0,
             uint32_t(data[3]) * 2654435761u};
    std::string doc(reinterpret_cast<const char *>(data) + 4, size - 4);

    std::vector<Saved> saves;
    int32_t code = 0;
    std::vector<std::string> tokens = walk(doc, c, code, &saves);

    Config whole = c;
    whole.chunk = SIZE_MAX;
    int32_t wholeCode = 0;
    // The walk on the left of || runs first, so wholeCode is set before it is compared.
    if (walk(doc, whole, wholeCode, nullptr) != tokens || wholeCode != code) failed("chunking changed the events");

    // A restored reader goes on as the first one did from the saved position: a new reader, the
    // same reader after reading on (from the bytes it still holds, where it does), and one rewound
    // over a new file object of the same bytes.
    auto follows = [&](Walker &w, const Saved &s) {
        // Restores w to s, then compares each token with the first walk's from index s.token on.
        if (UTXMLRestoreStateInfo(&w.state(), s.position) != 0) failed("restore refused a saved position");
        w.setInText(s.inText);
        std::string t;
        size_t k = s.token;
        // The names of elements opened before the saved position are not kept, so where the first
        // reader met a mismatched end tag of such an element, the restored one takes it.
        bool unchecked = false;
        while (w.next(t)) {
            if (k == tokens.size() && code == UTXML_ERR_MISMATCHED_TAG) {
                unchecked = true;
                break;
            }
            if (k >= tokens.size() || t != tokens[k]) {
                if (std::getenv("UTXML_FUZZ_DEBUG"))
                    std::fprintf(stderr, "saved at %zu, token %zu of %zu: got %zu bytes, code %d\n", s.token, k,
                                 tokens.size(), t.size(), int(code));
                failed("a restored reader went another way");
            }
            ++k;
            // next() appends to its argument, so the string must be empty before each call.
            t.clear();
        }
        // Reaching the end is not enough: the token count and the final code must match the first
        // walk too.
        if (!unchecked && (k != tokens.size() || w.code() != code)) failed("a restored reader ended elsewhere");
    };
    // This reader serves all saves in turn, so each restore starts from wherever the previous run
    // stopped.
    xmltest::MemoryFile onFile(doc, c.chunk);
    Walker on(onFile, c);
    for (const Saved &s : saves) {
        xmltest::MemoryFile file(doc, c.chunk);
        Walker w(file, c);
        follows(w, s);
        follows(on, s);
    }
    for (const Saved &s : saves) {
        xmltest::MemoryFile again(doc, c.chunk);
        // Moves the used reader to a new file object before the restore, so the position must hold
        // across a rewind.
        on.rewind(again);
        follows(on, s);
    }
    chaos(doc, c);
    return 0;
}
