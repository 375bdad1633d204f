/*
 * Checks that a project preamble, a mark byte followed by two big-endian 32-bit integers, is
 * decoded, and that a wrong mark or a short input raises an IOException.
 */
#include "tools/frontend/Handshake.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace frontend {
namespace {

TEST(ProjectPreambleTest, ReadsTheRateAndTheBufferSize)
{
    // 0xAC44 is 44100 and 0x0400 is 1024. The final 0x7F lies behind the preamble and must still
    // be unread afterwards.
    const std::uint8_t bytes[] = {1, 0x00, 0x00, 0xAC, 0x44, 0x00, 0x00, 0x04, 0x00, 0x7F};
    base::core::MemoryInputStream input(bytes, sizeof bytes);
    const ProjectPreamble preamble = readProjectPreamble(input);
    EXPECT_EQ(preamble.sampleRate, 44100);
    EXPECT_EQ(preamble.bufferSize, 1024);
    EXPECT_EQ(preamble.bytes[3], 0xAC);
    EXPECT_EQ(input.readByte(), 0x7F);
}

TEST(ProjectPreambleTest, RefusesAnotherMarkAndATruncatedPreamble)
{
    // Only the mark differs from a valid preamble, so nothing else can cause the refusal.
    const std::vector<std::uint8_t> wrongMark = {0, 0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x01, 0x00};
    base::core::MemoryInputStream marked(wrongMark.data(), wrongMark.size());
    EXPECT_THROW(readProjectPreamble(marked), base::core::IOException);
    // Tries each length short of the full size, including empty input.
    for (std::size_t length = 0; length < ProjectPreamble::SIZE; ++length) {
        const std::vector<std::uint8_t> truncated = {1, 0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x01, 0x00};
        base::core::MemoryInputStream input(truncated.data(), length);
        EXPECT_THROW(readProjectPreamble(input), base::core::IOException) << length;
    }
}

} // namespace
} // namespace frontend
