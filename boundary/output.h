// olmfilter module: one call per output callback id, with exactly its row's arguments, and the diagnostics channel.
#ifndef OLMFILTER_BOUNDARY_OUTPUT_H
#define OLMFILTER_BOUNDARY_OUTPUT_H

#include <cstdint>

#include "boundary/document_state.h"
#include "olmfilter/olmfilter.h"

namespace olm::output {

namespace detail {

template <int Count>
struct FnOf;
template <>
struct FnOf<0> {
    using type = OlmOutput0Fn;
};
template <>
struct FnOf<1> {
    using type = OlmOutput1Fn;
};
template <>
struct FnOf<2> {
    using type = OlmOutput2Fn;
};
template <>
struct FnOf<3> {
    using type = OlmOutput3Fn;
};
template <>
struct FnOf<4> {
    using type = OlmOutput4Fn;
};

// Calls slot Id through the type of its row, so a call with a different number of arguments
// does not compile (and an id outside the table has no type at all). A slot the host never
// filled (null) and the no-op routine answer 0 without a call, so a host that skipped VwLocalUp
// cannot make the module jump to address 0.
template <int Id, class... Args>
inline intptr_t Call(const DocumentState &state, Args... args) {
    static_assert(OLM_CB_ARG_COUNT(Id) >= 0, "the module calls only the ids of the callback table");
    using Fn = typename FnOf<OLM_CB_ARG_COUNT(Id)>::type;
    const OlmOutputFn slot = state.callbacks[Id];
    if (slot == nullptr || slot == reinterpret_cast<OlmOutputFn>(&SODummy)) return 0;
    return reinterpret_cast<Fn>(slot)(static_cast<intptr_t>(args)..., state.user1, state.user2);
}

}  // namespace detail

// The one place each id is called. Inline: a listing makes about forty of these per item.
// 32-bit values are handed over zero-extended (a host reads them back as uint32_t).
inline void Character(const DocumentState &s, char16_t code) { detail::Call<OLM_CB_CHARACTER>(s, uint32_t{code}); }
inline void LineEnd(const DocumentState &s) { detail::Call<OLM_CB_SPECIAL_CHAR>(s, 13); }
// The host's answer, low 16 bits: nonzero after an entry break stops the listing.
inline uint16_t Break(const DocumentState &s, int32_t kind) {
    return static_cast<uint16_t>(detail::Call<OLM_CB_BREAK>(s, kind, 0));
}
inline void Data(const DocumentState &s, const void *block) {
    detail::Call<OLM_CB_DATA>(s, reinterpret_cast<intptr_t>(block));
}
inline void FieldsBegin(const DocumentState &s) { detail::Call<OLM_CB_FIELDS_BEGIN>(s); }
inline void FieldsEnd(const DocumentState &s) { detail::Call<OLM_CB_FIELDS_END>(s); }
inline void SectionBegin(const DocumentState &s) { detail::Call<OLM_CB_SECTION_BEGIN>(s, OLM_SECTION_KIND_ARCHIVE, 0, 0); }
inline void SectionName(const DocumentState &s, const char *name) {
    detail::Call<OLM_CB_SECTION_NAME>(s, reinterpret_cast<intptr_t>(name));
}
inline void Error(const DocumentState &s) { detail::Call<OLM_CB_ERROR>(s, OLM_ERROR_ITEM); }
inline void FieldBegin(const DocumentState &s, uint32_t counter, const uint32_t *fieldId) {
    detail::Call<OLM_CB_FIELD_BEGIN>(s, 0x290004, counter, reinterpret_cast<intptr_t>(fieldId));
}
inline void FieldEnd(const DocumentState &s, uint32_t counter) { detail::Call<OLM_CB_FIELD_END>(s, 0x290004, counter); }
inline void Charset(const DocumentState &s) { detail::Call<OLM_CB_CHARSET>(s, OLM_CHARSET_UTF16); }
inline void FieldDefEnd(const DocumentState &s) { detail::Call<OLM_CB_FIELD_DEF_END>(s, 0x4F, 2, 0, 0); }
inline void FieldDef(const DocumentState &s, uint32_t a, uint32_t b, uint32_t c) {
    detail::Call<OLM_CB_FIELD_DEF>(s, a, b, c);
}
inline void FieldAttrs(const DocumentState &s, uint32_t d, uint32_t e, uint32_t f) {
    detail::Call<OLM_CB_FIELD_ATTRS>(s, d, e, f);
}
inline void TextBegin(const DocumentState &s) { detail::Call<OLM_CB_TEXT_BEGIN>(s); }
inline void Text(const DocumentState &s, const char16_t *chars, int32_t count) {
    detail::Call<OLM_CB_TEXT>(s, reinterpret_cast<intptr_t>(chars), count, OLM_CHARSET_UTF16);
}

// A failure: its code and reason through the diagnostics channel when the host opened it, then
// callback 20 with its documented argument alone. reason may be null (sent as "").
inline void Failure(const DocumentState &s, int32_t code, const char *reason) {
    if (s.diagnostics != nullptr) s.diagnostics(OLM_DIAG_FAILURE, code, reason != nullptr ? reason : "", s.user1, s.user2);
    Error(s);
}

// Something that went wrong while the item or file goes on: only a host that opened the
// diagnostics channel hears of it.
inline void Warning(const DocumentState &s, int32_t code, const char *text) {
    if (s.diagnostics != nullptr) s.diagnostics(OLM_DIAG_WARNING, code, text != nullptr ? text : "", s.user1, s.user2);
}

}  // namespace olm::output

#endif
