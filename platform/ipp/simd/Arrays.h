// platform/ipp/simd/Arrays.h — a lane function run over an array, as the array calls of the layer run theirs.
#pragma once

#include <cstddef>
#include <cstring>

namespace ipp::simd {
namespace {

/// target[i] = f(source[i]) for i below count (the arrays may be the same), whole vectors first; the rest goes
/// through one padded vector, so no lane reads or writes past either array.
template <class Floats, class F>
void eachLane(const float* source, float* target, std::size_t count, F f)
{
    constexpr auto LANES = static_cast<std::size_t>(Floats::LANES);
    std::size_t i = 0;
    for (; i + LANES <= count; i += LANES) {
        storeUnaligned(target + i, f(Floats::loadUnaligned(source + i)));
    }
    if (i < count) {
        alignas(32) float rest[LANES] = {};
        std::memcpy(rest, source + i, (count - i) * sizeof(float));
        store(rest, f(Floats::load(rest)));
        std::memcpy(target + i, rest, (count - i) * sizeof(float));
    }
}

} // namespace
} // namespace ipp::simd
