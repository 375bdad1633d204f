/*
 * Turns the outputs of two fixed-seed 64-bit Mersenne Twister generators into phase tables, on the
 * first request for them; later calls return the same object.
 */
#include "engine/sampling/WavetablePhases.h"

#include <numbers>
#include <random>

namespace kst::core {

double WavetablePhases::phaseOf(std::uint64_t output) noexcept
{
    // 2^64 is a power of two, so the quotient rounds as 2π alone does.
    constexpr float SCALE = static_cast<float>(2.0 * std::numbers::pi / 18446744073709551616.0);
    return static_cast<double>(static_cast<float>(output) * SCALE);
}

const WavetablePhases& wavetablePhases()
{
    static const WavetablePhases phases = [] {
        WavetablePhases made;
        std::mt19937_64 random(WavetablePhases::RANDOM_SEED);
        made.random.resize(WavetablePhases::COUNT);
        for (double& phase : made.random) {
            phase = WavetablePhases::phaseOf(random());
        }
        std::mt19937_64 unison(WavetablePhases::UNISON_SEED);
        made.unison.assign(WavetablePhases::UNISON_SETS * WavetablePhases::COUNT, 0.0);
        // Set 0 keeps the zeros from assign: drawing starts at index 16384, so the first unison
        // output lands in set 1.
        for (std::size_t index = WavetablePhases::COUNT; index < made.unison.size(); ++index) {
            made.unison[index] = WavetablePhases::phaseOf(unison());
        }
        return made;
    }();
    return phases;
}

} // namespace kst::core
