#include "platform/ipp/IppRandom.h"

namespace {

/// One step of a full-period 32-bit linear congruential generator, whitened by a multiply-xorshift mix so the
/// low bits of the output are as good as the high ones.
std::uint32_t nextRandom(unsigned int& state) noexcept
{
    state = state * 1664525u + 1013904223u;
    std::uint32_t mixed = state;
    mixed ^= mixed >> 16;
    mixed *= 0x7feb352du;
    mixed ^= mixed >> 15;
    mixed *= 0x846ca68bu;
    mixed ^= mixed >> 16;
    return mixed;
}

} // namespace

IppStatus ippsRandUniform_Direct_32f(float* destination, int length, float low, float high, unsigned int* state)
{
    if (destination == nullptr || state == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    // 24 random bits give every float of [0, 1) that a uniform draw can hit with equal spacing.
    constexpr float UNIT = 1.0f / 16777216.0f;
    const float range = high - low;
    for (int i = 0; i < length; ++i) {
        destination[i] = low + range * (static_cast<float>(nextRandom(*state) >> 8) * UNIT);
    }
    return ippStsNoErr;
}
