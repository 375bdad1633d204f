/*
 * Plays the oscillator by computing the shape at control points and drawing straight lines between
 * them. Each block, process gathers its inputs into a Block, then alternates between controlPoint,
 * which moves the phase and sets a new slope, and a plain ramp loop. The phase, value, slope and
 * countdown live in mState, so a ramp cut off by the block's end goes on in the next block. The
 * random source moves on one point per finished cycle and per retrigger.
 */
#include "engine/atoms/LfoAtomProcessor.h"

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

constexpr float PER_FRAME = 1.0f / LfoAtomProcessor::CONTROL_PERIOD;
constexpr double ONE_SIXTIETH = 0.016666666666666666;
// Beat times are in units of 2^−32 beat, so 6442450944 is 1.5 beats.
constexpr double BEAT_TIME_SCALE = 1.0 / 4294967296.0;
constexpr std::uint8_t TRANSPORT_PLAYING = 0x01;

bool portsFit(const engine::ProcessorPortLayout& layout) noexcept
{
    using engine::PortKind;
    constexpr PortKind kinds[LfoAtomProcessor::INPORT_COUNT] = {
        PortKind::AUDIO, PortKind::DISCRETE_PARAMETER, PortKind::EVENT,
        PortKind::DISCRETE_PARAMETER, PortKind::AUDIO, PortKind::DISCRETE_PARAMETER};
    return inportsFit(layout, kinds) && outportsAreMonoAudio(layout, 1);
}

} // namespace

// The inputs of one process call; shape, sync and free run are read once and hold for the whole
// block, while rate and offset are sampled at each control point.
struct LfoAtomProcessor::Block {
    const engine::Context& context;
    const engine::AudioBuffer* rate;
    const engine::AudioBuffer* offset;
    std::int32_t shape;
    bool synced;
    bool freeRun;
    /// Seconds of one control period.
    double period;
};

LfoAtomProcessor::LfoAtomProcessor(const engine::ProcessorPortLayout& layout)
    : LfoAtomProcessor(layout, platform::takeRandomState())
{
}

// The countdown starts at 0, so the first frame processed is a control point; without a retrigger
// there, the output climbs from 0 to the first target over 64 frames.
LfoAtomProcessor::LfoAtomProcessor(const engine::ProcessorPortLayout& layout, platform::RandomState random)
    : mOutput(getBlockFrames(layout.oversamplingShift), 1), mRandom(random), mPortsFit(portsFit(layout))
{
}

engine::Inport* LfoAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case RATE_INPORT: return &mRate;
    case SHAPE_INPORT: return &mShape;
    case RETRIGGER_INPORT: return &mRetrigger;
    case SYNC_INPORT: return &mSync;
    case OFFSET_INPORT: return &mOffset;
    case FREE_RUN_INPORT: return &mFreeRun;
    default: return nullptr;
    }
}

engine::Outport* LfoAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool LfoAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index > SHAPE_INPORT && index < INPORT_COUNT;
}

engine::ProcessableAndProcessFunc LfoAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // process uses the output buffer and the port records unchecked, so it is handed out only when
    // both tests pass.
    if (!mPortsFit || mOutput.getBuffer() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &LfoAtomProcessor::process);
}

void LfoAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    if (messageId == BIPOLAR_MESSAGE && arguments->getTag(0) == engine::Arguments::BOOL) {
        mState.bipolar = arguments->getBool(0);
    } else if (messageId == ALIGNMENT_DELAY_MESSAGE && arguments->getTag(0) == engine::Arguments::INT32) {
        mState.alignmentDelay = arguments->getInt32(0);
    }
}

void LfoAtomProcessor::setSettings(bool bipolar, std::int32_t alignmentDelay) noexcept
{
    mState.bipolar = bipolar;
    mState.alignmentDelay = alignmentDelay;
}

// Returns the phase before wrapping: up to one cycle too high when a cycle has ended, which
// controlPoint takes off again. The newest history entry belongs to the block's last frame: with
// 128 frames and no delay, frame 0 looks back 127 entries and frame 127 looks back none.
double LfoAtomProcessor::syncedPhase(const Block& block, std::uint32_t frame, double rate) const noexcept
{
    const engine::Context& context = block.context;
    const auto* beats = context.mBeatTimeHistory;
    const auto* flags = context.mTransportFlagsHistory;
    // In 64 bits: the front end's delay spans the int32 range.
    const std::int64_t back = std::int64_t{mState.alignmentDelay} + context.blockFrames - 1 - frame;
    if (!block.freeRun && beats != nullptr && flags != nullptr && (lookBack(*flags, back) & TRANSPORT_PLAYING) != 0) {
        if (rate <= 0.0) {
            return mState.phase;
        }
        const double cycles = static_cast<double>(lookBack(*beats, back)) * BEAT_TIME_SCALE * rate;
        // At beat 3 and rate 0.5 the position is 1.5 cycles, phase 0.5. Going from 0.98 to 0.02
        // returns 1.02, so the caller sees the cycle end and moves the random points on.
        const double phase = cycles - std::floor(cycles);
        // A jump back (a loop) ends the cycle, as passing 1 does.
        return phase < mState.phase ? phase + 1.0 : phase;
    }
    // Without a playing transport the phase runs on by itself from where it stood: at 120 beats
    // per minute and rate 1 it makes two cycles per second.
    const double tempo = context.tempo != nullptr ? context.tempo[frame] : 0.0;
    return mState.phase + block.period * (tempo * ONE_SIXTIETH) * rate;
}

void LfoAtomProcessor::controlPoint(const Block& block, std::uint32_t frame, bool retriggered) noexcept
{
    const double rate = finiteOrZero(sampleAt(block.rate, frame));
    double phase = block.synced ? syncedPhase(block, frame, rate) : mState.phase + block.period * rate;
    if (phase >= 1.0) {
        phase -= 1.0;
        mRandom.advance();
    }
    mState.phase = phase;
    // The offset shifts only the point read, never the stored phase. Phase 0.75 with offset 0.5
    // reads the shape at 0.25, one cycle ahead; phase 0.25 with offset −0.5 reads it at 0.75,
    // where floor gives −1 and the random shapes look 5 points ahead.
    const double x = phase + finiteOrZero(sampleAt(block.offset, frame));
    // Without SSE4.1 floor is a call; the phase is nearly always in its first cycle.
    const double cycles = x >= 0.0 && x < 1.0 ? 0.0 : std::floor(x);
    // Clamped first, since converting a double outside the int32 range is undefined.
    mRandom.setIntegerPhase(static_cast<std::int32_t>(std::clamp(cycles, -2147483648.0, 2147483647.0)));
    float target = lfoShapeValue(block.shape, x - cycles, mRandom, cyclesAheadOf(cycles));
    if (mState.bipolar) {
        target = 2.0f * target - 1.0f;
    }
    if (retriggered) {
        mState.value = target;
        mState.increment = 0.0f;
    } else {
        // The slope starts from the value actually reached, so rounding in the ramp does not build
        // up: from 0.25 to 0.75 it is 0.5 / 64 per frame.
        mState.increment = (target - mState.value) * PER_FRAME;
    }
    mState.countdown = CONTROL_PERIOD;
}

void LfoAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    output.setStride(1);
    float* samples = output.getSamples();
    const Block block{*context,
                      mRate.getBuffer(),
                      mOffset.isConnected() ? mOffset.getBuffer() : nullptr,
                      lastValueOf<engine::IntEvent>(mShape, 0),
                      mSync.isConnected() && lastValueOf<engine::BoolEvent>(mSync, 0) != 0,
                      mFreeRun.isConnected() && lastValueOf<engine::BoolEvent>(mFreeRun, 0) != 0,
                      CONTROL_PERIOD * context->inverseSampleRate};
    const engine::EventBufferBase* triggers = mRetrigger.isConnected() ? mRetrigger.getBuffer() : nullptr;
    const std::uint32_t count = triggers != nullptr ? triggers->getCount() : 0;
    std::uint32_t next = 0;
    // Records of negative time are skipped here, or the test in the loop would take them as
    // retriggers in frame 0.
    while (next < count && triggers->getTime(next) < 0) {
        ++next;
    }
    const std::int32_t frames = static_cast<std::int32_t>(context->blockFrames);
    std::int32_t frame = 0;
    while (frame < frames) {
        // Times count 1/256 frame, so 700 falls in frame 2.
        const bool retriggered = next < count && (triggers->getTime(next) >> 8) <= frame;
        if (retriggered) {
            mState.phase = 0.0;
            mRandom.advance();
            // Forces a control point in this very frame, cutting the running ramp short. Several
            // records in one frame count as one retrigger, with a single draw.
            mState.countdown = 0;
            while (next < count && (triggers->getTime(next) >> 8) <= frame) {
                ++next;
            }
        }
        if (mState.countdown <= 0) {
            controlPoint(block, static_cast<std::uint32_t>(frame), retriggered);
        }
        // The ramp runs in locals to the next control point, retrigger or the block's end: the output's stores
        // could otherwise alias the state and keep it out of registers.
        std::int32_t end = std::min(frames, frame + mState.countdown);
        // Records up to this frame are already consumed and the countdown is above 0, so end lies
        // past frame and the loop moves on. With 100 frames and a retrigger at 40, the runs are
        // 0–40 and 40–100, leaving a countdown of 4 for the next block.
        if (next < count) {
            end = std::min(end, triggers->getTime(next) >> 8);
        }
        float value = mState.value;
        const float increment = mState.increment;
        for (std::int32_t k = frame; k < end; ++k) {
            samples[k] = value;
            value += increment;
        }
        mState.value = value;
        mState.countdown -= end - frame;
        frame = end;
    }
}

} // namespace kst::common_atoms
