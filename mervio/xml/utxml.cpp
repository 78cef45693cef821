// mervio xml: UTXML pull reader (placeholder until the tokenizer lands; every call fails cleanly).
#include "mervio/xml/utxml.h"

#include <cstring>

int32_t UTXMLInit(UTXMLState *state, OlmFileObject *) {
    if (state) std::memset(state, 0, sizeof *state);
    return UTXML_ERR_NOT_INITIALISED;
}
void UTXMLDeInit(UTXMLState *state) {
    if (state) std::memset(state, 0, sizeof *state);
}
int32_t UTXMLSetOption(UTXMLState *, int32_t, int32_t) { return UTXML_ERR_NOT_INITIALISED; }
int32_t UTXMLAddTagMap(UTXMLState *, const char *, int32_t, int32_t, const UTXMLTagMapEntry *, int32_t) {
    return UTXML_ERR_NOT_INITIALISED;
}
int32_t UTXMLReadNextTag(UTXMLState *, UTXMLTagInfo *, int32_t *) { return UTXML_ERR_NOT_INITIALISED; }
int32_t UTXMLSkipContent(UTXMLState *) { return UTXML_ERR_NOT_INITIALISED; }
int32_t UTXMLGetNextAttribute(UTXMLState *, int32_t *, const char16_t **, const char16_t **, uint32_t *,
                              uint32_t *) {
    return UTXML_ERR_NOT_INITIALISED;
}
int32_t UTXMLReadContent(UTXMLState *, int32_t, char16_t *, uint32_t, uint32_t *count) {
    if (count) *count = 0;
    return UTXML_ERR_NOT_INITIALISED;
}
int32_t UTXMLSkipTag(UTXMLState *, UTXMLTagInfo) { return UTXML_ERR_NOT_INITIALISED; }
int32_t UTXMLGetStateInfo(UTXMLState *, void *) { return UTXML_ERR_NOT_INITIALISED; }
int32_t UTXMLRestoreStateInfo(UTXMLState *, const void *) { return UTXML_ERR_NOT_INITIALISED; }
