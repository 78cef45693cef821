// msg: the plain-text body (PidTagBody) of a message, from the archive's plain text or from its HTML.
#pragma once

#include "halbase/wstring.h"
#include "mervio/storage/io.h"

class OLMMsgWriter;
class OLMXmlReader;

// What a reader shows as the message's text. An item may give a plain text, an HTML text or
// both, in any order:
// - a plain text that is real plain text is PidTagBody as it stands (copied in chunks);
// - a plain text that is HTML markup (real e-mails carry their HTML there) becomes the text a
//   reader of that HTML sees (HtmlToPlainText);
// - without a plain text, the HTML gives PidTagBody the same way, at the item's end.
// The last plain element wins, as for every property. The e-mail writer also writes its HTML
// element as PidTagHtml, in UTF-8.
class OLMBodyText {
public:
    explicit OLMBodyText(OLMMsgWriter& writer) : writer_(writer) {}

    // At the start tag of the element holding the archive's plain text.
    void PlainElement(OLMXmlReader& reader);
    // At the start tag of an element holding HTML. With htmlTag (not 0) the HTML is written as
    // that PtypBinary property in UTF-8 without a byte-order mark (skipped when its stream cannot
    // be created). The text is kept for PidTagBody while no plain element has come.
    void HtmlElement(OLMXmlReader& reader, uint32_t htmlTag);
    // At the item's end: PidTagBody from the kept HTML when no plain element came.
    void Finish();

private:
    void WriteBody(const vesk::WString& text);

    OLMMsgWriter& writer_;
    vesk::WString html_;
    bool plainSeen_ = false;
};
