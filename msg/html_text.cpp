// msg: the text a reader sees in an HTML document, for the plain-text bodies made from HTML.
#include "msg/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// --- Character references. ---------------------------------------------------------------

struct NamedEntity {
    const char* name;
    char32_t code;
};

// Sorted by name (byte order) for the binary search. HTML 4's set, &apos;, and a few later
// names that mail programs write.
constexpr NamedEntity kEntities[] = {
    {"AElig", 198}, {"Aacute", 193}, {"Acirc", 194}, {"Agrave", 192}, {"Alpha", 913},
    {"Aring", 197}, {"Atilde", 195}, {"Auml", 196}, {"Beta", 914}, {"Ccedil", 199},
    {"Chi", 935}, {"Dagger", 8225}, {"Delta", 916}, {"ETH", 208}, {"Eacute", 201},
    {"Ecirc", 202}, {"Egrave", 200}, {"Epsilon", 917}, {"Eta", 919}, {"Euml", 203},
    {"Gamma", 915}, {"Iacute", 205}, {"Icirc", 206}, {"Igrave", 204}, {"Iota", 921},
    {"Iuml", 207}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924}, {"NewLine", 10},
    {"Ntilde", 209}, {"Nu", 925}, {"OElig", 338}, {"Oacute", 211}, {"Ocirc", 212},
    {"Ograve", 210}, {"Omega", 937}, {"Omicron", 927}, {"Oslash", 216}, {"Otilde", 213},
    {"Ouml", 214}, {"Phi", 934}, {"Pi", 928}, {"Prime", 8243}, {"Psi", 936},
    {"Rho", 929}, {"Scaron", 352}, {"Sigma", 931}, {"THORN", 222}, {"Tab", 9},
    {"Tau", 932}, {"Theta", 920}, {"Uacute", 218}, {"Ucirc", 219}, {"Ugrave", 217},
    {"Upsilon", 933}, {"Uuml", 220}, {"Xi", 926}, {"Yacute", 221}, {"Yuml", 376},
    {"ZeroWidthSpace", 8203}, {"Zeta", 918}, {"aacute", 225}, {"acirc", 226}, {"acute", 180},
    {"aelig", 230}, {"agrave", 224}, {"alefsym", 8501}, {"alpha", 945}, {"amp", 38},
    {"and", 8743}, {"ang", 8736}, {"apos", 39}, {"aring", 229}, {"asymp", 8776},
    {"atilde", 227}, {"auml", 228}, {"bdquo", 8222}, {"beta", 946}, {"brvbar", 166},
    {"bull", 8226}, {"cap", 8745}, {"ccedil", 231}, {"cedil", 184}, {"cent", 162},
    {"check", 10003}, {"chi", 967}, {"circ", 710}, {"clubs", 9827}, {"cong", 8773},
    {"copy", 169}, {"crarr", 8629}, {"cup", 8746}, {"curren", 164}, {"dArr", 8659},
    {"dagger", 8224}, {"darr", 8595}, {"deg", 176}, {"delta", 948}, {"diams", 9830},
    {"divide", 247}, {"eacute", 233}, {"ecirc", 234}, {"egrave", 232}, {"empty", 8709},
    {"emsp", 8195}, {"ensp", 8194}, {"epsilon", 949}, {"equiv", 8801}, {"eta", 951},
    {"eth", 240}, {"euml", 235}, {"euro", 8364}, {"exist", 8707}, {"fnof", 402},
    {"forall", 8704}, {"frac12", 189}, {"frac14", 188}, {"frac34", 190}, {"frasl", 8260},
    {"gamma", 947}, {"ge", 8805}, {"gt", 62}, {"hArr", 8660}, {"harr", 8596},
    {"hearts", 9829}, {"hellip", 8230}, {"horbar", 8213}, {"hyphen", 8208}, {"iacute", 237},
    {"icirc", 238}, {"iexcl", 161}, {"igrave", 236}, {"image", 8465}, {"infin", 8734},
    {"int", 8747}, {"iota", 953}, {"iquest", 191}, {"isin", 8712}, {"iuml", 239},
    {"kappa", 954}, {"lArr", 8656}, {"lambda", 955}, {"lang", 0x27E8}, {"laquo", 171},
    {"larr", 8592}, {"lceil", 8968}, {"ldquo", 8220}, {"le", 8804}, {"lfloor", 8970},
    {"lowast", 8727}, {"loz", 9674}, {"lrm", 8206}, {"lsaquo", 8249}, {"lsquo", 8216},
    {"lt", 60}, {"macr", 175}, {"mdash", 8212}, {"micro", 181}, {"middot", 183},
    {"minus", 8722}, {"mu", 956}, {"nabla", 8711}, {"nbsp", 160}, {"ndash", 8211},
    {"ne", 8800}, {"ni", 8715}, {"not", 172}, {"notin", 8713}, {"nsub", 8836},
    {"ntilde", 241}, {"nu", 957}, {"oacute", 243}, {"ocirc", 244}, {"oelig", 339},
    {"ograve", 242}, {"oline", 8254}, {"omega", 969}, {"omicron", 959}, {"oplus", 8853},
    {"or", 8744}, {"ordf", 170}, {"ordm", 186}, {"oslash", 248}, {"otilde", 245},
    {"otimes", 8855}, {"ouml", 246}, {"para", 182}, {"part", 8706}, {"permil", 8240},
    {"perp", 8869}, {"phi", 966}, {"pi", 960}, {"piv", 982}, {"plusmn", 177},
    {"pound", 163}, {"prime", 8242}, {"prod", 8719}, {"prop", 8733}, {"psi", 968},
    {"quot", 34}, {"rArr", 8658}, {"radic", 8730}, {"rang", 0x27E9}, {"raquo", 187},
    {"rarr", 8594}, {"rceil", 8969}, {"rdquo", 8221}, {"real", 8476}, {"reg", 174},
    {"rfloor", 8971}, {"rho", 961}, {"rlm", 8207}, {"rsaquo", 8250}, {"rsquo", 8217},
    {"sbquo", 8218}, {"scaron", 353}, {"sdot", 8901}, {"sect", 167}, {"shy", 173},
    {"sigma", 963}, {"sigmaf", 962}, {"sim", 8764}, {"spades", 9824}, {"sub", 8834},
    {"sube", 8838}, {"sum", 8721}, {"sup", 8835}, {"sup1", 185}, {"sup2", 178},
    {"sup3", 179}, {"supe", 8839}, {"szlig", 223}, {"tau", 964}, {"there4", 8756},
    {"theta", 952}, {"thetasym", 977}, {"thinsp", 8201}, {"thorn", 254}, {"tilde", 732},
    {"times", 215}, {"trade", 8482}, {"uArr", 8657}, {"uacute", 250}, {"uarr", 8593},
    {"ucirc", 251}, {"ugrave", 249}, {"uml", 168}, {"upsih", 978}, {"upsilon", 965},
    {"uuml", 252}, {"weierp", 8472}, {"xi", 958}, {"yacute", 253}, {"yen", 165},
    {"yuml", 255}, {"zeta", 950}, {"zwj", 8205}, {"zwnj", 8204},
};

// Names that browsers also read without the ';' (the common legacy forms only).
constexpr const char* kBareEntities[] = {"amp", "copy", "gt", "lt", "nbsp", "quot", "reg"};

// What 128-159 mean in a numeric reference: the Windows-1252 characters (0 where that code
// page has none, and the number stands).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr size_t kMaxEntityName = 32;

constexpr bool NameBefore(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

template <typename Row, size_t N>
constexpr bool SortedByName(const Row (&rows)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (!NameBefore(rows[i - 1].name, rows[i].name)) return false;
    return true;
}
static_assert(SortedByName(kEntities), "the entity table is searched by halves");

bool IsAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAsciiAlnum(char16_t c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
// HTML's white space: space, tab, LF, FF, CR.
bool IsHtmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }
// A character that is text as it stands: no white space, control, markup, reference or
// non-breaking space.
bool IsRunCharacter(char16_t c) { return c > u' ' && c != u'<' && c != u'&' && c != u'\xA0'; }

int CompareName(const char* entry, std::u16string_view name) {
    size_t i = 0;
    for (; entry[i] != 0 && i < name.size(); ++i) {
        const auto a = static_cast<char16_t>(static_cast<unsigned char>(entry[i]));
        if (a != name[i]) return a < name[i] ? -1 : 1;
    }
    if (entry[i] == 0) return i == name.size() ? 0 : -1;
    return 1;
}

char32_t LookUpEntity(std::u16string_view name) {
    const auto* end = std::end(kEntities);
    const auto* it = std::lower_bound(std::begin(kEntities), end, name,
                                      [](const NamedEntity& e, std::u16string_view n) { return CompareName(e.name, n) < 0; });
    return (it != end && CompareName(it->name, name) == 0) ? it->code : 0;
}

bool IsBareEntity(std::u16string_view name) {
    return std::any_of(std::begin(kBareEntities), std::end(kBareEntities),
                       [&](const char* bare) { return CompareName(bare, name) == 0; });
}

char32_t NumericReferenceValue(uint32_t value, bool overflow) {
    if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F && kWindows1252High[value - 0x80] != 0) return kWindows1252High[value - 0x80];
    return value;
}

// --- Elements. ------------------------------------------------------------------------------

enum class Kind : uint8_t {
    Other,      // inline or unknown: no effect on the text
    Dropped,    // script, style, title, xml...: the element and its content go
    HeadOnly,   // meta, link, base...: void elements of the head
    Head,
    Block,      // a line of its own
    Paragraph,  // a line of its own and a blank line around it
    Br,
    ListItem,
    List,
    OrderedList,
    Row,
    Cell,
    Pre,
};

struct ElementKind {
    const char* name;
    Kind kind;
};

// Sorted by name.
constexpr ElementKind kElements[] = {
    {"address", Kind::Block},   {"article", Kind::Block},     {"aside", Kind::Block},
    {"base", Kind::HeadOnly},   {"basefont", Kind::HeadOnly}, {"bgsound", Kind::HeadOnly},
    {"blockquote", Kind::Block}, {"br", Kind::Br},            {"caption", Kind::Block},
    {"center", Kind::Block},    {"dd", Kind::Block},          {"details", Kind::Block},
    {"dialog", Kind::Block},    {"dir", Kind::List},          {"div", Kind::Block},
    {"dl", Kind::Block},        {"dt", Kind::Block},          {"fieldset", Kind::Block},
    {"figcaption", Kind::Block}, {"figure", Kind::Block},     {"footer", Kind::Block},
    {"form", Kind::Block},      {"h1", Kind::Paragraph},      {"h2", Kind::Paragraph},
    {"h3", Kind::Paragraph},    {"h4", Kind::Paragraph},      {"h5", Kind::Paragraph},
    {"h6", Kind::Paragraph},    {"head", Kind::Head},         {"header", Kind::Block},
    {"hgroup", Kind::Block},    {"hr", Kind::Block},          {"iframe", Kind::Dropped},
    {"legend", Kind::Block},    {"li", Kind::ListItem},       {"link", Kind::HeadOnly},
    {"listing", Kind::Pre},     {"main", Kind::Block},        {"menu", Kind::List},
    {"meta", Kind::HeadOnly},   {"nav", Kind::Block},         {"noembed", Kind::Dropped},
    {"noframes", Kind::Dropped}, {"ol", Kind::OrderedList},   {"p", Kind::Paragraph},
    {"pre", Kind::Pre},         {"script", Kind::Dropped},    {"section", Kind::Block},
    {"style", Kind::Dropped},   {"summary", Kind::Block},     {"table", Kind::Block},
    {"td", Kind::Cell},         {"template", Kind::Dropped},  {"th", Kind::Cell},
    {"title", Kind::Dropped},   {"tr", Kind::Row},            {"ul", Kind::List},
    {"xml", Kind::Dropped},     {"xmp", Kind::Pre},
};

constexpr size_t kMaxElementName = 10;
static_assert(SortedByName(kElements), "the element table is searched by halves");

Kind KindOf(std::u16string_view lowerName) {
    if (lowerName.size() > kMaxElementName) return Kind::Other;
    const auto* end = std::end(kElements);
    const auto* it = std::lower_bound(std::begin(kElements), end, lowerName,
                                      [](const ElementKind& e, std::u16string_view n) { return CompareName(e.name, n) < 0; });
    return (it != end && CompareName(it->name, lowerName) == 0) ? it->kind : Kind::Other;
}

// One start or end tag as far as the text needs it.
struct Tag {
    std::u16string name;  // lower case
    bool end = false;
    bool selfClosing = false;
    bool wordParagraph = false;  // class="Mso..."
    Kind kind = Kind::Other;     // of the name, looked up once
    size_t next = 0;             // position after the '>'
};

bool StartsWithIgnoreCase(std::u16string_view text, size_t at, std::u16string_view lowerPrefix) {
    if (text.size() - at < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i)
        if (AsciiLower(text[at + i]) != lowerPrefix[i]) return false;
    return true;
}

// Reads the tag that starts at html[at] ('<' followed by a letter, or "</" and a letter).
// False when the input ends inside it: browsers then drop it and everything after it.
bool ReadTag(std::u16string_view html, size_t at, Tag& tag) {
    size_t i = at + 1;
    tag = Tag{};
    if (html[i] == u'/') {
        tag.end = true;
        ++i;
    }
    while (i < html.size() && !IsHtmlSpace(html[i]) && html[i] != u'/' && html[i] != u'>') {
        if (tag.name.size() <= kMaxElementName) tag.name.push_back(AsciiLower(html[i]));
        ++i;
    }
    for (;;) {
        while (i < html.size() && (IsHtmlSpace(html[i]) || html[i] == u'/')) {
            tag.selfClosing = html[i] == u'/';
            ++i;
        }
        if (i >= html.size()) return false;
        if (html[i] == u'>') {
            tag.next = i + 1;
            return true;
        }
        tag.selfClosing = false;
        const size_t nameStart = i;
        ++i;  // a name may start with '=' and then holds it
        while (i < html.size() && !IsHtmlSpace(html[i]) && html[i] != u'/' && html[i] != u'>' && html[i] != u'=') ++i;
        const bool isClass = i - nameStart == 5 && StartsWithIgnoreCase(html, nameStart, u"class");
        size_t j = i;
        while (j < html.size() && IsHtmlSpace(html[j])) ++j;
        if (j >= html.size() || html[j] != u'=') continue;
        i = j + 1;
        while (i < html.size() && IsHtmlSpace(html[i])) ++i;
        if (i >= html.size()) return false;
        size_t valueStart = i;
        size_t valueEnd;
        if (html[i] == u'"' || html[i] == u'\'') {
            const size_t close = html.find(html[i], i + 1);
            if (close == std::u16string_view::npos) return false;
            valueStart = i + 1;
            valueEnd = close;
            i = close + 1;
        } else {
            while (i < html.size() && !IsHtmlSpace(html[i]) && html[i] != u'>') ++i;
            valueEnd = i;
        }
        if (isClass && valueEnd - valueStart >= 3 && StartsWithIgnoreCase(html, valueStart, u"mso")) tag.wordParagraph = true;
    }
}

// The position after the end tag </name> at or after from (any letter case). When there is none:
// the end of the input when it is complete, npos when more may follow.
size_t SkipPastEndTag(std::u16string_view html, size_t from, std::u16string_view lowerName, bool complete) {
    for (size_t i = html.find(u"</", from); i != std::u16string_view::npos; i = html.find(u"</", i + 2)) {
        const size_t after = i + 2 + lowerName.size();
        if (!StartsWithIgnoreCase(html, i + 2, lowerName)) continue;
        if (after >= html.size() && !complete) break;
        if (after < html.size() && !IsHtmlSpace(html[after]) && html[after] != u'/' && html[after] != u'>') continue;
        const size_t close = html.find(u'>', after);
        if (close != std::u16string_view::npos) return close + 1;
        break;
    }
    return complete ? html.size() : std::u16string_view::npos;
}

#if defined(__SSE2__)
// Lanes of eight units that are no run character: white space or a control, '<', '&', U+00A0.
__m128i NotRunLanes(__m128i units) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i controlOrSpace = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x20)), zero);
    const __m128i lt = _mm_cmpeq_epi16(units, _mm_set1_epi16('<'));
    const __m128i amp = _mm_cmpeq_epi16(units, _mm_set1_epi16('&'));
    const __m128i nbsp = _mm_cmpeq_epi16(units, _mm_set1_epi16(0xA0));
    return _mm_or_si128(_mm_or_si128(controlOrSpace, lt), _mm_or_si128(amp, nbsp));
}
#endif

// The end of a run of text whose last character, before from, is a run character: more run
// characters, and single spaces between two of them (such a space stays as it is when folded, so
// it does not end the run).
size_t RunEnd(std::u16string_view html, size_t from) {
    const char16_t* units = html.data();
    size_t end = from;
#if defined(__SSE2__)
    // Most of a body is such runs: eight units at a time, with vector compares, where the loop
    // below takes a branch or two a character. A space needs the unit after it, so a block reads
    // one unit past itself.
    constexpr size_t kBlock = 8;
    while (html.size() - end > kBlock) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + end));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + end + 1));
        const __m128i space = _mm_cmpeq_epi16(block, _mm_set1_epi16(' '));
        // A lane ends the run when it is no run character, unless it is a space before one.
        const __m128i ends = _mm_andnot_si128(_mm_andnot_si128(NotRunLanes(next), space), NotRunLanes(block));
        if (_mm_movemask_epi8(ends) != 0) break;
        end += kBlock;
    }
#endif
    for (;;) {
        while (end < html.size() && IsRunCharacter(units[end])) ++end;
        if (end + 1 < html.size() && units[end] == u' ' && IsRunCharacter(units[end + 1])) {
            end += 2;
            continue;
        }
        return end;
    }
}

// --- The text being built. -------------------------------------------------------------------

class PlainText {
public:
    // A character of the document's text outside pre: white space folds.
    void Text(char32_t c) {
        if (c < 0x10000 && IsHtmlSpace(static_cast<char16_t>(c))) {
            if (lineHasText_) pendingSpace_ = true;
            return;
        }
        Visible(c == 0xA0 ? U' ' : c);
    }
    // A character inside pre: kept as it is; line ends break the line.
    void PreText(char16_t c) {
        if (c == u'\n') {
            LineBreak();
        } else {
            Visible(c);
        }
    }
    // The edge of a block: the line ends (breaks 1) or a blank line follows (breaks 2); edges
    // that meet give the largest of them, not their sum.
    void BlockEdge(int breaks) {
        pendingBreaks_ = std::max(pendingBreaks_, breaks);
        EndLine();
    }
    // <br>: always one more line end.
    void LineBreak() {
        ++pendingBreaks_;
        EndLine();
    }
    // The text that the next line starts with (a list marker), written with its first character.
    void SetLinePrefix(std::u16string prefix) { prefix_ = std::move(prefix); }
    // A table cell that follows another on the same line.
    void CellGap() {
        if (lineHasText_) pendingGap_ = true;
    }

    // Moves the text that can no longer change (up to the last visible character) to out.
    void Take(std::u16string& out) {
        size_t end = out_.size();
        while (end > 0 && IsHtmlSpace(out_[end - 1])) --end;
        if (end == 0) return;
        out.append(out_, 0, end);
        out_.erase(0, end);
        emitted_ = true;
    }
    // The end of the document: the rest, without trailing white space.
    void Finish(std::u16string& out) {
        while (!out_.empty() && IsHtmlSpace(out_.back())) out_.pop_back();
        out.append(out_);
        out_.clear();
    }

    // A run of characters that are neither white space nor markup, written as they are.
    void VisibleRun(std::u16string_view run) {
        StartVisible();
        out_.append(run);
    }

private:
    void EndLine() {
        lineHasText_ = false;
        pendingSpace_ = false;
        pendingGap_ = false;
    }

    void TrimLineEnd() {
        while (!out_.empty() && (out_.back() == u' ' || out_.back() == u'\t')) out_.pop_back();
    }

    void Visible(char32_t c) {
        StartVisible();
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            out_.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out_.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out_.push_back(static_cast<char16_t>(c));
        }
    }

    // What comes before a visible character: the pending line ends, the line's prefix, or the
    // space or tab that separates it from the text before.
    void StartVisible() {
        if (pendingBreaks_ > 0) {
            TrimLineEnd();
            // Nothing before the first text: no leading blank lines.
            if (!out_.empty() || emitted_) {
                for (int i = 0; i < pendingBreaks_; ++i) out_.append(u"\r\n");
            }
            pendingBreaks_ = 0;
        }
        if (!lineHasText_) {
            out_.append(prefix_);
            prefix_.clear();
        } else if (pendingGap_) {
            out_.push_back(u'\t');
        } else if (pendingSpace_) {
            out_.push_back(u' ');
        }
        pendingSpace_ = false;
        pendingGap_ = false;
        lineHasText_ = true;
    }

    std::u16string out_;
    std::u16string prefix_;
    int pendingBreaks_ = 0;
    bool lineHasText_ = false;
    bool pendingSpace_ = false;
    bool pendingGap_ = false;
    bool emitted_ = false;  // text was taken out already
};

// Stands for "the input ends inside this construct; read it again with more input".
constexpr size_t kMore = std::u16string_view::npos;

class Converter {
public:
    // More of the document. What cannot be read yet (a tag, comment or reference cut by the end
    // of the piece) waits for the next piece.
    void Append(std::u16string_view more) {
        if (buffer_.empty()) {
            const size_t used = Process(more, false);
            buffer_.assign(more.substr(used));
            retryAt_ = 2 * buffer_.size();
            return;
        }
        buffer_.append(more);
        // A construct that is still open is read again from its start only once what waits has
        // doubled, so a long one (an unclosed comment) costs linear time, not quadratic.
        if (buffer_.size() < retryAt_) return;
        buffer_.erase(0, Process(buffer_, false));
        retryAt_ = 2 * buffer_.size();
    }
    void Take(std::u16string& out) { text_.Take(out); }
    // The document is complete: reads what waits and gives the rest of the text.
    void Finish(std::u16string& out) {
        Process(buffer_, true);
        buffer_.clear();
        text_.Finish(out);
    }
    // A whole document at once.
    void Convert(std::u16string_view html, std::u16string& out) {
        Process(html, true);
        text_.Finish(out);
    }

private:
    // Reads html as far as it can; returns how much it read (all of it when complete).
    size_t Process(std::u16string_view html, bool complete) {
        html_ = html;
        complete_ = complete;
        size_t i = 0;
        // A byte-order mark that starts the document is no text.
        if (!started_ && !html_.empty()) {
            started_ = true;
            if (html_[0] == u'\xFEFF') i = 1;
        }
        while (i < html_.size()) {
            const char16_t c = html_[i];
            // Most of a document is text: runs of it go at once (outside pre and the head).
            if (preDepth_ == 0 && !inHead_) {
                if (IsRunCharacter(c)) {
                    const size_t end = RunEnd(html_, i + 1);
                    text_.VisibleRun(html_.substr(i, end - i));
                    i = end;
                    continue;
                }
                if (IsHtmlSpace(c)) {
                    while (i < html_.size() && IsHtmlSpace(html_[i])) ++i;
                    text_.Text(u' ');
                    continue;
                }
            }
            size_t next;
            if (c == u'<') {
                next = Markup(i);
            } else if (c == u'&') {
                next = Reference(i);
            } else if (c == u'\r') {
                // CR LF and a lone CR are one line end, as a browser reads its input.
                if (Short(i + 1)) break;
                Character(u'\n');
                next = i + ((i + 1 < html_.size() && html_[i + 1] == u'\n') ? 2 : 1);
            } else {
                if (c != 0) Character(c);
                next = i + 1;
            }
            if (next == kMore) break;
            i = next;
        }
        html_ = {};
        return i;
    }

    // Whether position at lies past the input while more of it may follow.
    bool Short(size_t at) const { return !complete_ && at >= html_.size(); }

private:
    void Character(char32_t c) {
        if (inHead_) {
            if (c < 0x10000 && IsHtmlSpace(static_cast<char16_t>(c))) return;
            inHead_ = false;  // text ends the head, as in a browser
        }
        if (preDepth_ > 0) {
            const bool leadingLineEnd = skipPreNewline_ && c == u'\n';
            skipPreNewline_ = false;
            if (leadingLineEnd) return;
            if (c >= 0x10000) {
                text_.Text(c);  // never white space
            } else {
                text_.PreText(static_cast<char16_t>(c));
            }
            return;
        }
        text_.Text(c);
    }

    // html_[at] is '&'; returns the position after what it read.
    size_t Reference(size_t at) {
        size_t i = at + 1;
        if (Short(i)) return kMore;
        if (html_[i] == u'#') {
            ++i;
            if (Short(i)) return kMore;
            const bool hex = i < html_.size() && (html_[i] == u'x' || html_[i] == u'X');
            if (hex) ++i;
            const size_t digitsStart = i;
            uint32_t value = 0;
            bool overflow = false;
            for (; i < html_.size(); ++i) {
                const char16_t d = html_[i];
                uint32_t digit;
                if (IsAsciiDigit(d)) {
                    digit = d - u'0';
                } else if (hex && AsciiLower(d) >= u'a' && AsciiLower(d) <= u'f') {
                    digit = AsciiLower(d) - u'a' + 10;
                } else {
                    break;
                }
                value = value * (hex ? 16 : 10) + digit;
                if (value > 0x10FFFF) {
                    overflow = true;
                    value = 0x110000;
                }
            }
            if (Short(i)) return kMore;
            if (i == digitsStart) {
                Character(u'&');
                return at + 1;
            }
            if (i < html_.size() && html_[i] == u';') ++i;
            Character(NumericReferenceValue(value, overflow));
            return i;
        }
        while (i < html_.size() && IsAsciiAlnum(html_[i]) && i - at <= kMaxEntityName) ++i;
        if (Short(i)) return kMore;
        const std::u16string_view name = html_.substr(at + 1, i - at - 1);
        if (!name.empty()) {
            if (i < html_.size() && html_[i] == u';') {
                if (const char32_t code = LookUpEntity(name); code != 0) {
                    Character(code);
                    return i + 1;
                }
            } else if ((i >= html_.size() || (!IsAsciiAlnum(html_[i]) && html_[i] != u'=')) && IsBareEntity(name)) {
                Character(LookUpEntity(name));
                return i;
            }
        }
        Character(u'&');
        return at + 1;
    }

    // html_[at] is '<'; returns the position after the markup (or after the '<' when it is text).
    size_t Markup(size_t at) {
        const size_t next = at + 1;
        if (Short(next)) return kMore;
        if (next >= html_.size()) {
            Character(u'<');
            return next;
        }
        const char16_t c = html_[next];
        if (c == u'!') {
            if (Short(next + 2)) return kMore;
            if (html_.substr(next + 1, 2) == u"--") return SkipComment(at + 4);
            return SkipBogusComment(next + 1);  // DOCTYPE, <![if ...]>, <![endif]>, CDATA
        }
        if (c == u'?') return SkipBogusComment(next + 1);
        if (c == u'/' && Short(next + 1)) return kMore;
        if (c == u'/' && next + 1 < html_.size() && !IsAsciiAlpha(html_[next + 1])) {
            if (html_[next + 1] == u'>') return next + 2;  // "</>" is nothing
            return SkipBogusComment(next + 1);
        }
        if (c != u'/' && !IsAsciiAlpha(c)) {
            Character(u'<');
            return next;
        }
        Tag tag;
        if (!ReadTag(html_, at, tag)) return complete_ ? html_.size() : kMore;
        tag.kind = KindOf(tag.name);
        if (!tag.end && !tag.selfClosing && tag.kind == Kind::Dropped) {
            // The element goes whole; until its end tag has come, it is read again from its start.
            const size_t after = SkipPastEndTag(html_, tag.next, tag.name, complete_);
            if (after == kMore) return kMore;
            Element(tag);
            return after;
        }
        Element(tag);
        return tag.next;
    }

    // After "<!--": up to "-->" or "--!>" (an unclosed comment runs to the end).
    size_t SkipComment(size_t from) {
        // "<!-->" and "<!--->" are complete, empty comments.
        if (Short(from + 1)) return kMore;
        if (from < html_.size() && html_[from] == u'>') return from + 1;
        if (html_.substr(from, 2) == u"->") return from + 2;
        for (size_t i = html_.find(u"--", from); i != std::u16string_view::npos; i = html_.find(u"--", i + 1)) {
            if (i + 2 < html_.size() && html_[i + 2] == u'>') return i + 3;
            if (html_.substr(i + 2, 2) == u"!>") return i + 4;
        }
        return complete_ ? html_.size() : kMore;
    }

    size_t SkipBogusComment(size_t from) {
        const size_t close = html_.find(u'>', from);
        if (close != std::u16string_view::npos) return close + 1;
        return complete_ ? html_.size() : kMore;
    }

    void Element(const Tag& tag) {
        const Kind kind = tag.kind;
        if (inHead_) {
            if (kind == Kind::Head && tag.end) {
                inHead_ = false;
                return;
            }
            if (kind == Kind::Dropped || kind == Kind::HeadOnly || kind == Kind::Head || tag.end) return;
            inHead_ = false;  // any other start tag ends the head, as in a browser
        }
        switch (kind) {
            case Kind::Head:
                if (!tag.end && !tag.selfClosing) inHead_ = true;
                break;
            case Kind::Block:
                text_.BlockEdge(1);
                break;
            case Kind::Paragraph: {
                // The end tag carries no class: it closes the paragraph opened last (p nests no p).
                if (!tag.end) paragraphBreaks_ = (tag.wordParagraph && tag.name == u"p") ? 1 : 2;
                text_.BlockEdge(paragraphBreaks_);
                break;
            }
            case Kind::Br:
                text_.LineBreak();
                break;
            case Kind::Pre:
                text_.BlockEdge(1);
                if (tag.end) {
                    if (preDepth_ > 0) --preDepth_;
                } else if (!tag.selfClosing) {
                    ++preDepth_;
                    skipPreNewline_ = true;  // a line end right after <pre> is not content
                }
                break;
            case Kind::List:
            case Kind::OrderedList:
                text_.BlockEdge(1);
                if (tag.end) {
                    if (!lists_.empty()) lists_.pop_back();
                } else if (!tag.selfClosing) {
                    lists_.push_back(kind == Kind::OrderedList ? 0 : -1);
                }
                break;
            case Kind::ListItem:
                text_.BlockEdge(1);
                if (!tag.end) text_.SetLinePrefix(ListMarker());
                break;
            case Kind::Row:
                text_.BlockEdge(1);
                break;
            case Kind::Cell:
                if (!tag.end) text_.CellGap();
                break;
            case Kind::Dropped:
            case Kind::HeadOnly:
            case Kind::Other:
                break;
        }
    }

    std::u16string ListMarker() {
        const size_t depth = std::max<size_t>(lists_.size(), 1);
        std::u16string marker(2 * (depth - 1), u' ');
        if (!lists_.empty() && lists_.back() >= 0) {
            const int number = ++lists_.back();
            for (char c : std::to_string(number)) marker.push_back(static_cast<char16_t>(c));
            marker.append(u". ");
        } else {
            marker.append(u"- ");
        }
        return marker;
    }

    std::u16string_view html_;  // what Process reads
    bool complete_ = false;
    bool started_ = false;
    std::u16string buffer_;     // the part of the pieces not read yet
    size_t retryAt_ = 0;        // the size of buffer_ at which to read it again
    PlainText text_;
    // Open lists, innermost last: -1 for an unordered list, else the last number given.
    std::vector<int> lists_;
    int paragraphBreaks_ = 2;
    int preDepth_ = 0;
    bool inHead_ = false;
    bool skipPreNewline_ = false;
};

// The start tags by which a text shows that it is an HTML document.
constexpr const char* kDocumentTags[] = {
    "a", "b", "base", "blockquote", "body", "br", "center", "div", "em", "font", "h1", "h2", "h3", "h4",
    "h5", "h6", "head", "html", "i", "link", "meta", "ol", "p", "pre", "span", "strong", "style", "table",
    "title", "u", "ul",
};

template <typename Char>
bool LooksLikeHtmlAt(std::basic_string_view<Char> text, size_t i) {
    while (i < text.size() && IsHtmlSpace(static_cast<char16_t>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '<') return false;
    ++i;
    auto lowerAt = [&](size_t k) { return k < text.size() ? AsciiLower(static_cast<char16_t>(text[k])) : u'\0'; };
    if (lowerAt(i) == u'!') {
        if (lowerAt(i + 1) == u'-' && lowerAt(i + 2) == u'-') return true;
        const char16_t doctype[] = u"doctype";
        for (size_t k = 0; k < 7; ++k)
            if (lowerAt(i + 1 + k) != doctype[k]) return false;
        size_t k = i + 8;
        while (k < text.size() && IsHtmlSpace(static_cast<char16_t>(text[k]))) ++k;
        return lowerAt(k) == u'h' && lowerAt(k + 1) == u't' && lowerAt(k + 2) == u'm' && lowerAt(k + 3) == u'l';
    }
    std::u16string name;
    while (i < text.size() && IsAsciiAlnum(static_cast<char16_t>(text[i])) && name.size() <= kMaxElementName) {
        name.push_back(AsciiLower(static_cast<char16_t>(text[i])));
        ++i;
    }
    if (name.empty() || name.size() > kMaxElementName) return false;
    const char16_t after = lowerAt(i);
    if (after != u'\0' && after != u'>' && after != u'/' && !IsHtmlSpace(after)) return false;
    return std::any_of(std::begin(kDocumentTags), std::end(kDocumentTags),
                       [&](const char* tag) { return CompareName(tag, name) == 0; });
}

}  // namespace

vesk::WString HtmlToPlainText(std::u16string_view html) {
    std::u16string text;
    Converter().Convert(html, text);
    return vesk::WString(std::move(text));
}

struct OLMHtmlToText::State {
    Converter converter;
};

OLMHtmlToText::OLMHtmlToText() : state_(std::make_unique<State>()) {}
OLMHtmlToText::~OLMHtmlToText() = default;
void OLMHtmlToText::Append(std::u16string_view html) { state_->converter.Append(html); }
void OLMHtmlToText::TakeText(std::u16string& out) { state_->converter.Take(out); }
void OLMHtmlToText::Finish(std::u16string& out) { state_->converter.Finish(out); }

std::string HtmlToPlainTextUtf8(std::string_view html) {
    const vesk::WString wide = vesk::WString::fromUtf8(html);
    return HtmlToPlainText(wide.view()).toUtf8();
}

bool LooksLikeHtml(std::u16string_view text) {
    return LooksLikeHtmlAt(text, !text.empty() && text[0] == u'\xFEFF' ? 1 : 0);
}

bool LooksLikeHtml(std::string_view utf8) {
    return LooksLikeHtmlAt(utf8, utf8.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
}
