#include "engine/transport/AbletonLinkComponentNode.h"

#include "engine/transport/AbletonLinkComponent.h"
#include "engine/transport/LinkSession.h"

#include "engine/model/core/EngineObject.h"
#include "engine/node/NodeManager.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

namespace kst::core {

namespace {

constexpr double ONE_BEAT = 4294967296.0;
/// The largest beat a 32.32 word holds, with room for a block's steps beyond it.
constexpr double MAX_BEATS = 2147483000.0;
/// An offset beyond a minute is no latency compensation.
constexpr double MAX_OFFSET_MS = 60000.0;
/// Phase errors within this many beats leave the block at the session tempo; at DRIFT_DEAD_BAND + 0.1 the block
/// takes the session's position whole.
constexpr double DRIFT_DEAD_BAND = 0.01;
constexpr double DRIFT_SMOOTHING = 0.01;

/// Beats (a session's double) as 32.32, rounded to the nearest step: the start placed at a block's output time
/// is beat 0, not a hair below it; held within what the word holds.
[[gnu::always_inline]] inline std::int64_t toBeatTime(double beats) noexcept
{
    const double held = std::isnan(beats) ? 0.0 : std::clamp(beats, -MAX_BEATS, MAX_BEATS);
    // As llround, without the library call: the held value fits 64 bits, its whole part converts exactly and the
    // fraction left is exact; halves round away from zero.
    const double scaled = held * ONE_BEAT;
    const auto whole = static_cast<std::int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    return whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0);
}

bool isUsableOffset(double milliseconds) noexcept
{
    return std::isfinite(milliseconds) && std::abs(milliseconds) <= MAX_OFFSET_MS;
}

/// value / frames, truncated as the division truncates: by a shift for the usual power-of-two blocks, as a 64-bit
/// division would lengthen the step's chain of dependent arithmetic by dozens of cycles.
std::int64_t dividedByFrames(std::int64_t value, std::uint32_t frames) noexcept
{
    if ((frames & (frames - 1)) == 0) {
        // Towards zero: a negative value is raised by frames - 1 before the shift, which rounds down.
        const std::int64_t bias = value < 0 ? static_cast<std::int64_t>(frames - 1) : 0;
        return (value + bias) >> std::countr_zero(frames);
    }
    return value / static_cast<std::int64_t>(frames);
}

std::chrono::microseconds micros(std::int64_t value) noexcept
{
    return std::chrono::microseconds(value);
}

/// beats[i] := start + i × increment for i below frames: eight running sums side by side, so that each step is
/// two independent vector adds and stores. The sums run in unsigned arithmetic: they step up to seven increments
/// past the last value stored, which for the widest spans leaves int64, while every value stored is one.
void fillBeatsPortable(std::int64_t* beats, std::int64_t start, std::int64_t increment, std::uint32_t frames) noexcept
{
    constexpr std::size_t LANES = 8;
    const auto step = static_cast<std::uint64_t>(increment);
    std::uint64_t sums[LANES];
    sums[0] = static_cast<std::uint64_t>(start);
    for (std::size_t lane = 1; lane < LANES; ++lane) {
        sums[lane] = sums[lane - 1] + step;
    }
    const std::uint64_t stride = LANES * step;
    // Indices as wide as pointers: 32-bit ones might wrap between neighbours, which keeps the stores apart.
    std::size_t i = 0;
    for (; i + LANES <= frames; i += LANES) {
        for (std::size_t lane = 0; lane < LANES; ++lane) {
            beats[i + lane] = static_cast<std::int64_t>(sums[lane]);
            sums[lane] += stride;
        }
    }
    for (std::uint64_t beat = sums[0]; i < frames; ++i, beat += step) {
        beats[i] = static_cast<std::int64_t>(beat);
    }
}

/// fillBeatsPortable with 256-bit registers, where the engine runs its AVX2 kernels: sixteen running sums in four
/// registers, built in registers (a vector loaded from sums just stored would wait for the stores).
[[gnu::target("avx2")]] void fillBeatsWide(std::int64_t* beats, std::int64_t start, std::int64_t increment,
                                           std::uint32_t frames) noexcept
{
    const auto first = static_cast<std::uint64_t>(start);
    const auto step = static_cast<std::uint64_t>(increment);
    const auto lane = [](std::uint64_t value) { return static_cast<long long>(value); };
    __m256i sums0 = _mm256_set_epi64x(lane(first + 3 * step), lane(first + 2 * step), lane(first + step), lane(first));
    const __m256i quarter = _mm256_set1_epi64x(lane(4 * step));
    __m256i sums1 = _mm256_add_epi64(sums0, quarter);
    __m256i sums2 = _mm256_add_epi64(sums1, quarter);
    __m256i sums3 = _mm256_add_epi64(sums2, quarter);
    const __m256i stride = _mm256_set1_epi64x(lane(16 * step));
    std::size_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(beats + i), sums0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(beats + i + 4), sums1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(beats + i + 8), sums2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(beats + i + 12), sums3);
        sums0 = _mm256_add_epi64(sums0, stride);
        sums1 = _mm256_add_epi64(sums1, stride);
        sums2 = _mm256_add_epi64(sums2, stride);
        sums3 = _mm256_add_epi64(sums3, stride);
    }
    for (std::uint64_t beat = first + i * step; i < frames; ++i, beat += step) {
        beats[i] = static_cast<std::int64_t>(beat);
    }
}

} // namespace

AbletonLinkComponentNode::AbletonLinkComponentNode(EngineObjectInterface* object)
    : ComponentNode(object), mWideFill(engine::activeKernelPath() == engine::KernelPath::AVX2)
{
    resetTables();
    auto* component = object != nullptr ? dynamic_cast<AbletonLinkComponent*>(&object->getModelObject()) : nullptr;
    if (component == nullptr) {
        return;
    }
    mLinkHolder = component->getSession();
    mUseStartStopSync = component->getUseStarStopSync();
    if (isUsableOffset(component->getOffsetMs())) {
        mOffsetMs = component->getOffsetMs();
    }
    mTempoNode = EngineObject::nodeOf(component->getTempo());
    if (mTempoNode != nullptr) {
        hold(mTempoNode);
        mTempoNode->refreshProcessFunc();
    }
}

AbletonLinkComponentNode::~AbletonLinkComponentNode()
{
    deleteHeldNode(mTempoNode);
}

void AbletonLinkComponentNode::initialize()
{
    ComponentNode::initialize();
    if (mTempoNode != nullptr) {
        mTempoNode->initialize();
    }
}

void AbletonLinkComponentNode::resetTables() noexcept
{
    mLinkBeats.fill(NO_BEAT);
    mLinkTempoPerSample.fill(mLinkTempo);
    mTempoFrames = MAX_BLOCK_FRAMES;
    mBlockFrames = 0;
}

bool AbletonLinkComponentNode::isSessionEnabled() const noexcept
{
    return mLinkHolder != nullptr && mLinkHolder->isEnabled();
}

void AbletonLinkComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    const bool hasValue = arguments != nullptr && arguments->getCount() > 0;
    switch (messageId) {
    case AbletonLinkComponent::SET_TEMPO_MESSAGE:
        if (hasValue && std::isfinite(arguments->getDouble(0))) {
            mRequestedTempo = arguments->getDouble(0);
            mTempoChangeRequested = true;
        }
        break;
    case AbletonLinkComponent::START_MESSAGE:
        mStartState = START_REQUESTED;
        break;
    case AbletonLinkComponent::FOLLOW_SESSION_MESSAGE:
        mPeerCount = 0;
        mStartState = START_IDLE;
        resetTables();
        if (arguments != nullptr && arguments->getCount() > 1) {
            mLinkHolder = static_cast<LinkSession*>(arguments->getEngineObject(1));
        }
        break;
    case AbletonLinkComponent::LEAVE_SESSION_MESSAGE:
        mLinkHolder = nullptr;
        // Whatever the session played is no longer known: the next session's state is news again.
        mLastIsPlaying = false;
        mPeerStartPending = false;
        mPeerCount = 0;
        mStartState = START_IDLE;
        resetTables();
        break;
    case AbletonLinkComponent::START_STOP_SYNC_MESSAGE:
        if (hasValue) {
            mUseStartStopSync = arguments->getBool(0);
            if (mLinkHolder != nullptr) {
                mLinkHolder->enableStartStopSync(mUseStartStopSync);
            }
        }
        break;
    case AbletonLinkComponent::OFFSET_MESSAGE:
        if (hasValue && isUsableOffset(arguments->getDouble(0))) {
            mOffsetMs = arguments->getDouble(0);
        }
        break;
    default:
        ComponentNode::handleMessage(messageId, arguments);
        break;
    }
}

double AbletonLinkComponentNode::driftWeight(double phaseError) noexcept
{
    const double excess = std::max(std::abs(phaseError) - DRIFT_DEAD_BAND, 0.0);
    return std::min(100.0 * excess * excess, 1.0);
}

void AbletonLinkComponentNode::step(const engine::Context& context, std::int64_t outputTimeMicros,
                                    double quantum) noexcept
{
    mOutputTime = outputTimeMicros;
    const std::uint32_t frames = std::min(context.blockFrames, MAX_BLOCK_FRAMES);
    const double rate = context.sampleRate;
    // A block of no frames has no last sample to read and nothing to divide by.
    if (!isSessionEnabled() || frames == 0 || !(rate >= 1.0 && rate <= 1.0e7)) {
        return;
    }
    LinkSession& session = *mLinkHolder;
    const auto now = micros(outputTimeMicros);
    auto state = session.captureAudioSessionState();
    bool changed = false;
    if (mTempoChangeRequested) {
        state.setTempo(mRequestedTempo, now);
        mTempoChangeRequested = false;
        changed = true;
    }

    bool playing = state.isPlaying();
    if (mStartState == START_IDLE) {
        if (mUseStartStopSync && mLastIsPlaying && !mPeerStartPending) {
            playing = false;
        }
    } else if (mStartState == START_REQUESTED) {
        mStartState = START_WAITING;
        mPeerStartPending = false;
        if (mUseStartStopSync) {
            playing = true;
        }
        state.requestBeatAtTime(0.0, now, quantum);
        changed = true;
    }
    if (playing != state.isPlaying()) {
        state.setIsPlaying(playing, now);
        changed = true;
    }
    if (changed) {
        session.commitAudioSessionState(state);
    }

    if (mStartState == START_REACHED && mBlockFrames != 0) {
        mBlockStartBeat = mLinkBeats[mBlockFrames];
    } else {
        mBlockStartBeat = toBeatTime(state.beatAtTime(now, quantum));
        mPhaseError = 0.0;
    }
    const bool rateChanged = rate != mRate;
    if (rateChanged) {
        // Divisions once per rate: they would start the step's long chain of dependent arithmetic.
        mRate = rate;
        mNanosPerFrame = static_cast<std::int64_t>(1.0e9 / rate);
        mSecondsPerFrame = 1.0 / rate;
    }
    const std::int64_t nanosPerFrame = mNanosPerFrame;
    const auto offset = static_cast<std::int64_t>(mOffsetMs * 1000.0);
    const std::int64_t endTime = outputTimeMicros + (std::int64_t{frames} * nanosPerFrame) / 1000 + offset;
    const std::int64_t targetEndBeat = toBeatTime(state.beatAtTime(micros(endTime), quantum));

    // Most blocks step as the last one did: the table is filled with the last step first, which needs nothing the
    // session's beat and the drift below compute, so that the processor fills it while they are computed; it is
    // filled again only when the step comes out otherwise.
    fillBeatTable(frames, mIncrement);

    const double start = static_cast<double>(mBlockStartBeat) / ONE_BEAT;
    const double target = static_cast<double>(targetEndBeat) / ONE_BEAT;
    const double expected = start + frames * mSecondsPerFrame * state.tempo() / 60.0;
    mPhaseError = (1.0 - DRIFT_SMOOTHING) * mPhaseError + DRIFT_SMOOTHING * (target - expected);
    const double weight = driftWeight(mPhaseError);
    // The song position never runs backwards inside a block (the lookups of its table search it as sorted): a
    // session beat behind the block's start, an offset moved back say, holds the position until it catches up.
    const std::int64_t end = std::max(toBeatTime(weight * target + (1.0 - weight) * expected), mBlockStartBeat);

    // In 128 bits only where the span overflows 64: the library's 128-bit division costs as much as the rest.
    std::int64_t span = 0;
    const auto increment =
        __builtin_sub_overflow(end, mBlockStartBeat, &span)
            ? static_cast<std::int64_t>((static_cast<__int128>(end) - mBlockStartBeat) / static_cast<std::int64_t>(frames))
            : dividedByFrames(span, frames);
    // The block's tempo follows from its step and the rate alone: it changes only when one of them does.
    if (increment != mIncrement || rateChanged) [[unlikely]] {
        if (increment != mIncrement) {
            fillBeatTable(frames, increment);
        }
        mIncrement = increment;
        mLinkTempo = static_cast<double>(increment) / ONE_BEAT * 60.0 * rate;
    }
    // The tempo table changes only with the tempo or to more frames than it holds the tempo for.
    if (mLinkTempoPerSample[0] != mLinkTempo || mTempoFrames < frames) {
        std::fill_n(mLinkTempoPerSample.begin(), frames, mLinkTempo);
        mTempoFrames = frames;
    }
    mLinkBeats[frames] = end;
    mBlockFrames = frames;

    if (mStartState == START_WAITING && mLinkBeats[frames - 1] >= 0) {
        mStartState = START_REACHED;
        mStartSample = static_cast<std::int32_t>(frames - 1);
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (mLinkBeats[i] >= 0) {
                mStartSample = static_cast<std::int32_t>(i);
                break;
            }
        }
    }

    const auto peers = static_cast<std::int64_t>(session.numPeers());
    if (peers != mPeerCount) {
        mPeerCount = peers;
        tellPeerCount();
    }

    if (mUseStartStopSync && playing != mLastIsPlaying) {
        if (playing && mStartState == START_IDLE) {
            mPeerStartPending = true;
            tellObject(AbletonLinkComponent::SESSION_STARTED_MESSAGE);
        } else if (!playing) {
            mPeerStartPending = false;
            tellObject(AbletonLinkComponent::SESSION_STOPPED_MESSAGE);
        }
        mLastIsPlaying = playing;
    }
}

void AbletonLinkComponentNode::fillBeatTable(std::uint32_t frames, std::int64_t increment) noexcept
{
    if (mWideFill) {
        fillBeatsWide(mLinkBeats.data(), mBlockStartBeat, increment, frames);
    } else {
        fillBeatsPortable(mLinkBeats.data(), mBlockStartBeat, increment, frames);
    }
}

void AbletonLinkComponentNode::tellObject(std::uint32_t messageId) const noexcept
{
    if (getObject() != nullptr) {
        NodeManager::sendMessageToComponent(getObject(), messageId, nullptr);
    }
}

void AbletonLinkComponentNode::tellPeerCount() const noexcept
{
    if (getObject() == nullptr) {
        return;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;
    }
    arguments->addInt32(static_cast<std::int32_t>(std::min<std::int64_t>(mPeerCount, INT32_MAX)));
    NodeManager::sendMessageToComponent(getObject(), AbletonLinkComponent::PEER_COUNT_MESSAGE, arguments);
}

} // namespace kst::core
