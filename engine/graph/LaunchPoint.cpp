/*
 * Decides which grid ticks may start a launch and how many beats a quantisation spans. Both
 * functions are stateless switches over the same ordinals, but only the tick test resolves the
 * default value through the document's setting.
 */
#include "engine/graph/LaunchPoint.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

/// A bar's first tick whose measure is a multiple of bars; a negative measure counts as its value does.
bool isBarStart(const TransportTick& tick, std::int32_t bars) noexcept
{
    // With bars 4, measures -4, 0 and 4 pass, while -3 leaves remainder -3 and fails.
    return tick.measure % bars == 0 && tick.beat == 0 && tick.tick == 0;
}

} // namespace

bool isLaunchPoint(const TransportTick& tick, std::int32_t quantization, std::int32_t documentQuantization) noexcept
{
    if (quantization == LaunchQuantization::DEFAULT) {
        quantization = documentQuantization;
    }
    switch (quantization) {
    case LaunchQuantization::DEFAULT:
        BASE_ILLEGAL_STATE("unreachable");
    case LaunchQuantization::BARS_8:
        return isBarStart(tick, 8);
    case LaunchQuantization::BARS_4:
        return isBarStart(tick, 4);
    case LaunchQuantization::BARS_2:
        return isBarStart(tick, 2);
    case LaunchQuantization::BAR:
        return isBarStart(tick, 1);
    case LaunchQuantization::HALF:
        // Beats count from the bar start: a bar of three beats passes at 0 and 2, then the next
        // bar's 0 follows one beat later.
        return tick.beat % 2 == 0 && tick.tick == 0;
    case LaunchQuantization::QUARTER:
        return tick.tick == 0;
    case LaunchQuantization::EIGHT:
        return tick.tick % 2 == 0;
    default:
        // "off", "sixteenth" and every value past them: every tick.
        return true;
    }
}

double getLaunchQuantum(TimeSignatureWord word, std::int32_t quantization) noexcept
{
    switch (quantization) {
    // DEFAULT is not looked up here; a caller wanting the project's value must pass that value.
    case LaunchQuantization::DEFAULT:
    case LaunchQuantization::BAR:
        return word.getBeatsPerBar();
    case LaunchQuantization::BARS_8:
        return 8.0 * word.getBeatsPerBar();
    case LaunchQuantization::BARS_4:
        return 4.0 * word.getBeatsPerBar();
    case LaunchQuantization::BARS_2:
        return 2.0 * word.getBeatsPerBar();
    case LaunchQuantization::HALF:
        return 2.0;
    default:
        return 1.0;
    }
}

} // namespace engine
