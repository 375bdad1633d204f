/*
 * Counts down 32.32 fixed-point time to the next step and emits the step index whenever it
 * changes. process gathers the block's inputs into a Block, cuts the block at a transport start, a
 * stop or a reset, and hands each stretch to advance. advance picks the clock, seconds or beats,
 * and either subtracts the whole stretch at once or walks it frame by frame, calling takeStep
 * where the countdown runs out. takeStep moves the index and has scheduleNextStep add the next
 * length. mState carries the countdown and index between blocks, so steps can be longer than a
 * block.
 */
#include "engine/atoms/StepSequencerAtomProcessor.h"

#include "engine/atoms/LfoPorts.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>

namespace kst::common_atoms {

namespace {

// One unit is 2^32, so 2.5 beats are 2.5 * 2^32; in free mode the same scale counts seconds.
constexpr double ONE_BEAT = 4294967296.0;
constexpr double MAX_RATE = 100.0;
/// What a rate that gives no step length counts as: a step every 1024 beats or seconds.
constexpr double SLOWEST_RATE = 1.0 / 1024.0;
// The bits must match those in the transport's flag history, because Block::flags returns either a
// history entry or a value built from these.
constexpr std::uint8_t PLAYING = 0x01;
constexpr std::uint8_t STARTED = 0x02;
constexpr std::uint8_t STOPPED = 0x04;
constexpr double PI = 3.14159265358979323846;

// The list is in inport order, so it has to change together with the inport constants.
bool portsFit(const engine::ProcessorPortLayout& layout) noexcept
{
    using engine::PortKind;
    constexpr PortKind kinds[StepSequencerAtomProcessor::INPORT_COUNT] = {
        PortKind::AUDIO, PortKind::DISCRETE_PARAMETER, PortKind::DISCRETE_PARAMETER, PortKind::DISCRETE_PARAMETER,
        PortKind::EVENT};
    return inportsFit(layout, kinds);
}

double saneRate(float rate) noexcept
{
    // NaN fails the first test and infinity the second, so both give the slowest rate, as 0 does;
    // 250 gives 100. The result is above 0 and can be divided by.
    return rate > 0.0f && std::isfinite(rate) ? std::min<double>(rate, MAX_RATE) : SLOWEST_RATE;
}

std::int64_t toFixed(double value) noexcept
{
    // Just below 2^63, because converting a double outside the int64 range is undefined. The cast
    // cuts toward zero: 1.9 gives 1.
    constexpr double LIMIT = 9.2e18;
    return std::isfinite(value) ? static_cast<std::int64_t>(std::clamp(value, -LIMIT, LIMIT)) : 0;
}

} // namespace

// The inputs of one process call, plus lookups by frame. It refers to the context, so it must not
// outlive the call. Each lookup prefers the transport's tables or histories and falls back to the
// block's tempo and playing state.
struct StepSequencerAtomProcessor::Block {
    const engine::Context& context;
    const engine::AudioBuffer* rate;
    std::uint32_t frames;
    std::uint32_t shift;
    double tempo;
    bool playing;
    bool shuffle;

    /// In 64 bits: the front end's delay spans the int32 range.
    std::int64_t lag(std::int32_t delay, std::uint32_t k) const noexcept
    {
        // The block's last frame has the smallest lag: with 64 frames and delay 0, frame 63 looks
        // back 0 and frame 0 looks back 63.
        return std::int64_t{delay} + frames - 1 - k;
    }
    std::uint8_t flags(std::int32_t delay, std::uint32_t k) const noexcept
    {
        if (context.mTransportFlagsHistory != nullptr) {
            return lookBack(*context.mTransportFlagsHistory, lag(delay, k));
        }
        // Without a history the block's own state stands for every frame, its start and stop for frame 0.
        const bool first = k == 0;
        return static_cast<std::uint8_t>((playing ? PLAYING : 0) | (first && context.mHasStarted ? STARTED : 0) |
                                         (first && context.mHasStopped ? STOPPED : 0));
    }
    std::int64_t historyPosition(std::int32_t delay, std::uint32_t k) const noexcept
    {
        if (context.mBeatTimeHistory != nullptr) {
            return lookBack(*context.mBeatTimeHistory, lag(delay, k));
        }
        // Without a history the delay has no effect and the frame's own position is used.
        return position(k);
    }
    std::int64_t position(std::uint32_t k) const noexcept
    {
        // Table entries are per frame before oversampling: with shift 1, frames 6 and 7 both read
        // entry 3.
        const std::uint32_t index = k >> shift;
        if (context.beatTables[0] != nullptr && index < context.beatTableFrames) {
            return context.beatTables[0][index].getRaw();
        }
        return context.beatPositions[0].getRaw() +
               (playing ? toFixed(static_cast<double>(k) * tempo / 60.0 * context.inverseSampleRate * ONE_BEAT) : 0);
    }
    std::int64_t increment(std::uint32_t k) const noexcept
    {
        if (context.mBeatIncrementPerSample != nullptr) {
            return context.mBeatIncrementPerSample[k >> shift];
        }
        // At 120 beats a minute and 48000 frames a second this is 2^32 / 24000, cut to 178956.
        return playing ? toFixed(tempo / 60.0 * context.inverseSampleRate * ONE_BEAT) : 0;
    }
    std::int64_t beatLength(std::uint32_t a, std::uint32_t b) const noexcept
    {
        // The context already has the whole block's sum, so the table is needed just for a block
        // that was cut.
        if (a == 0 && b == frames) {
            return context.mBeatIncrementSum;
        }
        if (const std::int64_t* cumulative = context.mContinuousBeatTimePerSample) {
            const std::uint32_t end = std::min(b, frames) >> shift;
            // The table ends with the block; the value after its last frame is the block's end.
            const std::int64_t after = end < (frames >> shift) ? cumulative[end] : context.mEndContinuousBeatTime;
            // The start must lie inside the block, which advance ensures by returning on empty
            // ranges.
            return after - cumulative[a >> shift];
        }
        return playing ? toFixed(static_cast<double>(b - a) * tempo / 60.0 * context.inverseSampleRate * ONE_BEAT) : 0;
    }
    double rateAt(std::uint32_t k) const noexcept { return saneRate(sampleAt(rate, k)); }
    std::int64_t shuffleShift(std::int64_t x) const noexcept
    {
        const double beats = static_cast<double>(x) / ONE_BEAT;
        const double f = beats - std::trunc(beats);
        // The shift is 0 on the beat and at most an eighth of a beat times the amount. With rate 2
        // and amount 0.5, a quarter beat gives cos(pi) = -1 and so 0.0625 beats, while a half beat
        // gives 0 again. The cosine is even, so a negative fraction works too.
        const double shift = (0.5 - 0.5 * std::cos(2.0 * PI * f * context.mGrooveShuffleRate)) *
                             context.mGrooveShuffleAmount * 0.125 * ONE_BEAT;
        return toFixed(shift);
    }
};

StepSequencerAtomProcessor::StepSequencerAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(engine::createEventBuffer(
          engine::INT_VALUE_PORT_CODE,
          // Room for a step at every frame of the largest block, made here: the audio thread never grows it.
          static_cast<std::uint16_t>(std::clamp<std::uint32_t>(getBlockFrames(layout.oversamplingShift) + 1, CAPACITY,
                                                               engine::EventBufferBase::MAX_CAPACITY)))),
      mPortsFit(portsFit(layout))
{
    // Gives readers a value before the first step. It matches the initial stepIndex of 0, which
    // takeStep relies on when it emits changes only.
    mOutput.getEvents<engine::IntEvent>()->add({0, 0});
}

engine::Inport* StepSequencerAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case RATE_INPORT: return &mRate;
    case SYNC_INPORT: return &mSync;
    case SHUFFLE_INPORT: return &mShuffle;
    case COUNT_INPORT: return &mCount;
    case RESET_INPORT: return &mReset;
    default: return nullptr;
    }
}

engine::Outport* StepSequencerAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool StepSequencerAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index == RESET_INPORT;
}

engine::ProcessableAndProcessFunc StepSequencerAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // process reads its inputs by the expected kinds and emit dereferences the buffer, so either
    // failure leaves the processor without a function.
    if (!mPortsFit || mOutput.getBuffer() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &StepSequencerAtomProcessor::process);
}

void StepSequencerAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == ALIGNMENT_DELAY_MESSAGE && arguments != nullptr && arguments->getCount() >= 1 &&
        arguments->getTag(0) == engine::Arguments::INT32) {
        // The delay shifts which transport flags and position are looked up; a countdown in
        // progress is not moved by it until the next resynchronise.
        mState.alignmentDelay = arguments->getInt32(0);
    }
}

void StepSequencerAtomProcessor::emit(std::int32_t time, std::int32_t value)
{
    // A record that finds the stream full is dropped and counted by the buffer.
    engine::EventBufferBase& output = *mOutput.getBuffer();
    if (void* record = output.appendRecord()) {
        *static_cast<engine::IntEvent*>(record) = engine::IntEvent{time, value};
    }
}

void StepSequencerAtomProcessor::scheduleNextStep(const Block& block, std::uint32_t frame)
{
    bool sync = false;
    if (mSync.isConnected()) {
        const engine::EventBufferBase* records = mSync.getBuffer();
        // Sync is read as it stands at this frame, since it can change within a block.
        const std::int32_t index = mSync.findEventIndex(static_cast<std::int32_t>(frame << 8));
        if (index >= 0 && records->getElementSize() == sizeof(engine::BoolEvent)) {
            sync = static_cast<const engine::BoolEvent*>(records->getRecord(static_cast<std::uint32_t>(index)))->value != 0;
        }
    }
    if (sync != mState.synchronised) {
        // The remainder is in the old mode's unit, beats or seconds, and means nothing in the new
        // one.
        mState.timeToNextStep = 0;
        mState.synchronised = sync;
    }
    // Rate 4 gives 2^30, a quarter of a beat or second.
    const std::int64_t step = toFixed(ONE_BEAT / block.rateAt(frame));
    if (sync && block.shuffle) {
        // Taking the old offset off the current position gives the unshuffled grid, and adding a
        // step gives the next grid point, from which its own shift is worked out.
        const std::int64_t h = step + block.position(frame) - mState.shuffleOffset;
        const std::int64_t offset = block.shuffleShift(h);
        // Adding to the countdown, which is 0 or below after a step, keeps the overshoot, so
        // rounding to frames does not pile up. With a step of 0.25 beats, an old offset of 0.0625
        // and a new one of 0, 0.1875 beats are added.
        mState.timeToNextStep += step - mState.shuffleOffset + offset;
        mState.shuffleOffset = offset;
    } else {
        mState.timeToNextStep += step;
    }
}

void StepSequencerAtomProcessor::takeStep(const Block& block, std::uint32_t frame)
{
    // Also brings the index back to 0 when the count has shrunk below it: at index 6 with a count
    // of 4, the next is 0. With a count of 1 the index stays 0 and nothing is emitted.
    const std::int32_t next = mState.stepIndex + 1 >= mState.stepCount ? 0 : mState.stepIndex + 1;
    if (next != mState.stepIndex) {
        emit(static_cast<std::int32_t>(frame << 8), next);
        mState.stepIndex = next;
    }
    scheduleNextStep(block, frame);
}

void StepSequencerAtomProcessor::resynchronise(const Block& block, std::uint32_t frame)
{
    const std::int64_t x = block.historyPosition(mState.alignmentDelay, frame);
    const double m = block.rateAt(frame);
    // The next grid number at or after the position: 2.6 beats at rate 4 is 10.4, so 11, which
    // lies at 2.75 beats and leaves 0.15 to wait. A position exactly on the grid waits 0.
    const double h = std::ceil(static_cast<double>(x) / ONE_BEAT * m);
    // Cuts the step length to whole units as scheduleNextStep does, so that both agree on where
    // the grid lies.
    const std::int64_t g = toFixed(h * (std::trunc(ONE_BEAT / m) / ONE_BEAT) * ONE_BEAT);
    const std::int64_t e = block.shuffle ? g + block.shuffleShift(g) : g;
    mState.shuffleOffset = e - g;
    mState.timeToNextStep = e - x;
    // The grid number's remainder taken upward, so that a position before beat 0 still gives an index in range.
    const std::int64_t count = mState.stepCount;
    const std::int64_t remainder = ((toFixed(h) % count) + count) % count;
    // One less than the step that is due, because takeStep adds 1: grid number 11 with a count of
    // 8 stores 2 and then emits 3. Remainder 0 stores -1, which leads to step 0.
    mState.stepIndex = static_cast<std::int32_t>(remainder) - 1;
}

void StepSequencerAtomProcessor::advanceAtRate(const Block& block, std::uint32_t a, std::uint32_t b,
                                               double unitsPerFrame)
{
    const std::int64_t perFrame = toFixed(unitsPerFrame * ONE_BEAT);
    // Worked out from the full length and not as a multiple of perFrame, which would multiply the
    // rounding: 64 free frames at 48000 give 5726623, against 64 * 89478 = 5726592.
    const std::int64_t whole = toFixed(unitsPerFrame * static_cast<double>(b - a) * ONE_BEAT);
    if (mState.timeToNextStep >= whole) {
        mState.timeToNextStep -= whole;
        return;
    }
    for (std::uint32_t k = a; k < b; ++k) {
        mState.timeToNextStep -= perFrame;
        // One step a frame at most; a countdown still at or below 0 fires again in the next frame.
        if (mState.timeToNextStep <= 0) {
            takeStep(block, k);
        }
    }
}

void StepSequencerAtomProcessor::advance(const Block& block, std::uint32_t a, std::uint32_t b)
{
    if (a >= b) {
        return;
    }
    // Flags are read at the first frame only, so a start or stop inside the range goes unseen
    // here; process cuts the block to put it at a range's beginning.
    const std::uint8_t flags = block.flags(mState.alignmentDelay, a);
    const double secondsPerFrame = block.context.inverseSampleRate;
    if (!mState.synchronised) {
        advanceAtRate(block, a, b, secondsPerFrame);
        return;
    }
    // Must come before the countdown is compared, as it replaces it with the distance to the grid.
    if ((flags & STARTED) != 0) {
        resynchronise(block, a);
    }
    if ((flags & PLAYING) == 0) {
        // With the transport standing there is no beat movement to follow, so the steps run at the
        // block's tempo.
        advanceAtRate(block, a, b, block.tempo / 60.0 * secondsPerFrame);
        return;
    }
    const std::int64_t length = block.beatLength(a, b);
    // When the countdown just equals the length it becomes 0, and the step fires in the next frame
    // that moves time on.
    if (mState.timeToNextStep >= length) {
        mState.timeToNextStep -= length;
        return;
    }
    for (std::uint32_t k = a; k < b; ++k) {
        mState.timeToNextStep -= block.increment(k);
        if (mState.timeToNextStep <= 0) {
            takeStep(block, k);
        }
    }
}

void StepSequencerAtomProcessor::process(const engine::Context* context)
{
    mOutput.beginBlock();
    // At least 1, so the remainder in resynchronise never divides by 0.
    mState.stepCount = std::max(lastValueOf<engine::IntEvent>(mCount, 1), 1);
    const std::uint32_t frames = context->blockFrames;
    const Block block{*context,
                      mRate.getBuffer(),
                      frames,
                      context->oversamplingShift,
                      context->tempo != nullptr ? context->tempo[0] : 0.0,
                      context->playing,
                      lastValueOf<engine::BoolEvent>(mShuffle, 0) != 0};
    if (frames == 0) {
        return;
    }
    // In 1/256 frames; -1 means no reset.
    std::int32_t reset = -1;
    if (const engine::EventBufferBase* resets = mReset.isConnected() ? mReset.getBuffer() : nullptr;
        resets != nullptr && resets->getCount() != 0) {
        // Times before the block are values carried over, not resets; times past it belong to its last frame.
        const std::int32_t time = resets->getTime(resets->getCount() - 1u);
        reset = time < 0 ? -1 : std::min<std::int32_t>(time, static_cast<std::int32_t>(frames << 8) - 1);
    }
    std::uint32_t started = frames;
    std::uint32_t stopped = frames;
    // Ends at the first start but keeps looking past a stop, because a later start takes
    // precedence: stop at frame 10 and start at 20 cut the block at 20.
    for (std::uint32_t k = 0; k < frames && started == frames; ++k) {
        const std::uint8_t flags = block.flags(mState.alignmentDelay, k);
        started = (flags & STARTED) != 0 ? k : started;
        stopped = stopped == frames && (flags & STOPPED) != 0 ? k : stopped;
    }
    const std::uint32_t split = started < frames ? started : stopped;
    // A block cut here returns before the reset is considered. A cut at frame 0 makes the first
    // range empty.
    if (split < frames) {
        advance(block, 0, split);
        advance(block, split, frames);
        return;
    }
    if (reset < 0) {
        advance(block, 0, frames);
        return;
    }
    // Time 1000 lies in frame 3, which covers 768 to 1023.
    const auto frame = static_cast<std::uint32_t>(reset >> 8);
    if (reset > 255) {
        advance(block, 0, frame);
    }
    if (mState.stepIndex != 0) {
        // Keeps the reset's time within the frame, while takeStep emits at frame starts.
        emit(reset, 0);
        mState.stepIndex = 0;
    }
    // Both must be cleared before scheduleNextStep, which adds to the countdown and takes off the
    // old offset; step 0 then gets a full length from the reset's frame.
    mState.timeToNextStep = 0;
    mState.shuffleOffset = 0;
    scheduleNextStep(block, frame);
    advance(block, frame, frames);
}

} // namespace kst::common_atoms
