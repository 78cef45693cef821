// olmgen command: writes one generated archive.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "olmgen/generator.h"

namespace {

// Turns command-line arguments into an olmgen::Options and has olmgen::generateFile write one
// archive from it. Arguments are read left to right into local variables, and the Options object
// is built only after the loop, so the order of the options does not affect the result. The exit
// status is 0 on success or help, 1 when generation throws and 2 for a bad command line.
constexpr const char* kUsage =
    "usage: olmgen [options] OUT.olm\n"
    "  --seed S                 random seed (default 1); same seed and options, same bytes\n"
    "  --emails N               e-mails (default 12)\n"
    "  --contacts N --events N --tasks N --notes N --groups N\n"
    "                           items of the other kinds (defaults 6, 8, 5, 3, 2)\n"
    "  --size SIZE              aim at a total size, filled up with e-mails (e.g. 50M, 1G);\n"
    "                           the other kinds then grow with it unless given\n"
    "  --body-size SIZE         typical body text of an e-mail (default 1500)\n"
    "  --attachment-size SIZE   typical attachment (default 24K)\n"
    "  --attachment-percent P   share of e-mails with attachments, 0-100 (default 25)\n"
    "  --html-percent P         share of e-mails with an HTML body, 0-100 (default 70)\n"
    "  --deflate                store the XML members deflated\n"
    "  --mail-variety           also e-mails with every mail feature: HTML only, empty and very long\n"
    "                           subjects, names with quotes and commas, inline images the HTML\n"
    "                           refers to, attachments whose member is missing\n"
    "  --quiet                  print nothing on success\n";

// Accepts plain decimal digits only: from_chars takes no leading space or plus sign, and no minus
// sign for an unsigned type. The end check rejects trailing text, but by then out may already be
// written: "12x" stores 12 and returns false, so callers must drop the value on failure.
bool parseCount(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// A byte count with an optional binary suffix K, M or G.
bool parseSize(std::string_view text, std::uint64_t& out) {
    std::uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k': case 'K': scale = 1ull << 10; break;
            case 'm': case 'M': scale = 1ull << 20; break;
            case 'g': case 'G': scale = 1ull << 30; break;
            default: break;
        }
        // A scale other than 1 means that a suffix was recognised. A bare "K" leaves empty text
        // here, which parseCount then rejects.
        if (scale != 1) text.remove_suffix(1);
    }
    std::uint64_t v = 0;
    // Dividing the limit by the scale tests for overflow before multiplying. "64M" gives 64 *
    // 1048576 = 67108864, while "17179869184G" is one above the largest count that fits and fails.
    // On failure out keeps its old value.
    if (!parseCount(text, v) || v > UINT64_MAX / scale) return false;
    out = v * scale;
    return true;
}

// Returns the exit status, so that main can report and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "olmgen: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Ties an option name to the Options member it sets, so that one loop can parse these counts and
// another can apply them.
struct CountOption {
    const char* name;
    std::uint64_t olmgen::Options::*field;
};
// The position in this table is also the index into given and isGiven in main. "--emails" must
// stay first, because main tests isGiven[0] for it.
constexpr CountOption kCounts[] = {
    {"--emails", &olmgen::Options::emails}, {"--contacts", &olmgen::Options::contacts},
    {"--events", &olmgen::Options::events}, {"--tasks", &olmgen::Options::tasks},
    {"--notes", &olmgen::Options::notes},   {"--groups", &olmgen::Options::groups},
};
constexpr std::size_t kCountOptions = sizeof kCounts / sizeof kCounts[0];

}  // namespace

int main(int argc, char** argv) {
    const olmgen::Options defaults;
    std::uint64_t size = 0;
    std::uint64_t given[kCountOptions] = {};
    // Kept apart from the values so that an explicit 0, as in "--tasks 0", differs from an option
    // left out.
    bool isGiven[kCountOptions] = {};
    std::uint64_t seed = defaults.seed, body = defaults.bodySize, attach = defaults.attachmentSize,
                  percent = defaults.attachmentPercent, htmlPercent = defaults.htmlPercent;
    bool deflate = false, quiet = false, variety = false;
    std::string out;

    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string_view v;
        // Takes the next argument as the option's value and advances the loop's own i, so the
        // value is not read again as an option. It does not look at the content: "--seed --quiet"
        // consumes "--quiet", which then fails to parse as a number.
        auto value = [&] {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        // Ending with k equal to kCountOptions means that the argument is none of the count
        // options.
        std::size_t k = 0;
        while (k < kCountOptions && a != kCounts[k].name) ++k;
        if (k < kCountOptions) {
            if (!value() || !parseCount(v, given[k])) return usageError(std::string(a) + " needs a number");
            isGiven[k] = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--seed") {
            if (!value() || !parseCount(v, seed)) return usageError("--seed needs a number");
        } else if (a == "--size") {
            // Zero is refused because size == 0 stands for "not given" further down.
            if (!value() || !parseSize(v, size) || size == 0) return usageError("--size needs a size such as 64M");
        } else if (a == "--body-size") {
            if (!value() || !parseSize(v, body)) return usageError("--body-size needs a size");
        } else if (a == "--attachment-size") {
            if (!value() || !parseSize(v, attach)) return usageError("--attachment-size needs a size");
        } else if (a == "--attachment-percent") {
            if (!value() || !parseCount(v, percent) || percent > 100) return usageError("--attachment-percent needs 0 to 100");
        } else if (a == "--html-percent") {
            if (!value() || !parseCount(v, htmlPercent) || htmlPercent > 100) return usageError("--html-percent needs 0 to 100");
        } else if (a == "--deflate") {
            deflate = true;
        } else if (a == "--mail-variety") {
            variety = true;
        } else if (a == "--quiet" || a == "-q") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" ends up here too, so an output name that starts with a dash needs a path
            // in front, such as "./-x.olm".
            return usageError("unknown option " + std::string(a));
        } else if (out.empty()) {
            out = a;
        } else {
            return usageError("only one output file");
        }
    }
    if (out.empty()) return usageError("no output file");

    // The base comes first and explicit counts are laid over it; in the other order optionsForSize
    // would wipe them out.
    olmgen::Options o = size ? olmgen::optionsForSize(size) : defaults;
    for (std::size_t k = 0; k < kCountOptions; ++k)
        if (isGiven[k]) o.*kCounts[k].field = given[k];
    if (size && isGiven[0]) std::fputs("olmgen: --size decides the number of e-mails; --emails is ignored\n", stderr);
    // These fields are set whether or not their options were given, so with --size they replace
    // whatever optionsForSize put there. Options left out carry the values from defaults.
    o.seed = seed;
    o.bodySize = body;
    o.attachmentSize = attach;
    // A percentage from the command line was limited to 100 when parsed, so the narrowing cast
    // keeps its value.
    o.attachmentPercent = static_cast<unsigned>(percent);
    o.htmlPercent = static_cast<unsigned>(htmlPercent);
    o.deflate = deflate;
    o.mailVariety = variety;

    try {
        const olmgen::Summary s = olmgen::generateFile(o, out);
        if (!quiet) {
            // std::uint64_t is unsigned long on some platforms, while %llu requires unsigned long
            // long.
            auto u = [](std::uint64_t x) { return static_cast<unsigned long long>(x); };
            std::printf("%s: %llu e-mails (%llu attachments), %llu contacts, %llu events, %llu tasks, %llu notes, "
                        "%llu groups; %llu entries, %llu bytes\n",
                        out.c_str(), u(s.emails), u(s.attachments), u(s.contacts), u(s.events), u(s.tasks),
                        u(s.notes), u(s.groups), u(s.entries), u(s.bytes));
        }
    } catch (const std::exception& e) {
        // Printed even with --quiet, which silences only the summary.
        std::fprintf(stderr, "olmgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
