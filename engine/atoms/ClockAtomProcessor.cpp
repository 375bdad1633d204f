/*
 * Turns a rate, a sync switch and the transport into tick events, block by block. Each block
 * clears the outport's records, reads the rate once and the last sync record, then takes one of
 * three branches. Running free and synced with the transport stopped both advance mPhase, while
 * synced playback compares grid numbers with mLastTickNumber instead. The constructor makes room
 * for the ticks, and chooseProcessFunc withholds process when there is no event buffer to write
 * to.
 */
#include "engine/atoms/ClockAtomProcessor.h"

#include "engine/atoms/LfoPorts.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kst::common_atoms {

namespace {

// One raw unit of a 32.32 position in beats: a raw 6442450944 becomes 1.5.
constexpr double BEAT_TIME_SCALE = 1.0 / 4294967296.0;

engine::EventBufferBase* ticksOf(engine::Outport* outport) noexcept
{
    auto* events = dynamic_cast<engine::EventOutport*>(outport);
    return events != nullptr ? events->getBuffer() : nullptr;
}

void addTick(engine::EventBufferBase& ticks, std::uint32_t frame) noexcept
{
    // Without a free record the tick is dropped.
    if (void* record = ticks.appendRecord()) {
        // Time is stored in 1/256 frames, so frame 3 becomes 768. The whole record is zeroed first
        // because an element may be larger than the time.
        const auto time = static_cast<std::int32_t>(frame << 8);
        std::memset(record, 0, ticks.getElementSize());
        std::memcpy(record, &time, sizeof(time));
    }
}

/// The musical position of frame in 32.32 beats: the transport's table where it gives one, else the block's
/// start moved on at the tempo.
std::int64_t positionAt(const engine::Context& context, std::uint32_t frame, double tempo) noexcept
{
    // The table is indexed without the oversampling: with a shift of 2, frames 4 to 7 all read
    // entry 1.
    const std::uint32_t index = frame >> context.oversamplingShift;
    if (context.beatTables[0] != nullptr && index < context.beatTableFrames) {
        return context.beatTables[0][index].getRaw();
    }
    // At tempo 120 and an inverse rate of 1/48000, frame 24000 lies one beat on, a raw 4294967296.
    const double moved = static_cast<double>(frame) * tempo / 60.0 * context.inverseSampleRate * 4294967296.0;
    return context.beatPositions[0].getRaw() + static_cast<std::int64_t>(std::isfinite(moved) ? moved : 0.0);
}

} // namespace

ClockAtomProcessor::ClockAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    // Ports have to exist before the outport's buffer can be looked up and grown.
    createPorts(layout);
    // At most one tick a frame in every mode: grown here, never in a block.
    if (engine::EventBufferBase* ticks = ticksOf(getOutport(0))) {
        const std::uint32_t room =
            std::min<std::uint32_t>(getBlockFrames(layout.oversamplingShift), engine::EventBufferBase::MAX_CAPACITY);
        if (ticks->getCapacity() < room) {
            ticks->reserve(static_cast<std::uint16_t>(room));
        }
    }
}

bool ClockAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index != RATE_INPORT && index < getNumInports();
}

engine::ProcessableAndProcessFunc ClockAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (ticksOf(getOutport(0)) == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &ClockAtomProcessor::process);
}

void ClockAtomProcessor::process(const engine::Context* context)
{
    engine::EventBufferBase& ticks = *ticksOf(getOutport(0));
    // Cleared before the early return for an unusable rate, so the last block's ticks are not sent
    // again.
    ticks.clear();
    const std::uint32_t frames = context->blockFrames;
    const auto* rateInport = dynamic_cast<const engine::AudioInport*>(getInport(RATE_INPORT));
    const double rate = sampleAt(rateInport != nullptr ? rateInport->getBuffer() : nullptr, 0);
    bool sync = false;
    if (const auto* syncInport = dynamic_cast<const engine::EventInport*>(getInport(SYNC_INPORT));
        syncInport != nullptr && syncInport->isConnected()) {
        const engine::EventBufferBase* records = syncInport->getBuffer();
        // The size test guards the cast to BoolEvent; the block's last record decides the mode for
        // the whole block.
        if (records != nullptr && records->getCount() != 0 && records->getElementSize() == sizeof(engine::BoolEvent)) {
            sync = static_cast<const engine::BoolEvent*>(records->getRecord(records->getCount() - 1u))->value != 0;
            if (records->hasValueChange()) {
                mPhase = 0.0;
            }
        }
    }
    // A rate of 0, below or not finite has no interval: no ticks, and no loop that never ends.
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        return;
    }
    const double tempo = context->tempo != nullptr ? context->tempo[0] : 0.0;
    if (!sync) {
        // Tested before the increment: the first tick comes a frame after the phase passes 1.
        const double increment = std::min(rate * context->inverseSampleRate, 1.0);
        for (std::uint32_t k = 0; k < frames; ++k) {
            // Exactly 1 does not pass: from phase 0 with an increment of 0.25, the first tick
            // falls at frame 5 and leaves 0.25. Capping the increment at 1 keeps this branch to
            // one tick a frame.
            while (mPhase > 1.0) {
                addTick(ticks, k);
                mPhase -= 1.0;
            }
            mPhase += increment;
        }
    } else if (!context->playing) {
        // Here the rate is a length, so a larger one ticks more slowly, the reverse of the free
        // mode. Tempo 120 and rate 0.25 give 120 / 240 / 0.25 = 2 ticks a second, one per beat.
        const double c = context->inverseSampleRate / rate * (tempo * (1.0 / 240.0));
        const double increment = std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0;
        for (std::uint32_t k = 0; k < frames; ++k) {
            // Incremented before the test, so a step of 0.25 from phase 0 ticks at frame 4, one
            // earlier than the free mode.
            mPhase += increment;
            while (mPhase > 1.0) {
                addTick(ticks, k);
                mPhase -= 1.0;
            }
        }
    } else {
        // Grid cells per beat: a rate of 0.25 gives 1, and a rate of 1 gives 0.25, so beat 6 lies
        // in cell 1.
        const double perBeat = 0.25 / rate;
        for (std::uint32_t k = 0; k < frames; ++k) {
            // In 64 bits and saturated: a tiny rate puts the grid number far beyond int32.
            const double t = std::trunc(static_cast<double>(positionAt(*context, k, tempo)) * BEAT_TIME_SCALE * perBeat);
            const auto number = static_cast<std::int32_t>(std::clamp(std::isfinite(t) ? t : 0.0, -2147483648.0,
                                                                     2147483647.0));
            // Any change of cell ticks, including a jump backwards, and a jump over several cells
            // gives one tick. The starting value of -1 makes a first frame in cell 0 tick.
            if (number != mLastTickNumber) {
                mLastTickNumber = number;
                addTick(ticks, k);
            }
        }
    }
}

} // namespace kst::common_atoms
