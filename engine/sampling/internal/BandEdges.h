// engine/sampling/internal/BandEdges.h — the edges a band-splitting reader gives its filter bank for a source
// rate. Private to engine/sampling.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kst::core::internal {

/// The table's edges, each at most half of sourceRate: the bank refuses a higher edge, which a low source rate
/// gives for the top bands; those bands are then empty.
template <std::int32_t BANDS>
struct BandEdges {
    BandEdges(const float* edges, std::int32_t sourceRate) noexcept
    {
        for (std::int32_t band = 0; band < BANDS; ++band) {
            values[band] = std::min(edges[band], static_cast<float>(sourceRate) / 2.0f);
        }
    }
    float values[BANDS];
};

} // namespace kst::core::internal
