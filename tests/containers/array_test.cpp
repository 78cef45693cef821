// Tests of vesk::Array: zero fill, index tests in their documented order, copying, equality.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "containers/containers.h"
#include "index_error.h"

namespace {

using vesk::Array;

constexpr const char* kGet = "Array.get(): requested index is out of range";
constexpr const char* kSet = "Array.set: requested index is out of range";
constexpr const char* kFill = "Array.fill: requested index is out of range";
// Position 0 is accepted in the cases below; a negative position gives this text.
constexpr const char* kPos = "Array.copyFromArray: srcPos and destPos must be > 0";
constexpr const char* kSrc = "Array.copyFromArray: copy operation would exceed source array length";
constexpr const char* kDest = "Array.copyFromArray: copy operation would exceed destination array length";

TEST(Array, StartsZeroFilled) {
    Array<long> a(5);
    EXPECT_EQ(a.length(), 5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(a.get(i), 0);
    Array<void*> p(3);
    EXPECT_EQ(p.get(2), nullptr);
    // A length of zero or less allocates nothing: length() returns the number given, begin() is
    // null and even index 0 is rejected.
    for (int32_t len : {0, -3}) {
        Array<long> empty(len);
        EXPECT_EQ(empty.length(), len);
        EXPECT_EQ(empty.begin(), nullptr);
        EXPECT_TRUE(ThrowsIndexError([&] { empty.get(0); }, kGet));
    }
}

TEST(Array, ByteSizeBeyond32BitsFailsTheAllocation) {
    // 0x40000000 elements of 4 bytes make 2^32 bytes, one more than 32 bits can hold. The
    // constructor must throw and not allocate a wrapped size of 0.
    EXPECT_THROW(Array<int32_t>(0x40000000), std::bad_alloc);
}

TEST(Array, IndexTests) {
    Array<long> a(4);
    // For fill the rows cover a start outside the array, an end before the start and an end at the
    // length. An end of -2 fails because only -1 stands for the last element.
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { a.get(-1); }, kGet},
        {[&] { a.get(4); }, kGet},
        {[&] { a.set(-1, 9); }, kSet},
        {[&] { a.set(4, 9); }, kSet},
        {[&] { a.fill(9, -1, 2); }, kFill},
        {[&] { a.fill(9, 4, -1); }, kFill},
        {[&] { a.fill(9, 2, 1); }, kFill},
        {[&] { a.fill(9, 0, 4); }, kFill},
        {[&] { a.fill(9, 0, -2); }, kFill},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(ThrowsIndexError(cases[i].call, cases[i].message)) << i;
    // Nothing changed before the tests failed.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(a.get(i), 0);
}

TEST(Array, SetGetFill) {
    Array<long> a(4);
    a.set(0, 1);
    a.set(3, 4);
    EXPECT_EQ(a.get(0), 1);
    EXPECT_EQ(a.get(3), 4);
    // Both bounds are inclusive, so elements 1 and 2 change while their neighbours 0 and 3 keep 1
    // and 4.
    a.fill(7, 1, 2);
    EXPECT_EQ(a.get(0), 1);
    EXPECT_EQ(a.get(1), 7);
    EXPECT_EQ(a.get(2), 7);
    EXPECT_EQ(a.get(3), 4);
    a.fill(5, 2);  // to = -1: up to the last element
    EXPECT_EQ(a.get(1), 7);
    EXPECT_EQ(a.get(3), 5);
    // Equal bounds write a single element.
    a.fill(0, 3, 3);
    EXPECT_EQ(a.get(3), 0);
}

// Values start at 10, so a copied element can never be mistaken for the zero fill of the
// destination. The caller owns the array.
Array<long>* makeSequence(int32_t length) {
    auto* a = new Array<long>(length);
    for (int32_t i = 0; i < length; ++i) a->set(i, 10 + i);
    return a;
}

TEST(Array, CopyFromArrayChecksInOrder) {
    // Rows that break several rules at once fix the order of the tests: positions, then source
    // length, then destination length. The INT32_MAX rows expect a range error although position
    // plus count does not fit in 32 bits.
    struct Case {
        int32_t srcLen, destLen, srcPos, destPos, count;
        const char* message;  // null: succeeds
    } cases[] = {
        {4, 4, 0, 0, -1, nullptr},
        {4, 4, 0, 0, 4, nullptr},
        {4, 6, 1, 2, 3, nullptr},
        {0, 4, 0, 0, -1, nullptr},    // empty source copies nothing
        {4, 4, 0, 0, 0, nullptr},
        {4, 4, 2, 0, -5, nullptr},    // a count below 1 copies nothing
        {6, 4, 0, 0, -1, kDest},      // longer source, whole-copy count
        {4, 4, -1, 0, 1, kPos},
        {4, 4, 0, -1, 1, kPos},
        {4, 4, -1, 9, 99, kPos},      // the position test comes first
        {4, 4, 2, 0, 3, kSrc},
        {4, 2, 2, 0, 3, kSrc},        // source before destination
        {4, 4, 0, 2, 3, kDest},
        {4, 4, 5, 0, -1, nullptr},    // count -1 from beyond the end is negative: nothing
        {4, 4, 1, INT32_MAX, 2, kDest},
        {4, 4, INT32_MAX, 0, 2, kSrc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcLen << "/" << c.destLen << " " << c.srcPos << "," << c.destPos
                                        << "," << c.count);
        std::unique_ptr<Array<long>> src(makeSequence(c.srcLen));
        Array<long> dest(c.destLen);
        if (c.message) {
            EXPECT_TRUE(ThrowsIndexError([&] { dest.copyFromArray(*src, c.srcPos, c.destPos, c.count); }, c.message));
            // A rejected copy must leave the destination untouched, with no part of the range
            // written.
            for (int32_t i = 0; i < c.destLen; ++i) EXPECT_EQ(dest.get(i), 0);
            continue;
        }
        dest.copyFromArray(*src, c.srcPos, c.destPos, c.count);
        // Works out the expected number of elements: -1 means all from srcPos on. With length 4
        // and srcPos 5 that is -1, so no index counts as copied below.
        const int32_t n = c.count == -1 ? c.srcLen - c.srcPos : c.count;
        for (int32_t i = 0; i < c.destLen; ++i) {
            const bool copied = i >= c.destPos && i < c.destPos + n;
            // For source position 1, destination position 2 and count 3, elements 2 to 4 must hold
            // 11, 12 and 13 and the others 0.
            EXPECT_EQ(dest.get(i), copied ? 10 + c.srcPos + (i - c.destPos) : 0) << i;
        }
    }
}

TEST(Array, Equality) {
    int x = 0, y = 0;
    // a and b hold the same pointer in slot 0 and the zero fill in slot 1, so they match element
    // by element although they are separate arrays.
    Array<int*> a(2), b(2), c(2), shorter(1);
    a.set(0, &x);
    b.set(0, &x);
    c.set(0, &y);  // an equal object at another address is another element
    EXPECT_TRUE(a.equals(&a));
    EXPECT_TRUE(a.equals(&b));
    EXPECT_TRUE(b.equals(&a));
    EXPECT_FALSE(a.equals(&c));
    EXPECT_FALSE(a.equals(&shorter));
    EXPECT_FALSE(a.equals(nullptr));

    // Same length and same addresses as a, so only the element type can make the comparison fail.
    Array<const int*> otherType(2);
    otherType.set(0, &x);
    EXPECT_FALSE(a.equals(&otherType));

    // Holds the same two elements as a, which shows that an ArrayList never equals an Array with
    // the same contents.
    vesk::ArrayList<int*> list;
    list.add(&x);
    list.add(nullptr);
    EXPECT_FALSE(a.equals(&list));

    // Arrays without elements have nothing to differ in and are equal, though they are separate
    // objects.
    Array<long> e1(0), e2(0);
    EXPECT_TRUE(e1.equals(&e2));
    EXPECT_STREQ(e1.className(), "vesk::Array");
    EXPECT_STREQ(e1.simpleClassName(), "Array");
}

}  // namespace
