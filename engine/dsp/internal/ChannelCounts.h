// engine/dsp/internal/ChannelCounts.h — the channel counts the kernels accept, shared by the kernel builds and
// the entry points that check their callers' buffers before a kernel runs. Internal linkage, as in Kernels.h.
#pragma once

#include <cstdint>

namespace engine::kernels {
namespace {

// Not std::max: a template instantiated here could be the copy, compiled for AVX2, that every unit links to.
std::int32_t larger(std::int32_t a, std::int32_t b)
{
    return a < b ? b : a;
}

bool isSupportedChannelCount(std::int32_t channels)
{
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

/// The channel count N of a result from operands that each have 1 or N channels, N being 1, 2, 4 or 8; 0 for
/// any other combination.
template <class... Operands>
std::int32_t commonChannelCount(const Operands&... operands)
{
    std::int32_t channels = 1;
    ((channels = larger(channels, operands.getChannelCount())), ...);
    const bool admitted = isSupportedChannelCount(channels) &&
                          ((operands.getChannelCount() == 1 || operands.getChannelCount() == channels) && ...);
    return admitted ? channels : 0;
}

} // namespace
} // namespace engine::kernels
