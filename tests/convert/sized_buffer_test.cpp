/*
 * Checks that SizedBuffer reallocates only when a request exceeds its current capacity, and then
 * to exactly the requested size. AllocationCounter is constructed after the setup in each test
 * that uses it, so its count covers only the set_size calls being judged.
 */
#include "convert/sized_buffer.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(SizedBuffer, StartsEmpty) {
    const SizedBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 0);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(SizedBuffer, GrowsToExactlyTheRequestedSize) {
    SizedBuffer buffer;
    test_support::AllocationCounter allocations;
    buffer.set_size(1000);
    EXPECT_EQ(buffer.capacity(), 1000);
    EXPECT_NE(buffer.data(), nullptr);
    // One byte above the capacity must allocate again, so growth in rounded steps would fail both
    // the capacity and the count of 2.
    buffer.set_size(1001);
    EXPECT_EQ(buffer.capacity(), 1001);
    EXPECT_EQ(allocations.count(), 2u);
}

TEST(SizedBuffer, SmallerOrEqualSizesKeepTheCapacityAndTheContents) {
    SizedBuffer buffer;
    buffer.set_size(256);
    std::vector<uint8_t> pattern(256);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(buffer.data(), pattern.data(), pattern.size());
    const uint8_t* before = buffer.data();

    test_support::AllocationCounter allocations;
    // The list starts at the exact capacity, 256, and ends below zero, so neither equality nor a
    // negative size may reallocate.
    for (int32_t bytes : {256, 255, 16, 1, 0, -5}) buffer.set_size(bytes);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(buffer.capacity(), 256);
    EXPECT_EQ(buffer.data(), before);
    EXPECT_EQ(std::memcmp(buffer.data(), pattern.data(), pattern.size()), 0);
}

TEST(SizedBuffer, NothingRequestedAllocatesNothing) {
    SizedBuffer buffer;
    test_support::AllocationCounter allocations;
    buffer.set_size(0);
    buffer.set_size(-1);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(buffer.capacity(), 0);
    EXPECT_EQ(buffer.data(), nullptr);
}

}  // namespace
