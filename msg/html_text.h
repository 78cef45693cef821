// msg: the text a reader sees in an HTML document, for the plain-text bodies made from HTML.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "halbase/wstring.h"

// The text of an HTML document as a reader of it sees it, for a plain-text body (PidTagBody, a
// text/plain part, a note's text). The input is the markup itself (already out of its XML
// escaping); any HTML, broken or not, gives a result and never fails.
//
// - Dropped: the head (title, meta, link, style...), script, style, title and xml elements with
//   their content, comments (conditional comments included: <!--[if mso]>...<![endif]--> goes
//   whole), DOCTYPE and processing instructions. Downlevel conditional markers such as
//   <![if !supportLists]> and <![endif]> go, the text between them stays.
// - Line breaks: every block element (div, p, h1-h6, li, tr, table, blockquote, pre, hr...)
//   starts and ends a line; runs of block edges give one line break, <br> always gives one. A
//   paragraph (p, h1-h6) also leaves a blank line, except Word-style paragraphs (class "Mso..."),
//   whose style sheet gives them no margin: each of those is one line, and the empty ones
//   (<p class=MsoNormal>&nbsp;</p>) are the blank lines.
// - Lists: each li on its own line, "- " in ul, "1. ", "2. "... in ol, nested lists indented by
//   two spaces a level. Table cells of a row are separated by a tab.
// - Entities: the named ones of HTML 4 and &apos; plus a few common later names, and numeric
//   ones (&#233; &#xE9;, ';' optional); &#0;, surrogates and values past U+10FFFF give U+FFFD,
//   and 128-159 are read as Windows-1252 (what browsers do). An unknown name stays as written.
// - White space: outside pre, runs of blanks, tabs and line ends fold into one space; spaces at
//   line starts and ends go; a non-breaking space becomes a plain space that is not folded.
//   Inside pre, white space and line ends stay.
// - Lines end in CR LF; the result has no leading or trailing blank lines.
vesk::WString HtmlToPlainText(std::u16string_view html);
// The same over UTF-8 (ill-formed bytes become U+FFFD); the result is UTF-8.
std::string HtmlToPlainTextUtf8(std::string_view html);

// The same for a document that comes in pieces (an element's text read chunk by chunk): the
// memory held is one piece and what a tag, comment or dropped element cut by its end needs,
// not the document. The text is the same as HtmlToPlainText's for any cut of the pieces.
class OLMHtmlToText {
public:
    OLMHtmlToText();
    ~OLMHtmlToText();
    OLMHtmlToText(const OLMHtmlToText&) = delete;
    OLMHtmlToText& operator=(const OLMHtmlToText&) = delete;

    // More of the document.
    void Append(std::u16string_view html);
    // Moves the text that is final so far to the end of out.
    void TakeText(std::u16string& out);
    // The document is complete: moves the rest of the text to the end of out.
    void Finish(std::u16string& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether a text that the archive gives as plain text is in fact HTML markup: after blanks and a
// byte-order mark it starts with a comment, a DOCTYPE of html, or the start tag of a common
// document or block element (html, head, body, meta, div, p, table, span, font, br...). A text
// like "<ann@example.com> wrote:" is not HTML.
bool LooksLikeHtml(std::u16string_view text);
bool LooksLikeHtml(std::string_view utf8);
