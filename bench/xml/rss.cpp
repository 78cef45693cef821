// bench xml: peak memory of the reader over 1 GB members that are generated as they are read.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mervio/xml/utxml.h"

namespace {

// Serves head, then body repeated until total bytes, then tail, without holding them.
struct GeneratedFile {
    // Must stay the first member: Read gets a pointer to this object and casts it straight back to
    // the GeneratedFile around it.
    OlmFileObject object{};
    std::string head, body, tail;
    uint64_t total = 0, position = 0;

    // Fills the request byte by byte from the position alone, so memory use does not grow with
    // total. A short last block still returns 0; the call after it delivers nothing and returns 1,
    // which marks the end.
    static int32_t Read(OlmFileObject *self, void *buffer, uint32_t size, uint32_t *count) {
        auto *f = reinterpret_cast<GeneratedFile *>(self);
        auto *out = static_cast<char *>(buffer);
        uint32_t n = 0;
        while (n < size && f->position < f->total) {
            uint64_t bodyEnd = f->total - f->tail.size();
            char c;
            if (f->position < f->head.size()) c = f->head[f->position];
            else if (f->position < bodyEnd) c = f->body[(f->position - f->head.size()) % f->body.size()];
            else c = f->tail[f->position - bodyEnd];
            out[n++] = c;
            ++f->position;
        }
        *count = n;
        return n ? 0 : 1;
    }
};

// A high-water mark of the whole process, in KiB on Linux. It never falls, so the figure of a
// later run includes the peaks of the runs before it.
long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void run(const char *what, const std::string &head, const std::string &body, const std::string &tail, bool readText) {
    GeneratedFile f;
    f.object.read = &GeneratedFile::Read;
    f.head = head, f.body = body, f.tail = tail;
    // Rounds the body down to whole repeats, so the tail never follows a half-written element or
    // entity. The 34-byte line fits 31,580,641 times into 1 GiB, 30 bytes short of it.
    f.total = (1ull << 30) / body.size() * body.size() + head.size() + tail.size();
    UTXMLState s{};
    UTXMLInit(&s, &f.object);
    UTXMLTagInfo tag{};
    char16_t text[1024];
    uint64_t events = 0, units = 0;
    int32_t r;
    for (;;) {
        r = UTXMLReadNextTag(&s, &tag, nullptr);
        // Unread text stands before the next tag: skip it and ask again, without counting an
        // event.
        if (r == UTXML_CONTENT_PENDING) {
            UTXMLSkipContent(&s);
            continue;
        }
        if (r != 0) break;
        ++events;
        uint32_t count;
        if (readText && !(tag.flags & UTXML_FLAG_END))
            while (UTXMLReadContent(&s, UTXML_CONTENT_UTF16, text, 1024, &count) == 0) units += count;
    }
    UTXMLDeInit(&s);
    // "end" is the code that stopped the loop, printed to show how the reading finished.
    std::printf("%-44s %5.2f GB  events %10llu  text units %12llu  end %d  peak RSS %ld KiB\n", what,
                double(f.total) / 1e9, (unsigned long long)events, (unsigned long long)units, r, peakKiB());
}

}  // namespace

int main() {
    std::printf("peak RSS before: %ld KiB\n", peakKiB());
    const std::string line = "some body text &amp; more, caf\xC3\xA9\r\n";
    run("one element, 1 GB of text, skipped", "<emails><email><body>", line, "</body></email></emails>", false);
    run("one element, 1 GB of text, read", "<emails><email><body>", line, "</body></email></emails>", true);
    run("small elements with attributes, read", "<emails>", "<email k=\"v&amp;w\"><s>text</s></email>\r\n",
        "</emails>", true);
    // Every level has the same name, so the closing tags match without being built in reverse.
    // Head and tail take about 4 MB each and are copied into the GeneratedFile, so this run's peak
    // includes both copies.
    std::string deep;
    for (int i = 0; i < 4000; ++i) deep += "<" + std::string(1000, 'n') + ">";
    std::string undeep;
    for (int i = 0; i < 4000; ++i) undeep += "</" + std::string(1000, 'n') + ">";
    run("4000 levels of 1000-byte names, 1 GB inside", deep, line, undeep, false);
    return 0;
}
