/*
 * Maps a warp mode number to a newly built worker, which the caller owns. Each case passes on just
 * the settings its worker takes, so the remaining arguments have no effect in that mode. Several
 * modes share a worker class, and two cases also look at the stream's format to choose between
 * classes.
 */
#include "engine/sampling/TimeStretchWorkerFactory.h"

#include "engine/sampling/ComplexTimeStretchWorker.h"
#include "engine/sampling/ElastiqueTimeStretchEngine.h"
#include "engine/sampling/MK2TimeStretchWorker.h"
#include "engine/sampling/OLATimeStretchWorker.h"
#include "engine/sampling/RawTimeStrechWorkers.h"
#include "engine/sampling/Slice2TimeStrechWorker.h"
#include "engine/sampling/ZelsolaTimeStretchWorker.h"

namespace kst::core {

namespace {

// The values of the document's warp-mode enumeration that have a worker here; any other value builds none, as 9.
constexpr std::int32_t RAW = 0;
constexpr std::int32_t STRETCH = 1;
constexpr std::int32_t REPITCH = 2;
constexpr std::int32_t STRETCH_SUBBANDS = 3;
constexpr std::int32_t STRETCH_SUBBANDS_24 = 4;
constexpr std::int32_t SLICE = 5;
constexpr std::int32_t CYCLIC = 6;
constexpr std::int32_t STRETCH_COMPLEX = 7;
constexpr std::int32_t STRETCH_NEXT = 8;
// The élastique family, in the kit's type order from the first.
constexpr std::int32_t ELASTIQUE_PRO = 10;
// This and the next two values have to follow ELASTIQUE_PRO without gaps, because the factory
// subtracts the first value to get the type index.
constexpr std::int32_t ELASTIQUE = 11;
constexpr std::int32_t ELASTIQUE_ECO = 12;
constexpr std::int32_t ELASTIQUE_SOLO = 13;

} // namespace

std::unique_ptr<TimeStretchWorker> createTimeStretchWorker(std::int32_t warpMode, std::int32_t channels,
                                                           std::int32_t sourceRate, std::int32_t engineRate,
                                                           std::int32_t transientMode, bool onsetGrainsOnly,
                                                           float endPosition, float fadeLength,
                                                           std::int32_t grainSize, std::int32_t envelopeOrder)
{
    switch (warpMode) {
    case RAW:
        // Equal rates, such as 48,000 and 48,000, select the neutral worker; a 44,100 source in a
        // 48,000 engine gets the general one. Only these two workers receive the raw end and the
        // fade length.
        if (sourceRate == engineRate) {
            return std::make_unique<NeutralRawTimeStrechWorker>(channels, sourceRate, engineRate, endPosition,
                                                                fadeLength);
        }
        return std::make_unique<RawTimeStrechWorker>(channels, sourceRate, engineRate, endPosition, fadeLength);
    case STRETCH:
    case STRETCH_SUBBANDS:
        // Both modes build the same class, so warpMode is handed on to tell them apart.
        return std::make_unique<ZELSOLA>(warpMode, channels, sourceRate, engineRate, transientMode, onsetGrainsOnly,
                                         grainSize);
    case REPITCH: return std::make_unique<InterpolatingTimeStrechWorker>(channels, sourceRate, engineRate);
    // The grain size is the slice worker's tail mode.
    case SLICE: return std::make_unique<Slice2TimeStrechWorker>(channels, sourceRate, engineRate, grainSize);
    case CYCLIC:
    // CYCLIC and STRETCH_NEXT are built identically and the mode is not passed on, so the worker
    // cannot tell which of them was asked for.
    case STRETCH_NEXT: return std::make_unique<OLATimeStretchWorker>(channels, sourceRate, engineRate, grainSize);
    case STRETCH_COMPLEX:
        return std::make_unique<ComplexTimeStretchWorker>(channels, sourceRate, engineRate, grainSize);
    case STRETCH_SUBBANDS_24:
        // The channel count is a template argument here, so the run-time value has to select one
        // of two instantiations; a count other than 2 takes the one-channel form.
        if (channels == 2) {
            return std::make_unique<MK2TimeStretchWorker<24, 2>>(channels, sourceRate, engineRate, transientMode,
                                                                 grainSize);
        }
        return std::make_unique<MK2TimeStretchWorker<24, 1>>(channels, sourceRate, engineRate, transientMode,
                                                             grainSize);
    case ELASTIQUE_PRO:
    case ELASTIQUE:
    case ELASTIQUE_ECO:
    case ELASTIQUE_SOLO:
        // The subtraction turns modes 10 to 13 into types 0 to 3; ELASTIQUE_ECO, for example,
        // gives 12 - 10 = 2.
        return std::make_unique<ElastiqueTimeStretchEngine>(channels, sourceRate, engineRate, warpMode - ELASTIQUE_PRO,
                                                            envelopeOrder);
    // Values such as 9, 14 or -1 end here, so callers have to test the result before using it.
    default: return nullptr;
    }
}

} // namespace kst::core
