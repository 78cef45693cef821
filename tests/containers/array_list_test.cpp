// Tests of vesk::ArrayList and vesk::ArrayListIterator: growth rule, index errors, ownership.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "containers/containers.h"
#include "halbase/wstring.h"
#include "index_error.h"

namespace {

using vesk::ArrayList;

// Each method has one text for all its index errors, so a negative index and one past the end
// share a constant in the tables below.
constexpr const char* kGet = "ArrayList.get(): invalid parameter";
constexpr const char* kInsert = "ArrayList.insert(): invalid parameter";
constexpr const char* kRemove = "ArrayList.remove(): invalid parameter";
constexpr const char* kFill = "ArrayList.fill: requested index is out of range";

std::vector<long> contents(const ArrayList<long>& list) {
    std::vector<long> out;
    for (int32_t i = 0; i < list.count(); ++i) out.push_back(list.get(i));
    return out;
}

// The caller owns the list. It is filled through add, so its capacity follows the growth rule:
// three values give 4, four values give 8.
ArrayList<long>* listOf(std::initializer_list<long> values) {
    auto* list = new ArrayList<long>;
    for (long v : values) list->add(v);
    return list;
}

TEST(ArrayList, GrowsOneFourEight) {
    ArrayList<long> list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.capacity(), 0);
    list.add(1);
    EXPECT_EQ(list.capacity(), 1);
    list.add(2);
    EXPECT_EQ(list.capacity(), 4);
    list.add(3);
    list.add(4);
    // Four elements would fit in 4 slots, but the array has to stay strictly longer than the
    // count, so the fourth add already grows it.
    EXPECT_EQ(list.capacity(), 8);
    EXPECT_EQ(list.get(3), 4);
}

TEST(ArrayList, CapacitiesDoubleTo4096ThenStepBy4096) {
    ArrayList<long> list;
    std::vector<int32_t> seen;
    // Enough adds to pass the last step: the 12288th element fills the array of 12288, which makes
    // it grow to 16384.
    for (long i = 0; i < 12289; ++i) {
        list.add(i);
        // Records a capacity only when it changes, which leaves the sequence of growth steps.
        if (seen.empty() || seen.back() != list.capacity()) seen.push_back(list.capacity());
    }
    const std::vector<int32_t> expected = {1, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 12288, 16384};
    EXPECT_EQ(seen, expected);
    // Samples every thousandth element to show that values survive each move to a larger array.
    // The walk stops at 12000, so the last element is tested by itself.
    for (long i = 0; i < 12289; i += 1000) ASSERT_EQ(list.get(static_cast<int32_t>(i)), i);
    EXPECT_EQ(list.get(12288), 12288);
}

TEST(ArrayList, EnsureCapacity) {
    ArrayList<long> list;
    // Requests of zero or less leave a fresh list without a backing array.
    list.ensureCapacity(0);
    list.ensureCapacity(-4);
    EXPECT_EQ(list.capacity(), 0);
    list.ensureCapacity(10);  // the first backing array has exactly the size asked for
    EXPECT_EQ(list.capacity(), 10);
    EXPECT_EQ(list.count(), 0);
    list.ensureCapacity(9);
    EXPECT_EQ(list.capacity(), 10);
    list.ensureCapacity(10);  // not strictly longer yet: grows
    EXPECT_EQ(list.capacity(), 20);
    list.ensureCapacity(5000);
    EXPECT_EQ(list.capacity(), 5120);  // 20, 40, ... doubling while below 4096
    list.ensureCapacity(5120);
    EXPECT_EQ(list.capacity(), 9216);  // from 4096 up: steps of 4096
}

TEST(ArrayList, CapacityBeyond32BitsFailsLikeAnAllocation) {
    ArrayList<long> list;
    list.add(5);
    // No 32-bit capacity is strictly longer than INT32_MAX, so growth cannot succeed. The failed
    // call must leave the count and the element as they were.
    EXPECT_THROW(list.ensureCapacity(INT32_MAX), std::bad_alloc);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.get(0), 5);
    ArrayList<long> fresh;
    // A fresh list asks for the exact size and not a grown one, and this path has to fail the same
    // way and keep capacity 0.
    EXPECT_THROW(fresh.ensureCapacity(INT32_MAX), std::bad_alloc);
    EXPECT_EQ(fresh.capacity(), 0);
}

TEST(ArrayList, IndexTests) {
    std::unique_ptr<ArrayList<long>> list(listOf({1, 2, 3}));
    ArrayList<long> empty;
    // The calls are stored as functions and run in the loop below. The rows test both sides of
    // each range: insert accepts index 3 on three elements but not 4, while get and remove already
    // reject 3.
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { list->get(-1); }, kGet},
        {[&] { list->get(3); }, kGet},
        {[&] { empty.get(0); }, kGet},
        {[&] { list->insert(-1, 9); }, kInsert},
        {[&] { list->insert(4, 9); }, kInsert},
        {[&] { list->remove(-1); }, kRemove},
        {[&] { list->remove(3); }, kRemove},
        {[&] { empty.remove(0); }, kRemove},
        {[&] { list->fill(9, -1, 1); }, kFill},
        {[&] { list->fill(9, 0, 3); }, kFill},
        {[&] { list->fill(9, 2, 1); }, kFill},
        {[&] { list->fill(9, 3, -1); }, kFill},
        {[&] { empty.fill(9, 0, -1); }, kFill},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(ThrowsIndexError(cases[i].call, cases[i].message)) << i;
    // Checked once after all the cases, so a call that wrote something before it threw would show
    // here.
    EXPECT_EQ(contents(*list), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(empty.capacity(), 0);
}

TEST(ArrayList, GetIndexesTheCountNotTheCapacity) {
    std::unique_ptr<ArrayList<long>> list(listOf({1, 2}));
    // An assertion, because the next line proves something only if slot 2 exists in the array but
    // lies beyond the count.
    ASSERT_EQ(list->capacity(), 4);
    EXPECT_TRUE(ThrowsIndexError([&] { list->get(2); }, kGet));
}

TEST(ArrayList, InsertAndRemove) {
    struct Case {
        std::initializer_list<long> start;
        int32_t index;
        std::vector<long> afterInsert;
    } inserts[] = {
        {{}, 0, {9}},
        {{1, 2, 3}, 0, {9, 1, 2, 3}},
        {{1, 2, 3}, 1, {1, 9, 2, 3}},
        {{1, 2, 3}, 3, {1, 2, 3, 9}},  // index == count appends
        {{1, 2, 3, 4}, 2, {1, 2, 9, 3, 4}},  // across a growth from 4 to 8
    };
    for (const auto& c : inserts) {
        // Each row starts from its own list, so no insert sees the result of another.
        std::unique_ptr<ArrayList<long>> list(listOf(c.start));
        list->insert(c.index, 9);
        EXPECT_EQ(contents(*list), c.afterInsert) << c.index;
    }

    struct RemoveCase {
        int32_t index;
        long removed;
        std::vector<long> after;
    } removes[] = {{0, 1, {2, 3, 4}}, {1, 2, {1, 3, 4}}, {3, 4, {1, 2, 3}}};
    for (const auto& c : removes) {
        std::unique_ptr<ArrayList<long>> list(listOf({1, 2, 3, 4}));
        // Remove returns the element taken out, and those behind it move down by one: index 1 of
        // {1, 2, 3, 4} gives 2 and leaves {1, 3, 4}.
        EXPECT_EQ(list->remove(c.index), c.removed);
        EXPECT_EQ(contents(*list), c.after) << c.index;
        EXPECT_EQ(list->capacity(), 8);  // removing never shrinks
    }
}

TEST(ArrayList, FillAndSetSize) {
    std::unique_ptr<ArrayList<long>> list(listOf({1, 2, 3, 4}));
    // Both bounds are inclusive, so 1 and 2 change two elements.
    list->fill(0, 1, 2);
    EXPECT_EQ(contents(*list), (std::vector<long>{1, 0, 0, 4}));
    list->fill(7);
    EXPECT_EQ(contents(*list), (std::vector<long>{7, 7, 7, 7}));

    // setSize(0) empties and keeps the backing array.
    list->setSize(0);
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->capacity(), 8);
    list->add(5);
    EXPECT_EQ(contents(*list), (std::vector<long>{5}));

    // The named-property map's use: size a fresh list, then fill it at once.
    ArrayList<long> buckets;
    // On a fresh list setSize allocates exactly the size asked for, like ensureCapacity, and all
    // 31 elements count at once.
    buckets.setSize(31);
    EXPECT_EQ(buckets.count(), 31);
    EXPECT_EQ(buckets.capacity(), 31);
    // An end of -1 stands for the last element, here index 30.
    buckets.fill(-1, 0, -1);
    for (int32_t i = 0; i < 31; ++i) ASSERT_EQ(buckets.get(i), -1);
    buckets.setSize(40);
    EXPECT_EQ(buckets.count(), 40);
    // 40 does not fit in 31 slots, so the ordinary growth rule applies and doubles them to 62.
    EXPECT_EQ(buckets.capacity(), 62);
}

// Counts the live objects through a shared counter, so a destructor run by the list would show as
// a drop below 10.
struct Tracked {
    explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
    ~Tracked() { --*alive_; }
    int* alive_;
};

TEST(ArrayList, NeverDestroysItsElements) {
    int alive = 0;
    // Lives outside the inner block, so the objects outlast the list and the counter can be read
    // after the list is gone.
    std::vector<std::unique_ptr<Tracked>> owner;
    {
        ArrayList<Tracked*> list;
        for (int i = 0; i < 10; ++i) {
            owner.push_back(std::make_unique<Tracked>(&alive));
            list.add(owner.back().get());
        }
        list.remove(0);
        list.setSize(0);
        EXPECT_EQ(alive, 10);
        // Puts a pointer back, so that the list is not empty when its destructor runs at the end
        // of the block.
        list.add(owner[0].get());
    }
    EXPECT_EQ(alive, 10);

    // The owner's way to empty a list of owned pointers.
    ArrayList<vesk::WString*> texts;
    texts.add(new vesk::WString("a"));
    texts.add(new vesk::WString("b"));
    // The elements are deleted while the list can still return them; setSize(0) then only drops
    // the pointers.
    for (int32_t i = 0; i < texts.count(); ++i) delete texts.get(i);
    texts.setSize(0);
    EXPECT_EQ(texts.count(), 0);
}

TEST(ArrayList, EqualityIsIdentity) {
    std::unique_ptr<ArrayList<long>> a(listOf({1, 2})), b(listOf({1, 2}));
    EXPECT_TRUE(a->equals(a.get()));
    EXPECT_FALSE(a->equals(b.get()));
    EXPECT_STREQ(a->className(), "vesk::ArrayList");
}

TEST(ArrayList, RangeForSeesTheCountOnly) {
    std::unique_ptr<ArrayList<long>> list(listOf({3, 1, 4}));
    // Three adds leave a capacity of 4, so an end() taken from the array's length would give a
    // fourth value.
    std::vector<long> seen(list->begin(), list->end());
    EXPECT_EQ(seen, (std::vector<long>{3, 1, 4}));
    ArrayList<long> empty;
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(ArrayListIterator, WalksResetsAndThrowsPastTheEnd) {
    std::unique_ptr<ArrayList<long>> list(listOf({1, 2, 3}));
    vesk::ArrayListIterator<long> it(list.get());
    std::vector<long> seen;
    while (it.hasNext()) seen.push_back(it.next());
    EXPECT_EQ(seen, (std::vector<long>{1, 2, 3}));
    // The iterator reads through the list's get, so running past the end gives the message of get.
    EXPECT_TRUE(ThrowsIndexError([&] { it.next(); }, kGet));
    it.reset();
    ASSERT_TRUE(it.hasNext());
    EXPECT_EQ(it.next(), 1);

    // Follows the list as it changes: the count is read on every step.
    list->add(4);
    // The iterator has already returned 1, so the walk goes on at 2 and reaches the 4 added
    // meanwhile. Calling through the interface tests the virtual methods too.
    vesk::Iterator<long>& asInterface = it;
    seen.clear();
    while (asInterface.hasNext()) seen.push_back(asInterface.next());
    EXPECT_EQ(seen, (std::vector<long>{2, 3, 4}));

    ArrayList<long> empty;
    // Built from a reference here and from a pointer above, which covers both constructors.
    vesk::ArrayListIterator<long> none(empty);
    EXPECT_FALSE(none.hasNext());
    EXPECT_TRUE(ThrowsIndexError([&] { none.next(); }, kGet));
}

}  // namespace
