/*
 * Checks what AlignedMemoryBlock keeps when it is resized: the alignment, the bytes common to the
 * old and new size, and zeros in whatever is added.
 */
#include "base/core/AlignedMemoryBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base::core {
namespace {

bool isAligned(const void* data)
{
    return reinterpret_cast<std::uintptr_t>(data) % AlignedMemoryBlock::ALIGNMENT == 0;
}

TEST(AlignedMemoryBlockTest, resizingKeepsTheCommonPrefixOnAnAlignedBlock)
{
    AlignedMemoryBlock block;
    EXPECT_EQ(block.data(), nullptr);
    block.resize(100); // from a null block: nothing to copy
    ASSERT_TRUE(isAligned(block.data()));
    auto* bytes = static_cast<unsigned char*>(block.data());
    for (int i = 0; i < 100; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }

    // Shrinking to 40 and growing to 200 leaves only bytes 0 to 39 as common prefix, so the loop
    // below stops at 40 although 100 were written.
    block.resize(40);
    EXPECT_EQ(block.size(), 40u);
    block.resize(200);
    EXPECT_EQ(block.size(), 200u);
    ASSERT_TRUE(isAligned(block.data()));
    bytes = static_cast<unsigned char*>(block.data());
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(bytes[i], i);
    }
}

TEST(AlignedMemoryBlockTest, theBytesBeyondTheKeptPrefixAreZeroAlsoInMemoryUsedBefore)
{
    // Below and above the size at which the allocator maps fresh pages.
    for (const std::size_t size : {std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        AlignedMemoryBlock block;
        block.resize(size);
        // The non-zero fill makes stale bytes visible if the allocator hands the same memory out
        // again.
        std::memset(block.data(), 0xAB, size);
        block.resize(16);
        block.resize(size); // most likely where the first block was
        ASSERT_TRUE(isAligned(block.data()));
        const auto* bytes = static_cast<const unsigned char*>(block.data());
        EXPECT_EQ(std::count(bytes, bytes + 16, 0xAB), 16);
        // For size 4096 this expects 4080 zeros, so a single leftover 0xAB fails the test.
        EXPECT_EQ(std::count(bytes + 16, bytes + size, 0), static_cast<std::ptrdiff_t>(size - 16));
    }
}

} // namespace
} // namespace base::core
