// engine/sampling/WavetablePhases.h — the phases that playback wavetables rewrite their harmonics with: one random
// table, and 16 unison tables that detune the copies of a unison voice from each other (set 0 adds nothing).
// Made once per process from fixed seeds, so every run builds the same playback data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::core {

struct WavetablePhases {
    static constexpr std::size_t COUNT = 16384;
    static constexpr std::size_t UNISON_SETS = 16;
    static constexpr std::uint64_t RANDOM_SEED = 56141;
    static constexpr std::uint64_t UNISON_SEED = 1955;

    /// COUNT phases from 0 to 2π.
    std::vector<double> random;
    /// UNISON_SETS sets of COUNT phases, set s at s × COUNT.
    std::vector<double> unison;

    /// A generator output as a phase: the output as a float times 2π / 2^64, in single precision.
    static double phaseOf(std::uint64_t output) noexcept;
};

/// The process's tables, made on first use. Thread-safe.
const WavetablePhases& wavetablePhases();

} // namespace kst::core
