/*
 * Copies arrays of 2-, 4- or 8-byte values while reversing the bytes of each. copySwapped picks
 * the width, swapRun picks between vector and scalar code by run length and processor, and the
 * vector loop leaves its remainder to the scalar one.
 */
#include "base/core/internal/ByteOrder.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace base::core::internal {

namespace {

constexpr std::size_t VECTOR_BYTES = 32;

// Left undefined, so that any width without a specialization below fails to compile.
template <std::size_t WIDTH>
struct Word;
template <>
struct Word<2> {
    using Type = std::uint16_t;
    static Type swap(Type value) noexcept { return __builtin_bswap16(value); }
};
template <>
struct Word<4> {
    using Type = std::uint32_t;
    static Type swap(Type value) noexcept { return __builtin_bswap32(value); }
};
template <>
struct Word<8> {
    using Type = std::uint64_t;
    static Type swap(Type value) noexcept { return __builtin_bswap64(value); }
};

template <std::size_t WIDTH>
void swapEach(std::uint8_t* target, const std::uint8_t* source, std::size_t count) noexcept
{
    using W = Word<WIDTH>;
    for (std::size_t index = 0; index < count; ++index) {
        typename W::Type value;
        // Going through a local with memcpy allows unaligned addresses and lets target and source
        // be the same array.
        std::memcpy(&value, source + index * WIDTH, WIDTH);
        value = W::swap(value);
        std::memcpy(target + index * WIDTH, &value, WIDTH);
    }
}

// The byte shuffle that reverses each WIDTH-byte value of a vector; the shuffle works within 16-byte lanes,
// which every width divides.
template <std::size_t WIDTH>
constexpr std::array<std::uint8_t, VECTOR_BYTES> reversingShuffle()
{
    std::array<std::uint8_t, VECTOR_BYTES> order{};
    for (std::size_t index = 0; index < VECTOR_BYTES; ++index) {
        const std::size_t inLane = index % 16;
        // The start of the value that holds this byte, plus the mirrored place within it. For
        // WIDTH 4, index 5 gives 4 + (3 - 1) = 6, so bytes 4 to 7 are taken in the order 7, 6, 5,
        // 4.
        order[index] = static_cast<std::uint8_t>(inLane - inLane % WIDTH + (WIDTH - 1 - inLane % WIDTH));
    }
    return order;
}

template <std::size_t WIDTH>
constexpr std::array<std::uint8_t, VECTOR_BYTES> REVERSING_SHUFFLE = reversingShuffle<WIDTH>();

// Each vector is loaded before it is stored, so an in-place swap is safe.
template <std::size_t WIDTH>
[[gnu::target("avx2")]] void swapVectors(std::uint8_t* target, const std::uint8_t* source, std::size_t count) noexcept
{
    const __m256i shuffle =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(REVERSING_SHUFFLE<WIDTH>.data()));
    const std::size_t bytes = count * WIDTH;
    std::size_t offset = 0;
    for (; offset + VECTOR_BYTES <= bytes; offset += VECTOR_BYTES) {
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + offset));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + offset), _mm256_shuffle_epi8(value, shuffle));
    }
    // The offset is a multiple of 32 and so of WIDTH, which leaves whole values only: 11 values of
    // 4 bytes are 44 bytes, one vector and 3 single swaps.
    swapEach<WIDTH>(target + offset, source + offset, (bytes - offset) / WIDTH);
}

template <std::size_t WIDTH>
void swapRun(std::uint8_t* target, const std::uint8_t* source, std::size_t count) noexcept
{
    // Only swapVectors is compiled for AVX2, so it must not be entered on a processor without it.
    // The static asks once per width.
    static const bool VECTORS = __builtin_cpu_supports("avx2");
    // Runs shorter than a vector, the arrays of most records, are swapped one by one in any case.
    if (count * WIDTH >= VECTOR_BYTES && VECTORS) {
        swapVectors<WIDTH>(target, source, count);
    } else {
        swapEach<WIDTH>(target, source, count);
    }
}

} // namespace

void copySwapped(void* target, const void* source, std::size_t count, std::size_t width) noexcept
{
    auto* to = static_cast<std::uint8_t*>(target);
    const auto* from = static_cast<const std::uint8_t*>(source);
    switch (width) {
    case 2:
        return swapRun<2>(to, from, count);
    case 4:
        return swapRun<4>(to, from, count);
    // Every width other than 2 and 4 is handled as 8, so callers must pass one of these three;
    // count is in values, not bytes.
    default:
        return swapRun<8>(to, from, count);
    }
}

} // namespace base::core::internal
