// engine/node/ProcessorTables.h — the process-wide tables that sequencers and the time-stretching read while they
// process: 64 shaped curves and 511 raised-cosine fades. The first project engine builds them once; they live
// until the process ends, so a pointer taken from them never dangles.
#pragma once

#include <cstddef>

namespace kst::core {

class ProcessorTables {
public:
    static constexpr std::size_t CURVE_COUNT = 64;
    static constexpr std::size_t CURVE_POINTS = 1024;
    static constexpr std::size_t FADE_COUNT = 511;
    static constexpr std::size_t FADE_LENGTH = 2048;

    /// Builds both tables unless they exist; std::bad_alloc when the fade table cannot be had. Called by the
    /// first project engine before anything reads the tables. Thread-safe: no (one builder).
    static void build();
    /// Null before build. Point-major: the 64 curve values of point i start at i × CURVE_COUNT, so that a curve
    /// blend reads neighbours. Thread-safe: yes. Realtime-safe: yes.
    static const float* getCurveTable() noexcept;
    /// Null before build; FADE_COUNT rows of FADE_LENGTH, 32-byte aligned. Row r rises over 4 × (r + 1) entries
    /// and holds 1.0 after them. Thread-safe: yes. Realtime-safe: yes.
    static const float* getFadeTable() noexcept;
};

} // namespace kst::core
