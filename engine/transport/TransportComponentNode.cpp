// The transport component's block: the transport of the context, delayed, as eleven outputs.
#include "engine/transport/TransportComponentNode.h"

#include "engine/transport/TransportComponent.h"
#include "engine/transport/TransportNodes.h"

#include "engine/node/EngineObjectInterface.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/TimeSignature.h"
#include "engine/graph/TransportTick.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace kst::common_atoms {

namespace {

constexpr double TO_BEATS = 1.0 / 4294967296.0;
constexpr double ONE_BEAT = 4294967296.0;
// The two event codes serve twice, to create the event buffers and to answer getOutportKind, so a
// change has to suit both uses.
constexpr std::int32_t BOOL_EVENTS_CODE = 26;
constexpr std::int32_t FLOAT_EVENTS_CODE = 9;
constexpr std::int32_t AUDIO_CODE = 0;
constexpr std::int32_t AUDIO64_CODE = 4;
// A block adds at most two events to a bool output, beside a value carried over from the block
// before, so the capacity is not reached.
constexpr std::uint16_t BOOL_EVENT_CAPACITY = 32;
// PLAYING_FLAG has to stay the lowest bit, because writePlaying stores the masked flag itself as
// the event's 0 or 1. The other two are tested against zero, so their place is free as long as it
// matches the flag ring.
constexpr std::uint8_t PLAYING_FLAG = 1;
constexpr std::uint8_t STARTED_FLAG = 2;
constexpr std::uint8_t STOPPED_FLAG = 4;
/// Outputs 1, 3, 6, 7 and 9 by their place in the precision sets.
constexpr TransportComponentNode::Output PRECISION_OUTPUT_ORDER[] = {
    TransportComponentNode::BEAT_POSITION, TransportComponentNode::PLAY_TIME,
    TransportComponentNode::SHUFFLED_BEAT_POSITION, TransportComponentNode::CONTINUOUS_BEAT_TIME,
    TransportComponentNode::BAR_LENGTH};

// Maps an output number to its index in the precision sets, CONTINUOUS_BEAT_TIME to 3 for example.
// The −1 for other outputs is what lets audioOutport answer null for them.
std::int32_t precisionSlot(std::uint32_t output) noexcept
{
    for (std::int32_t slot = 0; slot < 5; ++slot) {
        if (PRECISION_OUTPUT_ORDER[slot] == output) {
            return slot;
        }
    }
    return -1;
}

std::unique_ptr<engine::DiscreteParameterOutport> newBoolOutport()
{
    return std::make_unique<engine::DiscreteParameterOutport>(
        engine::createEventBuffer(BOOL_EVENTS_CODE, BOOL_EVENT_CAPACITY));
}

engine::EventBuffer<engine::BoolEvent>& boolEvents(engine::EventOutport& outport) noexcept
{
    return *outport.getEvents<engine::BoolEvent>();
}

/// The delay clamped so that the oldest delayed sample of a block of frames stays inside every ring held; in 64
/// bits, as a 32-bit delay plus a sample offset may leave 32 bits.
std::int64_t clampedDelay(const engine::Context& context, std::int32_t delay, std::uint32_t frames) noexcept
{
    std::int64_t limit = INT64_MAX;
    // Sample 0 of a block reads delay + frames − 1 entries back, which must not exceed capacity −
    // 1. With a capacity of 1024 and 64 frames the delay stops at 960, and the oldest read is 1023
    // back. Empty rings set no limit, since forDelayedRuns reads them as zeros.
    const auto hold = [&limit, frames](std::int32_t capacity) {
        if (capacity > 0) {
            limit = std::min(limit, std::int64_t{capacity} - frames);
        }
    };
    if (context.mBeatTimeHistory != nullptr) {
        hold(context.mBeatTimeHistory->getCapacity());
    }
    if (context.mBeatIncrementHistory != nullptr) {
        hold(context.mBeatIncrementHistory->getCapacity());
    }
    if (context.mContinuousBeatTimeHistory != nullptr) {
        hold(context.mContinuousBeatTimeHistory->getCapacity());
    }
    if (context.mTransportFlagsHistory != nullptr) {
        hold(context.mTransportFlagsHistory->getCapacity());
    }
    if (context.mTempoHistory != nullptr) {
        hold(context.mTempoHistory->getCapacity());
    }
    // The tightest ring limits the one delay that the outputs share, so they stay aligned with
    // each other. With no ring held the delay passes unchanged, and a negative delay is not raised
    // to zero.
    return std::min<std::int64_t>(delay, limit);
}

/// Hands the ring entries of delayed samples 0 .. frames − 1 to run(source, first sample, count) in whole runs
/// between the ring's wrap points. Delayed sample i is the entry delay + frames − 1 − i before the newest; one
/// ahead of the newest (a negative delay) reads the newest. A missing or empty ring reads as zeros.
template <typename T, typename Run>
void forDelayedRuns(const engine::HistoryRing<T>* ring, std::int64_t delay, std::uint32_t frames, Run run) noexcept
{
    // Static, so that the pointer handed to run refers to a real entry. The count is 1 because
    // there is a single zero to read from.
    static constexpr T ZERO{};
    if (ring == nullptr || ring->getCapacity() <= 0) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            run(&ZERO, i, 1u);
        }
        return;
    }
    const std::int64_t size = ring->getCapacity();
    const T* entries = ring->data();
    // The write index is taken as the place of the newest entry itself, not of the next one to be
    // written; a negative index counts as entry 0.
    const std::int64_t newest = std::max(ring->getWriteIndex(), 0);
    const std::int64_t back = delay + frames - 1;
    // The number of leading samples that have an entry in the ring. With a delay of −3 and 4
    // frames it is 1: sample 0 reads the newest entry, and samples 1 to 3 would lie ahead of it.
    const auto inRing = static_cast<std::uint32_t>(std::clamp<std::int64_t>(delay + frames, 0, frames));
    // The remainder of a negative number is negative in C++, hence the second step. With size 8,
    // newest 2, delay 2 and 4 frames, back is 5 and −3 becomes index 5.
    std::int64_t index = ((newest - back) % size + size) % size;
    std::uint32_t i = 0;
    while (i < inRing) {
        // A run ends at the end of the ring or of the block, whichever comes first. In the example
        // above, entries 5, 6 and 7 go to samples 0 to 2, then entry 0 goes to sample 3.
        const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(inRing - i, size - index));
        run(entries + index, i, count);
        i += count;
        index = 0;
    }
    // What remains lies ahead of the newest entry, so that entry is repeated, one sample at a
    // time.
    for (; i < frames; ++i) {
        run(entries + newest, i, 1u);
    }
}

// The cast is unchecked: Sample has to be the type the outport was created with, float for
// AudioOutport and double for Audio64Outport.
template <typename Sample>
Sample* samplesOf(engine::AudioOutport& outport) noexcept
{
    return reinterpret_cast<Sample*>(outport.getBuffer()->getSamples());
}

/// A beat value in 32.32 fixed point, held inside the int64 range.
std::int64_t toFixed(double beats) noexcept
{
    // Converting a double outside the int64 range is undefined, so the value is limited before the
    // cast. 2^63 itself would already be too large.
    constexpr double LIMIT = 9223372036854774784.0;   // the largest double below 2^63
    const double scaled = beats * ONE_BEAT;
    return static_cast<std::int64_t>(scaled >= LIMIT ? LIMIT : scaled <= -LIMIT ? -LIMIT : scaled);
}

/// The bar of the word in beats, 32.32: the numerator times four, over the denominator in integer arithmetic.
std::int64_t barLengthOf(std::uint32_t word) noexcept
{
    // The denominator is stored as a power of two. For 7/8 the exponent is 3, and 7 × 4 / 8 gives
    // 3.5 beats.
    const engine::TimeSignatureWord signature(word);
    return (std::int64_t{signature.getNumerator()} * 4 * static_cast<std::int64_t>(ONE_BEAT)) /
           (std::int64_t{1} << signature.getDenominatorExponent());
}

} // namespace

TransportComponentNode::TransportComponentNode(core::EngineObjectInterface* object, bool useDoublePrecision,
                                               std::int64_t outputConnectionMask)
    : ComponentNode(object), mUseDoublePrecision(useDoublePrecision), mOutputConnectionMask(outputConnectionMask),
      mPlaying(newBoolOutport()), mPreRoll(newBoolOutport()), mRealTime(newBoolOutport()),
      // Room for every tick a block can carry: appending on the audio thread never grows a buffer.
      mTicks(std::make_unique<engine::EventOutport>(
          engine::createEventBuffer(FLOAT_EVENTS_CODE, static_cast<std::uint16_t>(core::TransportNode::MAX_TICKS)))),
      mIncrement(std::make_unique<engine::AudioOutport>(MAX_FRAMES, 1)),
      mTempo(std::make_unique<engine::AudioOutport>(MAX_FRAMES, 1))
{
    // Both precisions get their buffers here, so a later change of precision allocates no samples.
    // MAX_FRAMES is the length process relies on when it caps the block.
    for (std::uint32_t slot = 0; slot < PRECISION_OUTPUTS; ++slot) {
        mSinglePrecision[slot] = std::make_unique<engine::AudioOutport>(MAX_FRAMES, 1);
        mDoublePrecision[slot] = std::make_unique<engine::Audio64Outport>(MAX_FRAMES, 1);
    }
    // Has to follow the loop, as it copies the handles the loop has just filled; audioOutport
    // reads the copy.
    rebuildPrecisionOutports();
}

TransportComponentNode::~TransportComponentNode() = default;

// Finds the port behind an audio output. BEAT_INCREMENT and TEMPO are float ports in either
// precision; the five precision outputs come from the set now selected, and event outputs give
// null.
engine::AudioOutport* TransportComponentNode::audioOutport(Output output) const noexcept
{
    switch (output) {
    case BEAT_INCREMENT: return mIncrement.get();
    case TEMPO: return mTempo.get();
    default: {
        const std::int32_t slot = precisionSlot(output);
        return slot >= 0 ? mPrecisionOutports[slot].get() : nullptr;
    }
    }
}

// For the five precision outputs the pointer depends on the current precision, so one obtained
// before a DOUBLE_PRECISION_MESSAGE may belong to the other set afterwards.
engine::Outport* TransportComponentNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case PLAYING: return mPlaying.get();
    case TICKS: return mTicks.get();
    case PRE_ROLL: return mPreRoll.get();
    case REAL_TIME: return mRealTime.get();
    // The range is checked before the cast, so an index past the last output gives null rather
    // than an invalid Output.
    default: return index < OUTPUT_COUNT ? audioOutport(static_cast<Output>(index)) : nullptr;
    }
}

std::uint32_t TransportComponentNode::getOutportKind(std::uint32_t index) const
{
    switch (index) {
    case PLAYING:
    case PRE_ROLL:
    case REAL_TIME: return BOOL_EVENTS_CODE;
    case TICKS: return FLOAT_EVENTS_CODE;
    case BEAT_INCREMENT:
    case TEMPO: return AUDIO_CODE;
    // Event and fixed float outputs are handled above, so an index still in range here is a
    // precision output. Its code has to agree with the set chosen in rebuildPrecisionOutports.
    default:
        if (index < OUTPUT_COUNT) {
            return mUseDoublePrecision ? AUDIO64_CODE : AUDIO_CODE;
        }
        return GENERIC_SIGNAL_KIND;
    }
}

void TransportComponentNode::refresh()
{
    ComponentNode::refresh();
    // Without an object, or with a model object of another type, the node keeps the delay it has.
    // Precision and mask are not read again here; they come from the constructor and from
    // messages.
    auto* component = getObject() != nullptr ? dynamic_cast<TransportComponent*>(&getObject()->getModelObject())
                                             : nullptr;
    if (component != nullptr) {
        mAbsoluteDelay = component->getAbsoluteDelay();
    }
}

void TransportComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case ABSOLUTE_DELAY_MESSAGE:
        // A message without a first argument of the expected type is dropped, and the stored value
        // stays. The other two settings follow the same rule.
        if (core::hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mAbsoluteDelay = arguments->getInt32(0);
        }
        break;
    case DOUBLE_PRECISION_MESSAGE:
        if (core::hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            // The flag is set first because rebuildPrecisionOutports and chooseProcessFunc both
            // read it. Ports and process function have to change together, or process would write
            // one sample type into buffers of the other.
            mUseDoublePrecision = arguments->getBool(0);
            rebuildPrecisionOutports();
            updateProcessFunc(nullptr);
        }
        break;
    case OUTPUT_CONNECTION_MASK_MESSAGE:
        if (core::hasFirstArgument(arguments, engine::Arguments::INT64)) {
            mOutputConnectionMask = arguments->getInt64(0);
        }
        break;
    default:
        ComponentNode::handleMessage(messageId, arguments);
        break;
    }
}

engine::ProcessableAndProcessFunc TransportComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // The choice has to match the set in mPrecisionOutports, since samplesOf reinterprets those
    // buffers as the Sample type of the function chosen here.
    return mUseDoublePrecision
               ? engine::ProcessableAndProcessFunc::of(this, &TransportComponentNode::processDoublePrecision)
               : engine::ProcessableAndProcessFunc::of(this, &TransportComponentNode::processSinglePrecision);
}

void TransportComponentNode::rebuildPrecisionOutports() noexcept
{
    // Copies handles, not samples. Both sets stay owned by the node, so the one not selected
    // remains ready for the next change.
    mPrecisionOutports = mUseDoublePrecision ? mDoublePrecision : mSinglePrecision;
}

void TransportComponentNode::processSinglePrecision(const engine::Context* context) noexcept
{
    process<float>(*context);
}

void TransportComponentNode::processDoublePrecision(const engine::Context* context) noexcept
{
    process<double>(*context);
}

// Writes one block. Events are reset first, then each connected output is filled from the context.
// Two steps feed later ones: the flags serve the playing and increment outputs, and the beat
// positions serve the shuffled ones.
template <typename Sample>
void TransportComponentNode::process(const engine::Context& context) noexcept
{
    // The outport buffers hold MAX_FRAMES samples, so a longer block is cut to that length.
    const std::uint32_t frames = std::min(context.blockFrames, MAX_FRAMES);
    // Taken once per block, so the outputs that use the delay work with the same value throughout.
    const std::int64_t delay = clampedDelay(context, mAbsoluteDelay, frames);

    mRealTime->beginBlock();
    mPlaying->beginBlock();
    mTicks->getBuffer()->clear();
    // The writers below store one value per sample, which needs a stride of 1. It is set even for
    // outputs that are not connected.
    for (const Output output : {BEAT_POSITION, BEAT_INCREMENT, PLAY_TIME, TEMPO, SHUFFLED_BEAT_POSITION,
                                CONTINUOUS_BEAT_TIME, BAR_LENGTH}) {
        audioOutport(output)->getBuffer()->setStride(1);
    }
    boolEvents(*mRealTime).add({0, static_cast<std::uint8_t>(context.realtime ? 1 : 0)});

    // writePlaying and writeIncrements both read mFlags, so either connection has to trigger the
    // copy; otherwise they would see the flags of an earlier block. Without a flag ring the copy
    // is zeros, which reads as not playing.
    if (isConnected(PLAYING) || isConnected(BEAT_INCREMENT)) {
        std::uint8_t* flags = mFlags.data();
        forDelayedRuns(context.mTransportFlagsHistory, delay, frames,
                       [flags](const std::uint8_t* source, std::uint32_t first, std::uint32_t count) {
                           std::copy_n(source, count, flags + first);
                       });
    }
    if (isConnected(PLAYING)) {
        writePlaying(frames);
    }
    if (isConnected(PRE_ROLL)) {
        writePreRoll(context, delay, frames);
    }
    if (isConnected(TICKS)) {
        writeTicks(context);
    }

    Sample* positions = samplesOf<Sample>(*audioOutport(BEAT_POSITION));
    // The shuffled output is computed from these samples, so they are also needed when
    // BEAT_POSITION itself is not connected.
    if (isConnected(BEAT_POSITION) || isConnected(SHUFFLED_BEAT_POSITION)) {
        forDelayedRuns(context.mBeatTimeHistory, delay, frames,
                       [positions](const std::int64_t* source, std::uint32_t first, std::uint32_t count) {
                           for (std::uint32_t k = 0; k < count; ++k) {
                               positions[first + k] = static_cast<Sample>(static_cast<double>(source[k]) * TO_BEATS);
                           }
                       });
    }
    if (isConnected(CONTINUOUS_BEAT_TIME)) {
        Sample* continuous = samplesOf<Sample>(*audioOutport(CONTINUOUS_BEAT_TIME));
        forDelayedRuns(context.mContinuousBeatTimeHistory, delay, frames,
                       [continuous](const std::int64_t* source, std::uint32_t first, std::uint32_t count) {
                           for (std::uint32_t k = 0; k < count; ++k) {
                               continuous[first + k] = static_cast<Sample>(static_cast<double>(source[k]) * TO_BEATS);
                           }
                       });
    }
    if (isConnected(TEMPO)) {
        float* tempi = samplesOf<float>(*mTempo);
        forDelayedRuns(context.mTempoHistory, delay, frames,
                       [tempi](const double* source, std::uint32_t first, std::uint32_t count) {
                           for (std::uint32_t k = 0; k < count; ++k) {
                               tempi[first + k] = static_cast<float>(source[k]);
                           }
                       });
    }
    if (isConnected(SHUFFLED_BEAT_POSITION)) {
        Sample* shuffled = samplesOf<Sample>(*audioOutport(SHUFFLED_BEAT_POSITION));
        const double rate = context.mGrooveShuffleRate;
        const double amount = context.mGrooveShuffleAmount;
        constexpr double TWO_PI = 2.0 * std::numbers::pi;
        if (rate == 0.0 || amount == 0.0) {
            std::copy_n(positions, frames, shuffled);
        } else {
            for (std::uint32_t i = 0; i < frames; ++i) {
                const double beat = static_cast<double>(positions[i]);
                // A raised cosine over the fraction of the beat, at most an eighth of a beat for
                // an amount of 1. With rate 1 and amount 1, beat 2.5 gives a shift of 0.125 and so
                // 2.375, while beat 2.0 does not move.
                const double shift =
                    (0.5 - 0.5 * std::cos(TWO_PI * (beat - std::floor(beat)) * rate)) * amount * 0.125;
                // Where nothing shifts, the position stays as it is rather than cut to 32.32.
                if (shift == 0.0) {
                    shuffled[i] = positions[i];
                    continue;
                }
                std::int64_t fixed = 0;
                // A position near the end of the int64 range could wrap to the other end. A
                // positive shift can only overflow downwards and a negative one upwards, so the
                // sign picks the limit.
                if (__builtin_sub_overflow(toFixed(beat), toFixed(shift), &fixed)) {
                    fixed = shift > 0.0 ? INT64_MIN : INT64_MAX;
                }
                shuffled[i] = static_cast<Sample>(static_cast<double>(fixed) * TO_BEATS);
            }
        }
    }
    // Relies on the flags copied above under the same connection test.
    if (isConnected(BEAT_INCREMENT) && frames > 0) {
        writeIncrements(context, delay, frames);
    }
    if (isConnected(BAR_LENGTH)) {
        Sample* bars = samplesOf<Sample>(*audioOutport(BAR_LENGTH));
        const engine::TimeSignature* signatures = context.timeSignatures;
        // Without signatures a bar counts as 4 beats, the length of 4/4.
        if (signatures == nullptr) {
            std::fill_n(bars, frames, static_cast<Sample>(4));
        } else {
            std::uint32_t word = 0;
            Sample bar = 0;
            for (std::uint32_t i = 0; i < frames; ++i) {
                // The length is worked out again only where the word changes. The test for i == 0
                // is needed because a first word of 0 would equal the initial value and leave the
                // bar at 0.
                if (i == 0 || signatures[i].value != word) {
                    word = signatures[i].value;
                    bar = static_cast<Sample>(static_cast<double>(barLengthOf(word)) * TO_BEATS);
                }
                bars[i] = bar;
            }
        }
    }
    if (isConnected(PLAY_TIME) && frames > 0) {
        Sample* times = samplesOf<Sample>(*audioOutport(PLAY_TIME));
        const double step = context.inverseSampleRate;
        // The delay moves the whole ramp back. At 48000 Hz, a context time of 2.0 s and a delay of
        // 480 samples start the block at 1.99 s.
        const double start = context.mTimeInSeconds - static_cast<double>(delay) * step;
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Computed from the index rather than by adding up steps, so rounding errors do not
            // build up over the block. The conversion to Sample comes last.
            times[i] = static_cast<Sample>(start + static_cast<double>(i) * step);
        }
    }
}

// Writes the state at the block's first sample, then at most one change within the block. process
// has to call beginBlock on the port and fill mFlags before this runs.
void TransportComponentNode::writePlaying(std::uint32_t frames) noexcept
{
    // With no frames mFlags[0] would belong to an earlier block, so the port is left as beginBlock
    // made it.
    if (frames == 0) {
        return;
    }
    engine::EventBuffer<engine::BoolEvent>& events = boolEvents(*mPlaying);
    const auto playing = static_cast<std::uint8_t>(mFlags[0] & PLAYING_FLAG);
    // A lone value carried over from the previous block is overwritten in place, so the state at
    // the start takes one event rather than two.
    if (events.getCount() == 1 && events.getTime(0) == engine::CARRIED_VALUE_TIME) {
        events[0].value = playing;
    } else {
        events.add({0, playing});
    }
    // A start wins over a stop in the same block.
    const std::uint8_t* flags = mFlags.data();
    const std::uint8_t* started = std::find_if(flags, flags + frames, [](std::uint8_t f) { return (f & STARTED_FLAG) != 0; });
    if (started != flags + frames) {
        // Event times count 1/256 of a sample: a start at sample 10 gets time 2560. Returning here
        // is what makes the stop search lose.
        events.add({static_cast<std::int32_t>((started - flags) * 256), 1});
        return;
    }
    const std::uint8_t* stopped = std::find_if(flags, flags + frames, [](std::uint8_t f) { return (f & STOPPED_FLAG) != 0; });
    if (stopped != flags + frames) {
        events.add({static_cast<std::int32_t>((stopped - flags) * 256), 0});
    }
}

void TransportComponentNode::writePreRoll(const engine::Context& context, std::int64_t delay,
                                          std::uint32_t frames) noexcept
{
    // Called here and not in process, so the port's carried value moves on only in blocks where
    // the output is connected.
    mPreRoll->beginBlock();
    engine::EventBuffer<engine::BoolEvent>& events = boolEvents(*mPreRoll);
    const bool pending = context.mIsInPreRoll;
    // With no earlier value to compare against, the current state is written as it is, and the
    // search for an end inside the block is left to later blocks.
    if (events.getCount() == 0) {
        events.add({0, static_cast<std::uint8_t>(pending ? 1 : 0)});
        return;
    }
    // Where the delayed view reaches the end of the last pre-roll: after the block's first sample it still runs.
    const std::int64_t end = delay + std::int64_t{context.mPreRollEndSample};
    const bool running = end > 0 || pending;
    // An event at time 0 is added only if the state differs from the value already held, so an
    // unchanged state adds nothing.
    if ((events[0].value != 0) != running) {
        events.add({0, static_cast<std::uint8_t>(running ? 1 : 0)});
    }
    // With an end sample of 100, a delay of 50 and 256 frames, the end is 150 and the event gets
    // time 38400. An end at or past the block's length is left to a later block, and a pre-roll
    // still pending suppresses the event.
    if (end > 0 && end < std::int64_t{frames} && !pending) {
        events.add({static_cast<std::int32_t>(end * 256), 0});
    }
}

void TransportComponentNode::writeTicks(const engine::Context& context) noexcept
{
    if (context.ticks == nullptr) {
        return;
    }
    engine::EventBuffer<engine::FloatEvent>& events = *mTicks->getEvents<engine::FloatEvent>();
    // Ticks beyond the buffer's capacity are dropped, so add does not run past it; a negative
    // count gives no ticks.
    const std::int32_t count = std::clamp<std::int32_t>(context.tickCount, 0, events.getCapacity());
    for (std::int32_t k = 0; k < count; ++k) {
        const engine::TransportTick& tick = context.ticks[k];
        // The first whole sample at or after the tick, in 24.8 sample units.
        const std::int64_t sample = (tick.sampleOffset >> 32) + ((tick.sampleOffset & 0xFFFFFFFF) != 0 ? 1 : 0);
        // Limiting the sample before the multiplication keeps a far offset from overflowing the
        // 32-bit time, and moves a negative one to the block's start.
        const auto time = static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, 0, MAX_FRAMES) * 256);
        events.add({time, static_cast<float>(static_cast<double>(tick.beatTime.getRaw()) * TO_BEATS)});
    }
}

void TransportComponentNode::writeIncrements(const engine::Context& context, std::int64_t delay,
                                             std::uint32_t frames) noexcept
{
    float* increments = samplesOf<float>(*mIncrement);
    const std::uint8_t* flags = mFlags.data();
    // Samples where the transport does not play carry the context's increment at tempo instead of
    // a value from the ring.
    const auto stopped = static_cast<float>(static_cast<double>(context.mBeatIncrementAtTempo) * TO_BEATS);
    // Without a ring the increment is derived from the block's first tempo value: 120 beats per
    // minute at 48000 Hz is 2 / 48000, about 0.0000417 beats a sample. The sample rate test avoids
    // a division by zero.
    if (context.mBeatIncrementHistory == nullptr) {
        const double tempo = context.tempo != nullptr ? context.tempo[0] : 0.0;
        const auto playing = static_cast<float>(context.playing && context.sampleRate > 0.0
                                                    ? tempo / 60.0 / context.sampleRate
                                                    : 0.0);
        for (std::uint32_t i = 0; i < frames; ++i) {
            increments[i] = (flags[i] & PLAYING_FLAG) != 0 ? playing : stopped;
        }
        return;
    }
    // The flags were copied with the same delay and frames, so flags[first + k] and source[k]
    // describe the same moment, even when the two rings differ in size and wrap at different
    // samples.
    forDelayedRuns(context.mBeatIncrementHistory, delay, frames,
                   [increments, flags, stopped](const std::int64_t* source, std::uint32_t first, std::uint32_t count) {
                       for (std::uint32_t k = 0; k < count; ++k) {
                           const auto increment = static_cast<float>(static_cast<double>(source[k]) * TO_BEATS);
                           increments[first + k] = (flags[first + k] & PLAYING_FLAG) != 0 ? increment : stopped;
                       }
                   });
}

} // namespace kst::common_atoms
