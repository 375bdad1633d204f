/*
 * Computes an MD5 digest from bytes that may arrive in pieces of any size. update collects them in
 * a 64-byte buffer and hands each full block to transform, which folds it into the four state
 * words. The byte count serves twice: its remainder modulo 64 is the fill level of the buffer, and
 * eight times its value is the length that closes the message. finish sends padding and length
 * through update as well, so it changes the state it reads the digest from.
 */
#include "base/core/MD5.h"

#include <bit>
#include <cstring>

namespace base::core {

namespace {

// floor(|sin(i + 1)| x 2^32) for the 64 steps.
constexpr std::uint32_t SINE_TABLE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations of each round, four per round.
constexpr int ROTATIONS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Built from shifts, so the result does not depend on the byte order of the host or the alignment
// of the pointer: 01 02 03 04 gives 0x04030201.
std::uint32_t loadLittleEndian(const std::uint8_t* bytes) noexcept
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// Lowest byte first; count may be at most 8, as a larger one would shift by the full width of the
// value.
void storeLittleEndian(std::uint64_t value, std::uint8_t* bytes, int count) noexcept
{
    for (int index = 0; index < count; ++index) {
        bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

} // namespace

// The buffer stays uninitialised: a byte count of 0 marks all of it as empty.
MD5::MD5() noexcept : mState{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
{
}

void MD5::update(const void* data, std::size_t length) noexcept
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t buffered = static_cast<std::size_t>(mByteCount % BLOCK_SIZE);
    // Advanced only after the fill level was derived from the old count.
    mByteCount += length;
    while (length > 0) {
        // The smaller of the input left and the room left: with 60 bytes buffered and 10 arriving,
        // 4 complete the block and 6 start the next.
        const std::size_t count = length < BLOCK_SIZE - buffered ? length : BLOCK_SIZE - buffered;
        std::memcpy(mBuffer + buffered, bytes, count);
        buffered += count;
        bytes += count;
        length -= count;
        if (buffered == BLOCK_SIZE) {
            transform(mBuffer);
            buffered = 0;
        }
    }
}

void MD5::finish(std::uint8_t (&digest)[DIGEST_SIZE]) noexcept
{
    std::uint8_t bitLength[8];
    // Taken before the padding, because update counts the padding bytes too.
    storeLittleEndian(mByteCount * 8, bitLength, 8);
    // A one bit, then zeros up to 56 bytes into a block, leaving room for the length.
    static constexpr std::uint8_t PADDING[BLOCK_SIZE] = {0x80};
    const std::size_t buffered = static_cast<std::size_t>(mByteCount % BLOCK_SIZE);
    // With 3 bytes buffered this adds 53, with 60 it adds 60 and ends in the next block. The
    // amount lies between 1 and 64, so PADDING is long enough and its one bit is present even at
    // 56.
    update(PADDING, buffered < 56 ? 56 - buffered : 120 - buffered);
    // These 8 bytes fill the block exactly, so the last transform runs before the state is read.
    update(bitLength, sizeof bitLength);
    for (int word = 0; word < 4; ++word) {
        storeLittleEndian(mState[word], digest + 4 * word, 4);
    }
}

void MD5::transform(const std::uint8_t* block) noexcept
{
    std::uint32_t words[16];
    for (int index = 0; index < 16; ++index) {
        words[index] = loadLittleEndian(block + 4 * index);
    }
    std::uint32_t a = mState[0], b = mState[1], c = mState[2], d = mState[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        std::uint32_t mixed;
        int wordIndex;
        switch (round) {
        case 0:
            mixed = (b & c) | (~b & d);
            wordIndex = step;
            break;
        case 1:
            mixed = (d & b) | (~d & c);
            // Each round visits all 16 words in its own order; here steps 16, 17 and 18 take words
            // 1, 6 and 11.
            wordIndex = (5 * step + 1) % 16;
            break;
        case 2:
            mixed = b ^ c ^ d;
            wordIndex = (3 * step + 5) % 16;
            break;
        default:
            mixed = c ^ (b | ~d);
            wordIndex = (7 * step) % 16;
            break;
        }
        const std::uint32_t sum = a + mixed + SINE_TABLE[step] + words[wordIndex];
        // The words change roles from the back, so that c receives b before the rotated sum is
        // added to b.
        a = d;
        d = c;
        c = b;
        b += std::rotl(sum, ROTATIONS[round][step % 4]);
    }
    mState[0] += a;
    mState[1] += b;
    mState[2] += c;
    mState[3] += d;
}

} // namespace base::core
