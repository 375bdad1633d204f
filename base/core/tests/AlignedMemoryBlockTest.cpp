#include "base/core/AlignedMemoryBlock.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace base::core
