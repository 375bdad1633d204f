/*
 * Checks that AlignedArray rounds its storage up to whole 32-byte vectors, aligns it to 32 bytes
 * and holds no storage when empty.
 */
#include "engine/dsp/AlignedArray.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace engine {
namespace {

struct EightBytes {
    std::uint32_t low;
    std::uint32_t high;
};

TEST(AlignedArrayTest, StorageIsAlignedAndSizedInWholeVectors)
{
    // Ten floats need 40 bytes and so take two vectors, 64 bytes; eight fill one exactly. Rounding
    // affects the storage alone: size() still reports 10.
    EXPECT_EQ(AlignedArray<float>::byteSize(10), 64u);
    EXPECT_EQ(AlignedArray<float>::byteSize(8), 32u);
    EXPECT_EQ(AlignedArray<EightBytes>::byteSize(5), 64u);
    EXPECT_EQ(AlignedArray<std::int32_t>::byteSize(0), 0u);

    AlignedArray<float> floats(10);
    AlignedArray<std::int32_t> integers(3);
    AlignedArray<EightBytes> pairs(5);
    EXPECT_EQ(floats.size(), 10u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(floats.data()) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(integers.data()) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pairs.data()) % 32, 0u);
    for (std::uint32_t i = 0; i < floats.size(); ++i) {
        floats[i] = static_cast<float>(i);
    }
    EXPECT_EQ(floats[9], 9.0f);

    const AlignedArray<float> empty(0);
    EXPECT_EQ(empty.data(), nullptr);
}

} // namespace
} // namespace engine
