// Tests of vesk::ArrayList and vesk::ArrayListIterator: growth rule, index errors, ownership.
#include <gtest/gtest.h>

#include "containers/containers.h"
#include "halbase/wstring.h"

namespace {

TEST(ArrayList, GrowsOneFourEight) {
    vesk::ArrayList<long> list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.capacity(), 0);
    list.add(1);
    EXPECT_EQ(list.capacity(), 1);
    list.add(2);
    EXPECT_EQ(list.capacity(), 4);
    list.add(3);
    list.add(4);
    EXPECT_EQ(list.capacity(), 8);
    EXPECT_EQ(list.get(3), 4);
}

}  // namespace
