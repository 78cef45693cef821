// Tests of the ABI as a host written from the callback table meets it: each callback declared with
// its row's arguments, and an archive object that carries nothing beyond the documented fields.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/document.h"
#include "host/file_objects.h"
#include "host/recording_sink.h"
#include "listing_support.h"
#include "olmfilter/olmfilter.h"

namespace {

using listingtest::BuiltArchive;
using listingtest::TheModule;
using olmtest::OlmBuilder;

// Every id of the table: an e-mail with a sender and two recipients (callback 1 between them),
// a file that fails (callback 20) and a file of another root.
OlmBuilder EveryCallbackArchive() {
    OlmBuilder builder;
    builder.file("Local/Inbox/message_00001.xml",
                 olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "hello") +
                                    olmtest::elem("OPFMessageCopyFromAddresses",
                                                  olmtest::addressElem("emailAddress", "a@example.org", "A")) +
                                    olmtest::elem("OPFMessageCopyToAddresses",
                                                  olmtest::addressElem("emailAddress", "b@example.org", "B") +
                                                      olmtest::addressElem("emailAddress", "c@example.org", "C"))));
    builder.file("Local/Inbox/message_00002.xml", "<emails><email><OPFMessageCopySubject>x</emai></emails>");
    builder.file("Local/other.xml", "<settings><a>1</a></settings>");
    return builder;
}

// What one callback received: its row's arguments, then the two user words.
struct Seen {
    std::vector<intptr_t> args;
    void *user1;
    void *user2;
};
std::map<int, std::vector<Seen>> g_seen;

template <int Id>
intptr_t Record0(void *u1, void *u2) {
    g_seen[Id].push_back({{}, u1, u2});
    return 0;
}
template <int Id>
intptr_t Record1(intptr_t a, void *u1, void *u2) {
    g_seen[Id].push_back({{a}, u1, u2});
    return 0;
}
template <int Id>
intptr_t Record2(intptr_t a, intptr_t b, void *u1, void *u2) {
    g_seen[Id].push_back({{a, b}, u1, u2});
    return 0;
}
template <int Id>
intptr_t Record3(intptr_t a, intptr_t b, intptr_t c, void *u1, void *u2) {
    g_seen[Id].push_back({{a, b, c}, u1, u2});
    return 0;
}
template <int Id>
intptr_t Record4(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void *u1, void *u2) {
    g_seen[Id].push_back({{a, b, c, d}, u1, u2});
    return 0;
}

template <class Fn>
OlmOutputFn Slot(Fn fn) {
    return reinterpret_cast<OlmOutputFn>(fn);
}

TEST(CallbackArguments, EveryIdReceivesItsRowsArgumentsThenTheUserWords) {
    constexpr intptr_t kAny = INTPTR_MIN;  // an argument whose value the row leaves open
    struct Row {
        int id;
        OlmOutputFn fn;
        std::vector<intptr_t> leading;  // the arguments the row fixes, kAny where it does not
    };
    const Row rows[] = {
        {OLM_CB_CHARACTER, Slot(&Record1<1>), {59}},
        {OLM_CB_SPECIAL_CHAR, Slot(&Record1<2>), {13}},
        {OLM_CB_BREAK, Slot(&Record2<5>), {kAny, 0}},
        {OLM_CB_DATA, Slot(&Record1<9>), {kAny}},
        {OLM_CB_FIELDS_BEGIN, Slot(&Record0<13>), {}},
        {OLM_CB_FIELDS_END, Slot(&Record0<17>), {}},
        {OLM_CB_SECTION_BEGIN, Slot(&Record3<18>), {10, 0, 0}},
        {OLM_CB_SECTION_NAME, Slot(&Record1<19>), {kAny}},
        {OLM_CB_ERROR, Slot(&Record1<20>), {461}},
        {OLM_CB_FIELD_BEGIN, Slot(&Record3<49>), {0x290004, kAny, kAny}},
        {OLM_CB_FIELD_END, Slot(&Record2<50>), {0x290004, kAny}},
        {OLM_CB_CHARSET, Slot(&Record1<90>), {0x14B00000}},
        {OLM_CB_FIELD_DEF_END, Slot(&Record4<99>), {0x4F, 2, 0, 0}},
        {OLM_CB_FIELD_DEF, Slot(&Record3<100>), {kAny, kAny, kAny}},
        {OLM_CB_FIELD_ATTRS, Slot(&Record3<101>), {kAny, kAny, kAny}},
        {OLM_CB_TEXT_BEGIN, Slot(&Record0<103>), {}},
        {OLM_CB_TEXT, Slot(&Record3<129>), {kAny, kAny, 0x14B00000}},
    };

    BuiltArchive built(EveryCallbackArchive());
    olmhost::DocumentFile file(built.archive());
    olmhost::RecordingSink unused;
    olmhost::Document doc(TheModule(), unused);
    ASSERT_EQ(doc.open(file.object()), OLM_OPEN_OK);
    // From here on a host of its own: the diagnostics channel closed, a function per row, user
    // words with every bit in use.
    const olmhost::Module &module = TheModule();
    DocumentState *state = doc.state();
    module.setSoRtn()(OLM_DIAGNOSTICS_ID, nullptr, state);
    for (const Row &row : rows) module.setSoRtn()(static_cast<int16_t>(row.id), row.fn, state);
    void *w1 = reinterpret_cast<void *>(~uintptr_t{0} - 0x10);
    void *w2 = reinterpret_cast<void *>(uintptr_t{0x5678});
    module.setUser()(w1, w2, state);
    g_seen.clear();

    module.streamSection()(nullptr, state);
    module.streamRead()(nullptr, state);
    uint16_t status = 0;
    EXPECT_EQ(module.doSpecial()(nullptr, nullptr, nullptr, nullptr, &status, 0, state), OLM_SPECIAL_FAILED);

    for (const Row &row : rows) {
        SCOPED_TRACE("callback " + std::to_string(row.id));
        const std::vector<Seen> &calls = g_seen[row.id];
        ASSERT_FALSE(calls.empty());
        for (const Seen &call : calls) {
            EXPECT_EQ(call.user1, w1);
            EXPECT_EQ(call.user2, w2);
            ASSERT_EQ(call.args.size(), row.leading.size());
            for (size_t i = 0; i < row.leading.size(); ++i) {
                if (row.leading[i] == kAny) continue;
                EXPECT_EQ(call.args[i], row.leading[i]) << "argument " << i;
            }
        }
    }
    // Only the ids of the table were called: a listing and a failed extraction.
    EXPECT_EQ(g_seen.size(), std::size(rows));
    EXPECT_EQ(g_seen[OLM_CB_ERROR].size(), 2u);
    doc.close();
}

// A host's archive object that copies the documented fields of a real view into a block whose
// other bytes are all `fill`, as a host that knows only the documented layout makes it.
struct ForeignView {
    OlmArchiveObject abi;
    OlmArchiveObject *real;

    static ForeignView *Of(void *abi) { return reinterpret_cast<ForeignView *>(abi); }
    static void Close(OlmFileObject *self) {
        OlmArchiveObject *real = Of(self)->real;
        delete Of(self);
        real->base.close(&real->base);
    }
    static int32_t Open(void **handle, int32_t kind, void *request, int32_t nine) {
        auto *member = static_cast<OlmMemberOpenRequest *>(request);
        OlmArchiveObject *real = Of(member->archive)->real;
        member->archive = real;
        return real->base.open(handle, kind, request, nine);
    }
};

// A document whose kind-39 open hands out a ForeignView over the host's real view.
struct ForeignDocument {
    OlmFileObject object{};
    olmhost::DocumentFile *inner;
    uint8_t fill;

    static int32_t Open(void **handle, int32_t kind, void *request, int32_t nine) {
        auto *self = reinterpret_cast<ForeignDocument *>(*handle);
        *handle = self->inner->object();
        const int32_t rc = self->inner->object()->open(handle, kind, request, nine);
        if (rc != 0) return rc;
        auto *view = new ForeignView;
        std::memset(&view->abi, self->fill, sizeof view->abi);
        view->real = static_cast<OlmArchiveObject *>(*handle);
        view->abi.base.close = &ForeignView::Close;
        view->abi.base.open = &ForeignView::Open;
        view->abi.records = view->real->records;
        view->abi.entry_count = view->real->entry_count;
        view->abi.name_block = view->real->name_block;
        *handle = &view->abi;
        return 0;
    }
};

// Every call of a listing with the pointers left out (texts and blocks are compared by copy).
std::vector<olmhost::RecordedCall> ListThrough(OlmFileObject *document) {
    olmhost::RecordingSink sink;
    olmhost::Document doc(TheModule(), sink);
    // A host that knows only the documented layout has not opened the diagnostics channel.
    TheModule().setSoRtn()(OLM_DIAGNOSTICS_ID, nullptr, doc.state());
    EXPECT_EQ(doc.open(document), OLM_OPEN_OK);
    doc.read();
    doc.close();
    std::vector<olmhost::RecordedCall> calls = sink.calls();
    for (olmhost::RecordedCall &call : calls) {
        if (call.id == OLM_CB_DATA || call.id == OLM_CB_TEXT) call.a = 0;
        if (call.id == OLM_CB_FIELD_BEGIN) call.c = 0;
    }
    return calls;
}

TEST(CallbackArguments, AnyBytesOutsideTheDocumentedArchiveFieldsListTheSameNodes) {
    BuiltArchive built(EveryCallbackArchive());
    olmhost::DocumentFile file(built.archive());
    const std::vector<olmhost::RecordedCall> expected = ListThrough(file.object());
    int nodes = 0;
    for (const olmhost::RecordedCall &call : expected) nodes += call.id == OLM_CB_BREAK && call.a == OLM_BREAK_NODE;
    ASSERT_EQ(nodes, 1);

    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}, uint8_t{0x01}}) {
        SCOPED_TRACE("fill " + std::to_string(fill));
        ForeignDocument foreign;
        foreign.object.open = &ForeignDocument::Open;
        foreign.inner = &file;
        foreign.fill = fill;
        EXPECT_EQ(ListThrough(&foreign.object), expected);
    }
}

}  // namespace
