/*
 * Fills one process-wide array of fade gains, a row per fade length, and publishes it through the
 * pointer that crossfadeRow indexes.
 */
#include "engine/sampling/CrossfadeTable.h"

#include "engine/dsp/AlignedArray.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace kst::core {

const float* crossfadeTable = nullptr;

void buildCrossfadeTable()
{
    static std::once_flag built;
    static std::unique_ptr<engine::AlignedArray<float>> storage;
    std::call_once(built, [] {
        auto table = std::make_unique<engine::AlignedArray<float>>(
            static_cast<std::uint32_t>(CROSSFADE_ROWS) * CROSSFADE_ROW_FLOATS);
        for (std::int32_t row = 0; row < CROSSFADE_ROWS; ++row) {
            const std::int32_t length = 4 * (row + 1);
            float* values = table->data() + static_cast<std::int64_t>(row) * CROSSFADE_ROW_FLOATS;
            for (std::int32_t k = 0; k < CROSSFADE_ROW_FLOATS; ++k) {
                // Dividing by length + 1 keeps the ramp symmetric and off exact 0 and 1: length 4
                // gives about 0.095, 0.345, 0.655, 0.905.
                values[k] = k < length ? static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (k + 1) /
                                                                                    (length + 1)))
                                       : 1.0f;
            }
        }
        // Published only when full; if the allocation throws, call_once stays unset and a later
        // call tries again.
        storage = std::move(table);
        crossfadeTable = storage->data();
    });
}

} // namespace kst::core
