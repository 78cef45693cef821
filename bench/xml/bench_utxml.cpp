// bench xml: UTXML MB/s on an export-shaped document, beside a plain read of its bytes and beside expat.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "memory_file.h"
#include "mervio/xml/utxml.h"
#include "olmgen/items.h"

namespace {

constexpr size_t kBlock = 64 * 1024;

const UTXMLTagMapEntry kMap[] = {
    {1, "OPFMessageCopyBody"}, {2, "OPFMessageCopyFromAddresses"}, {3, "OPFMessageCopySubject"},
    {4, "OPFMessageCopyToAddresses"}, {5, "email"}, {6, "emailAddress"}, {7, "emails"},
};

// The document is built once and served from memory, so the figures are parsing, not disk.
// Items shaped like a mail export: CRLF text, escaped HTML, attributes on every element, some
// non-ASCII. About 32 MB.
const std::string &document() {
    static const std::string doc = [] {
        std::string d = "<emails elementCount=\"1\">\r\n";
        std::string body;
        for (int line = 0; line < 24; ++line)
            body += "Dear team, the quarterly figures are attached &amp; reviewed; caf\xC3\xA9 at 10:00 &lt;b&gt;\r\n";
        for (int i = 0; d.size() < (32u << 20); ++i) {
            d += "<email xml:space=\"preserve\">\r\n<OPFMessageCopySubject xml:space=\"preserve\">Re: item ";
            d += std::to_string(i);
            d += " &amp; notes</OPFMessageCopySubject>\r\n<OPFMessageCopyFromAddresses><emailAddress "
                 "OPFContactEmailAddressAddress=\"someone@example.com\" OPFContactEmailAddressName=\"Some One\" "
                 "OPFContactEmailAddressType=\"0E0\"/></OPFMessageCopyFromAddresses>\r\n"
                 "<OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressAddress=\"other@example.com\" "
                 "OPFContactEmailAddressName=\"Other \xC3\x96ne\" OPFContactEmailAddressType=\"0E0\"/>"
                 "</OPFMessageCopyToAddresses>\r\n<OPFMessageCopyBody xml:space=\"preserve\">";
            d += body;
            d += "</OPFMessageCopyBody>\r\n</email>\r\n";
        }
        return d + "</emails>\r\n";
    }();
    return doc;
}

// Reads the document in file from its start as a listing does (every tag and every attribute,
// text skipped) or, with readText, also the text of every element. Returns the events; the units
// of attribute values and text read are added to units.
size_t ReadDocument(xmltest::MemoryFile &file, bool readText, size_t &units) {
    file.position = 0;
    UTXMLState s{};
    UTXMLInit(&s, file.file());
    UTXMLAddTagMap(&s, "", 0, 0, kMap, int32_t(std::size(kMap)));
    UTXMLTagInfo tag{};
    char16_t text[1024];
    size_t events = 0;
    for (;;) {
        const int32_t r = UTXMLReadNextTag(&s, &tag, nullptr);
        if (r == UTXML_CONTENT_PENDING) {
            UTXMLSkipContent(&s);
            continue;
        }
        if (r != 0) break;
        ++events;
        int32_t index;
        const char16_t *n, *v;
        uint32_t nl, vl;
        while (UTXMLGetNextAttribute(&s, &index, &n, &v, &nl, &vl) == 0) units += vl;
        if (readText && !(tag.flags & UTXML_FLAG_END)) {
            uint32_t count;
            while (UTXMLReadContent(&s, UTXML_CONTENT_UTF16, text, 1024, &count) == 0) units += count;
        }
    }
    UTXMLDeInit(&s);
    return events;
}

void PlainRead(benchmark::State &state) {
    const std::string &doc = document();
    std::vector<unsigned char> buffer(kBlock);
    xmltest::MemoryFile file(doc);
    for (auto _ : state) {
        file.position = 0;
        uint32_t count = 0;
        size_t total = 0;
        while (file.object.read(&file.object, buffer.data(), kBlock, &count) == 0) total += count;
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * doc.size()));
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);

// What the host does for every byte of a member it serves: read it and check its CRC-32.
void ReadWithCrc(benchmark::State &state) {
    const std::string &doc = document();
    std::vector<unsigned char> buffer(kBlock);
    xmltest::MemoryFile file(doc);
    for (auto _ : state) {
        file.position = 0;
        uint32_t count = 0;
        uLong crc = crc32(0, nullptr, 0);
        while (file.object.read(&file.object, buffer.data(), kBlock, &count) == 0) crc = crc32(crc, buffer.data(), count);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * doc.size()));
}
BENCHMARK(ReadWithCrc)->Unit(benchmark::kMillisecond);

// What a listing does: every tag and its attributes; text skipped (listing=1) or all text read (0).
void Utxml(benchmark::State &state) {
    const std::string &doc = document();
    const bool listing = state.range(0) == 1;
    xmltest::MemoryFile file(doc);
    for (auto _ : state) {
        size_t units = 0;
        const size_t events = ReadDocument(file, !listing, units);
        benchmark::DoNotOptimize(events);
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * doc.size()));
}
BENCHMARK(Utxml)->Arg(1)->Arg(0)->ArgNames({"listing"})->Unit(benchmark::kMillisecond);

// Members as the generator writes them: one-e-mail files and a contacts file, nearly every element
// with ` xml:space="preserve"`, address and category elements with three to five attributes.
// About 28 MB in 2,001 documents; each is read by a fresh reader, as the listing reads members.
const std::vector<std::string> &exportMembers() {
    static const std::vector<std::string> members = [] {
        olmgen::Options options;
        std::vector<std::string> m;
        const olmgen::MailFolder &inbox = olmgen::mailFolders().front();
        for (uint64_t i = 0; i < 2000; ++i) m.push_back(olmgen::makeEmail(options, i, inbox).xml);
        std::string contacts = "<contacts xml:space=\"preserve\" elementCount=\"6000\">";
        for (uint64_t i = 0; i < 6000; ++i) contacts += olmgen::makeContact(options, i);
        m.push_back(contacts + "</contacts>");
        return m;
    }();
    return members;
}

// A listing's reads over those members: every tag and every attribute, text skipped.
void UtxmlExport(benchmark::State &state) {
    const std::vector<std::string> &members = exportMembers();
    std::vector<std::unique_ptr<xmltest::MemoryFile>> files;
    size_t bytes = 0;
    for (const std::string &m : members) {
        files.push_back(std::make_unique<xmltest::MemoryFile>(m));
        bytes += m.size();
    }
    size_t tags = 0;
    for (auto _ : state) {
        size_t units = 0;
        tags = 0;
        for (auto &file : files) tags += ReadDocument(*file, false, units);
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["tags"] = benchmark::Counter(double(state.iterations() * tags), benchmark::Counter::kIsRate);
}
BENCHMARK(UtxmlExport)->Unit(benchmark::kMillisecond);

// One element shape repeated over 8 MB, read as a listing reads: the cost of one event for a
// start tag without attributes, with the ` xml:space="preserve"` of nearly every element, and
// an address element of four attributes, ASCII or not.
void UtxmlShape(benchmark::State &state) {
    static const char *const kShapes[] = {
        "<OPFContactCopyHomeCity>Paris</OPFContactCopyHomeCity>",
        "<OPFContactCopyHomeCity xml:space=\"preserve\">Paris</OPFContactCopyHomeCity>",
        "<emailAddress xml:space=\"preserve\" OPFContactEmailAddressAddress=\"juergen.garcia@example.com\" "
        "OPFContactEmailAddressName=\"Juergen Garcia\" OPFContactEmailAddressType=\"0\"></emailAddress>",
        "<emailAddress xml:space=\"preserve\" OPFContactEmailAddressAddress=\"hina.tanaka@example.com\" "
        "OPFContactEmailAddressName=\"\xE7\x94\xB0\xE4\xB8\xAD\xE9\x99\xBD\xE8\x8F\x9C\" OPFContactEmailAddressType=\"0\"></emailAddress>",
    };
    std::string doc = "<emails>";
    while (doc.size() < (8u << 20)) doc += kShapes[state.range(0)];
    doc += "</emails>";
    xmltest::MemoryFile file(doc);
    size_t events = 0;
    for (auto _ : state) {
        size_t units = 0;
        events = ReadDocument(file, false, units);
        benchmark::DoNotOptimize(units);
    }
    // seconds per event, shown with an SI prefix ("26.7n": 26.7 ns)
    state.counters["per_event"] =
        benchmark::Counter(double(state.iterations() * events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(UtxmlShape)->DenseRange(0, 3)->ArgNames({"shape"})->Unit(benchmark::kMillisecond);

struct ExpatCount {
    size_t events = 0, bytes = 0;
};
void XMLCALL onStart(void *data, const XML_Char *, const XML_Char **attributes) {
    auto *c = static_cast<ExpatCount *>(data);
    ++c->events;
    for (const XML_Char **a = attributes; *a; a += 2) c->bytes += std::char_traits<char>::length(a[1]);
}
void XMLCALL onEnd(void *data, const XML_Char *) { ++static_cast<ExpatCount *>(data)->events; }
void XMLCALL onText(void *data, const XML_Char *, int n) { static_cast<ExpatCount *>(data)->bytes += size_t(n); }

// expat over the same file object and blocks, with handlers as light as ours (UTF-8 out, no UTF-16).
void Expat(benchmark::State &state) {
    const std::string &doc = document();
    std::vector<char> buffer(kBlock);
    xmltest::MemoryFile file(doc);
    for (auto _ : state) {
        file.position = 0;
        ExpatCount c;
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetUserData(p, &c);
        XML_SetElementHandler(p, onStart, onEnd);
        XML_SetCharacterDataHandler(p, onText);
        uint32_t count = 0;
        while (file.object.read(&file.object, buffer.data(), kBlock, &count) == 0)
            XML_Parse(p, buffer.data(), int(count), 0);
        XML_Parse(p, nullptr, 0, 1);
        XML_ParserFree(p);
        benchmark::DoNotOptimize(c.events);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * doc.size()));
}
BENCHMARK(Expat)->Unit(benchmark::kMillisecond);

}  // namespace
