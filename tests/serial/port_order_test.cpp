/*
 * Checks the order in which serial port paths are listed, once through SortPortPaths on shuffled
 * lists and once through PortPathLess on single pairs, where digit runs compare by value at any
 * length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "serial/port_order.h"

namespace {

TEST(PortOrder, UsbThenAcmThenTheRestEachInNaturalOrder)
{
    const std::vector<std::string> expected = {
        "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM9",
        "/dev/ttyACM11", "/dev/pts/3", "/dev/pts/12", "/dev/rfcomm0", "/dev/ttyAMA0", "/dev/ttyS0",
        "/dev/ttyS1", "/dev/ttyS10",
    };
    std::vector<std::string> paths = expected;
    // The fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(paths.begin(), paths.end(), rng);
        SortPortPaths(&paths);
        ASSERT_EQ(paths, expected);
    }
}

TEST(PortOrder, NumbersOfAnyLengthAndEqualValuesStayAStrictOrder)
{
    // Digit runs longer than any integer type, and names equal by value.
    EXPECT_TRUE(PortPathLess("/dev/ttyS99999999999999999999", "/dev/ttyS100000000000000000000"));
    EXPECT_FALSE(PortPathLess("/dev/ttyS100000000000000000000", "/dev/ttyS99999999999999999999"));
    // 01 and 1 have equal value, yet exactly one of the two must come first, or their order after
    // sorting would be left open.
    EXPECT_NE(PortPathLess("/dev/ttyS01", "/dev/ttyS1"), PortPathLess("/dev/ttyS1", "/dev/ttyS01"));
    EXPECT_FALSE(PortPathLess("/dev/ttyS1", "/dev/ttyS1"));
    EXPECT_TRUE(PortPathLess("/dev/ttyS", "/dev/ttyS0"));
    EXPECT_TRUE(PortPathLess("ttyUSB3", "/dev/ttyACM0")) << "the group goes by the last path element";
}

}  // namespace
