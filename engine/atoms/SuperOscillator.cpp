/*
 * Renders detuned unison voices as ramps joined by band-limited steps. The processBlock method
 * cuts a call at the ring's end, and renderChunk then runs placeStep for each voice until its next
 * step lies past the chunk. After that integrate turns ring contents into frames, so steps must be
 * placed before the frames they fall in are read. Phases count cycles of the base pitch from the
 * start of the chunk and are moved back by its length afterwards. The control buffers must be set
 * before rendering, and a changed voice count needs updateVoiceLayout or init before its gain and
 * panning fit.
 */
#include "engine/atoms/SuperOscillator.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kst::common_atoms {

namespace {

using engine::SharedConstants;

constexpr std::int32_t TABLE_CENTRE = SharedConstants::PITCH_RATIOS / 2;
// Works as a modulo only while the table length is a power of two.
constexpr std::int32_t TABLE_MASK = SharedConstants::PITCH_RATIOS - 1;
/// Note 0 (8.175798915 Hz) in Hz, and its reciprocal in single precision.
constexpr double NOTE_ZERO_HZ = 8.175798915;
constexpr float INVERSE_NOTE_ZERO_HZ = 0.12231219559907913f;
/// The pitch plus sync offset that the steps' rate stays below.
constexpr float MAX_SLAVE_PITCH = 135.0f;
// Positions reach 64 at most, so the scaled value stays within 2^26 and fits an int32.
constexpr float POSITION_SCALE = 1048576.0f;   // 2^20: 20 fraction bits
constexpr std::int32_t TAPS = SharedConstants::OSCILLATOR_SINC_TAPS;
// A row holds 12 tap values followed by 12 increments, which addStepTaps scales by the fraction
// and adds.
constexpr std::int32_t ROW_FLOATS = SharedConstants::OSCILLATOR_SINC_ROW_FLOATS;
/// The DC step of a placed step goes to the centre of its 12 taps.
constexpr std::int32_t DC_TAP = 6;
// Both widths stay clear of 0 and 1 so that none of the four states gets zero length; a voice's
// phase then moves on with each step.
constexpr float MIN_WIDTH = 0.001f;
constexpr float MAX_WIDTH = 0.999f;

// Linear interpolation between neighbouring entries. For x = -12.5 and a centre of 256, y is
// 243.5, so the result is the mean of entries 243 and 244.
float interpolate(const float* table, float x) noexcept
{
    float y = x + static_cast<float>(TABLE_CENTRE);
    // Converting NaN or a float beyond the int32 range to an integer is undefined; such a y reads a table edge.
    constexpr float LIMIT = 1.0e9f;
    // Negated so that NaN, for which the comparison is false, takes this branch too.
    if (!(y > -LIMIT)) {
        y = -LIMIT;
    } else if (y > LIMIT) {
        y = LIMIT;
    }
    const auto e = static_cast<std::int32_t>(y);
    const float a = y - static_cast<float>(e);
    // Keeps i + 1 on the last entry at most; without it a y at the top would blend the last entry
    // with the first through the mask.
    const std::int32_t i = std::min(e, SharedConstants::PITCH_RATIOS - 2);
    return (1.0f - a) * table[i & TABLE_MASK] + a * table[(i + 1) & TABLE_MASK];
}

/// low ≤ result ≤ high; NaN gives low.
float clampControl(float value, float low, float high) noexcept
{
    // The argument order matters: std::max returns its first argument when the comparison is
    // false, so NaN turns into low here, while swapped arguments would let it through.
    return std::min(high, std::max(low, value));
}

/// The running DC-step sum and the two leaky integrators, carried from frame to frame.
struct Integrators {
    // Sum of the voices' ramp slopes, per cycle of the base pitch; cyclesPerSample and gain scale
    // it to a slope per frame.
    float dc;
    float left;
    float right;
};

/// What the integrators read over one rendering call: the three rings from the call's first position (each
/// position cleared once read) and the constants of the call.
struct IntegratorInputs {
    float* left;
    float* right;
    float* dcSteps;
    /// leak^1 to leak^8.
    const float* leakPowers;
    float cyclesPerSample;
    float gain;
};

/// [0, v0, v1, v2] and [0, 0, v0, v1].
[[gnu::always_inline]] inline __m128 shiftUpOne(__m128 v) noexcept
{
    return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4));
}

[[gnu::always_inline]] inline __m128 shiftUpTwo(__m128 v) noexcept
{
    return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8));
}

// Spreads the newest of four frames over all lanes, to carry it into the four that follow.
[[gnu::always_inline]] inline __m128 lastLane(__m128 v) noexcept
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
}

/// Running sums of four values: [v0, v0 + v1, v0 + v1 + v2, (v0 + v1) + (v2 + v3)].
[[gnu::always_inline]] inline __m128 runningSum(__m128 v) noexcept
{
    // The first addition gives [v0, v0 + v1, v1 + v2, v2 + v3]; adding that to itself two lanes up
    // completes the sums.
    v = _mm_add_ps(v, shiftUpOne(v));
    return _mm_add_ps(v, shiftUpTwo(v));
}

/// The integrator's response within four frames from a state of 0: z_k = x_k + leak z_(k-1).
[[gnu::always_inline]] inline __m128 leakyRunningSum(__m128 x, __m128 leak, __m128 leakSquared) noexcept
{
    // Lane 3 holds x3 + leak x2 after this line; the next adds leak^2 (x1 + leak x0), which
    // completes the recurrence without a serial chain.
    x = _mm_add_ps(x, _mm_mul_ps(leak, shiftUpOne(x)));
    return _mm_add_ps(x, _mm_mul_ps(leakSquared, shiftUpTwo(x)));
}

/// Eight frames of one channel: x less the slope, integrated from the state before them. That state enters once,
/// through the powers of the leak, so the integrator's dependency from frame to frame is one multiply and one
/// add per eight frames.
struct EightFrames {
    __m128 low;
    __m128 high;
};

// Both halves are first integrated from 0. The high half then takes the low half's last frame
// times leak^1 to leak^4, and the earlier state enters with leak^1 to leak^8. The carry uses low
// before the state is added, otherwise the state would count twice in the high half.
[[gnu::always_inline]] inline EightFrames integrateEight(const float* ring, EightFrames slope, __m128 leak,
                                                         __m128 leakSquared, __m128 powersLow, __m128 powersHigh,
                                                         float state) noexcept
{
    const __m128 low = leakyRunningSum(_mm_sub_ps(_mm_loadu_ps(ring), slope.low), leak, leakSquared);
    const __m128 high = _mm_add_ps(leakyRunningSum(_mm_sub_ps(_mm_loadu_ps(ring + 4), slope.high), leak, leakSquared),
                                   _mm_mul_ps(powersLow, lastLane(low)));
    const __m128 before = _mm_set1_ps(state);
    return {_mm_add_ps(low, _mm_mul_ps(powersLow, before)), _mm_add_ps(high, _mm_mul_ps(powersHigh, before))};
}

/// The output of frames: the DC-step sum takes the ramp's slope off each ring's steps, the leaky integrators
/// turn them into the wave; each ring position is cleared once read. Eight frames at a time from the first,
/// regrouped so that each frame depends on the frames before it alone: the results differ from the
/// frame-by-frame order in the last bits only, and a call cut short (by a reset) renders its frames exactly as
/// the whole call would have. The rings' overhang lets the last eight read past the frames.
template <bool ALIKE>
[[gnu::always_inline]] inline void integrateChannels(Integrators& state, const IntegratorInputs& in, float* out,
                                                     std::uint32_t channels, std::uint32_t frames) noexcept
{
    const __m128 leak = _mm_set1_ps(in.leakPowers[0]);
    const __m128 leakSquared = _mm_set1_ps(in.leakPowers[1]);
    const __m128 powersLow = _mm_loadu_ps(in.leakPowers);
    const __m128 powersHigh = _mm_loadu_ps(in.leakPowers + 4);
    const __m128 cyclesPerSample = _mm_set1_ps(in.cyclesPerSample);
    const __m128 gain = _mm_set1_ps(in.gain);
    // The last group starts at ring position 63 at the latest and so reads up to position 70,
    // inside the 76 floats of a ring.
    for (std::uint32_t j = 0; j < frames; j += 8) {
        const __m128 stepsLow = runningSum(_mm_loadu_ps(in.dcSteps + j));
        // The second four frames continue from the total of the first four.
        const __m128 stepsHigh = _mm_add_ps(runningSum(_mm_loadu_ps(in.dcSteps + j + 4)), lastLane(stepsLow));
        const __m128 dc = _mm_set1_ps(state.dc);
        const EightFrames sums{_mm_add_ps(dc, stepsLow), _mm_add_ps(dc, stepsHigh)};
        // The slope is subtracted from both channels alike, without panning, because the pan gains
        // of a layout average 1 on each side.
        const EightFrames slope{_mm_mul_ps(_mm_mul_ps(sums.low, cyclesPerSample), gain),
                                _mm_mul_ps(_mm_mul_ps(sums.high, cyclesPerSample), gain)};
        const EightFrames left =
            integrateEight(in.left + j, slope, leak, leakSquared, powersLow, powersHigh, state.left);
        // With one voice the right channel is a copy, which saves the second integration.
        const EightFrames right =
            ALIKE ? left : integrateEight(in.right + j, slope, leak, leakSquared, powersLow, powersHigh, state.right);
        float* frame = out + std::size_t{channels} * j;
        if (j + 8 <= frames) {
            const __m128 zero = _mm_setzero_ps();
            // Clearing is safe only after all three rings have been loaded for this group. The
            // right ring is cleared even when its contents were not used, because placeStep adds
            // to it regardless.
            _mm_storeu_ps(in.left + j, zero);
            _mm_storeu_ps(in.left + j + 4, zero);
            _mm_storeu_ps(in.right + j, zero);
            _mm_storeu_ps(in.right + j + 4, zero);
            _mm_storeu_ps(in.dcSteps + j, zero);
            _mm_storeu_ps(in.dcSteps + j + 4, zero);
            state = {_mm_cvtss_f32(lastLane(sums.high)), _mm_cvtss_f32(lastLane(left.high)),
                     _mm_cvtss_f32(lastLane(right.high))};
            if (channels == 2) {
                // Interleaves to L0 R0 L1 R1; the high unpack gives L2 R2 L3 R3.
                _mm_storeu_ps(frame, _mm_unpacklo_ps(left.low, right.low));
                _mm_storeu_ps(frame + 4, _mm_unpackhi_ps(left.low, right.low));
                _mm_storeu_ps(frame + 8, _mm_unpacklo_ps(left.high, right.high));
                _mm_storeu_ps(frame + 12, _mm_unpackhi_ps(left.high, right.high));
                continue;
            }
            if (channels == 1) {
                _mm_storeu_ps(frame, left.low);
                _mm_storeu_ps(frame + 4, left.high);
                continue;
            }
        }
        // Reached by a last group of fewer than eight frames, or by more than two channels; the
        // frames go out one at a time.
        alignas(16) float lefts[8];
        alignas(16) float rights[8];
        alignas(16) float dcs[8];
        _mm_store_ps(lefts, left.low);
        _mm_store_ps(lefts + 4, left.high);
        _mm_store_ps(rights, right.low);
        _mm_store_ps(rights + 4, right.high);
        _mm_store_ps(dcs, sums.low);
        _mm_store_ps(dcs + 4, sums.high);
        const std::uint32_t count = std::min(frames - j, 8u);
        for (std::uint32_t k = 0; k < count; ++k) {
            // Only positions that were output are cleared. Those read beyond them belong to later
            // frames and must keep their steps.
            in.left[j + k] = 0.0f;
            in.right[j + k] = 0.0f;
            in.dcSteps[j + k] = 0.0f;
            frame[0] = lefts[k];
            if (channels >= 2) {
                frame[1] = rights[k];
                std::fill(frame + 2, frame + channels, 0.0f);
            }
            frame += channels;
        }
        // The state is that of the last frame output, not of lane 7, so the next call resumes
        // exactly there.
        state = {dcs[count - 1], lefts[count - 1], rights[count - 1]};
    }
}

/// alike: the right ring holds what the left one does and the integrators agree, so the right channel is the left.
void integrate(Integrators& state, const IntegratorInputs& in, float* out, std::uint32_t channels,
               std::uint32_t frames, bool alike) noexcept
{
    // Turns the run-time flag into a template argument, keeping the choice out of the loop.
    if (alike) {
        integrateChannels<true>(state, in, out, channels, frames);
    } else {
        integrateChannels<false>(state, in, out, channels, frames);
    }
}

} // namespace

float noteToPitch(float x) noexcept
{
    return interpolate(SharedConstants::pitchRatios(), x);
}

float noteToPitchInverse(float x) noexcept
{
    return interpolate(SharedConstants::inversePitchRatios(), x);
}

float sampleAtFrame(const engine::AudioBuffer& buffer, std::uint32_t frame) noexcept
{
    if (buffer.isConstant()) {
        return buffer.getSamples()[0];
    }
    // A capacity of 0 counts as 1, since 0 - 1 would become a huge unsigned index.
    const auto last = static_cast<std::uint32_t>(std::max(buffer.getCapacity(), 1) - 1);
    return buffer.getSamples()[std::min(frame, last) * static_cast<std::uint32_t>(buffer.getStride())];
}

// Adds rather than stores, so that steps of several voices, or close steps of one voice, overlap
// in the rings. Touches 12 floats from each pointer on.
void addStepTaps(float* left, float* right, const float* row, float fraction, float leftGain,
                 float rightGain) noexcept
{
    const __m128 f = _mm_set1_ps(fraction);
    const __m128 gl = _mm_set1_ps(leftGain);
    const __m128 gr = _mm_set1_ps(rightGain);
    for (std::int32_t k = 0; k < TAPS; k += 4) {
        const __m128 tap = _mm_add_ps(_mm_load_ps(row + k), _mm_mul_ps(f, _mm_load_ps(row + TAPS + k)));
        _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), _mm_mul_ps(gl, tap)));
        _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), _mm_mul_ps(gr, tap)));
    }
}

// Steps are added to the rings, so they have to start at zero, overhang included.
oscillator_BLIT::oscillator_BLIT() : mLeftRing(RING_FLOATS), mRightRing(RING_FLOATS), mDcRing(RING_FLOATS)
{
    std::memset(mLeftRing.data(), 0, engine::AlignedArray<float>::byteSize(RING_FLOATS));
    std::memset(mRightRing.data(), 0, engine::AlignedArray<float>::byteSize(RING_FLOATS));
    std::memset(mDcRing.data(), 0, engine::AlignedArray<float>::byteSize(RING_FLOATS));
}

osc_super::osc_super(float rate, platform::RandomState random)
    : mRandom(random), mRate(rate), mInverseRate(rate > 0.0f ? 1.0f / rate : 0.0f)
{
    // Without an engine there is no rate; such an oscillator renders nothing, as its processor has no output.
    const float keep = rate > 0.0f ? 1.0f - 40.0f / rate : 0.0f;
    // Upper bound of the leak. At 48000 frames per second keep is 0.999167 and the bound 0.998334.
    mLeakLimit = keep * keep;
    // NaN equals nothing, so the first step of each voice finds its cycle length out of date and
    // works it out.
    std::fill_n(mCycleNote, MAX_VOICES, __builtin_nanf(""));
}

void osc_super::setControls(const engine::AudioBuffer* shape, const engine::AudioBuffer* width1,
                            const engine::AudioBuffer* width2, const engine::AudioBuffer* sub,
                            const engine::AudioBuffer* sync, std::uint32_t blockFrames) noexcept
{
    mShape = shape;
    mWidth1Buffer = width1;
    mWidth2Buffer = width2;
    mSub = sub;
    mSync = sync;
    mBlockFrames = blockFrames;
    // One sync offset serves the whole block, even when the buffer varies within it.
    mSyncOffset = mSync->getSamples()[0];
    mSyncActive = isSyncActive();
}

// Spreads the voices evenly from -mDetune to +mDetune. Five voices have a bias of 0.5 and an
// offset of -1, giving factors -1, -0.5, 0, 0.5 and 1; a single voice gets 0.
float osc_super::voiceDetune(std::int32_t voice) const noexcept
{
    return (mDetuneBias * static_cast<float>(voice) + mDetuneOffset) * mDetune;
}

// The inverse ratio at -12 is 2, so with no detune a draw equal to the divisor gives a phase of
// 0.5 cycles. Detune scales this range by the voice's own cycle length.
float osc_super::randomPhase(std::int32_t voice)
{
    const std::int32_t r = mRandom.next();
    const double phase = static_cast<double>(r) / 2147483647.0 * 0.25 *
                         static_cast<double>(noteToPitchInverse(voiceDetune(voice) - 12.0f));
    // The value is dropped, but the draw moves the generator on; without it all later phases would
    // change.
    mRandom.next();
    return static_cast<float>(phase);
}

// Runs from init and reset only, so a pitch that changes during rendering leaves the leak as it
// was.
void osc_super::updateLeak()
{
    const double frequency =
        static_cast<double>(noteToPitch(mPitch)) * NOTE_ZERO_HZ * static_cast<double>(mInverseRate);
    const double exponent = 4.0 * std::min(1.0, frequency);
    // The pitch term falls below the limit above roughly 990 Hz. At 2000 Hz and 48000 frames per
    // second the exponent is 0.1667 and the leak 0.99664, under the limit of 0.99833.
    mLeak = std::min(mLeakLimit, std::pow(0.98f, static_cast<float>(exponent)));
    double power = 1.0;
    for (float& leakPower : mLeakPowers) {
        power *= static_cast<double>(mLeak);
        leakPower = static_cast<float>(power);
    }
}

void osc_super::init(float pitch)
{
    mBufferPosition = 0;
    mDc = 0.0f;
    mLeftOutput = 0.0f;
    mRightOutput = 0.0f;
    // Must come before the phases are drawn below, which need the detune spread, and before
    // mChannelsAlike is set, which this call clears.
    updateVoiceLayout();
    for (engine::AlignedArray<float>* ring : {&mLeftRing, &mRightRing, &mDcRing}) {
        std::fill_n(ring->data(), RING_FLOATS, 0.0f);
    }
    std::fill_n(mDcLevel, MAX_VOICES, 0.0f);
    std::fill_n(mLevel, MAX_VOICES, 0.0f);
    std::fill_n(mWidth1, MAX_VOICES, 0.0f);
    std::fill_n(mWidth2, MAX_VOICES, 0.0f);
    mPitch = pitch;
    updateLeak();
    // Holds because both rings and both integrator outputs were just zeroed.
    mChannelsAlike = mVoiceCount == 1;
    for (std::int32_t i = 0; i < mVoiceCount; ++i) {
        // Replaces the phases that updateVoiceLayout drew, so an init takes two phases per voice
        // from the generator.
        mPhase[i] = mSyncPhase[i] = randomPhase(i);
        mLevel[i] = 0.0f;
        mDcLevel[i] = 0.0f;
        mState[i] = 0;
        // Starting values only: state 0 reads both widths from the inputs before they are used.
        mWidth1[i] = 0.5f;
        mWidth2[i] = 0.5f;
    }
}

void osc_super::updateVoiceLayout()
{
    const std::int32_t count = mVoiceCount;
    // Keeps the power of uncorrelated voices level: four voices get a gain of 0.5 each.
    mGain = 1.0f / std::sqrt(static_cast<float>(count));
    if (count == 1) {
        mDetuneBias = 1.0f;
        mDetuneOffset = 0.0f;
        mLeftPan[0] = 1.0f;
        mRightPan[0] = 1.0f;
    } else {
        mDetuneBias = 2.0f / static_cast<float>(count - 1);
        mDetuneOffset = -1.0f;
        const auto centre = static_cast<float>(0.5 * count - 0.5);
        for (std::int32_t i = 0; i < count; ++i) {
            // Distance from the middle voice, 1 at the outermost and 0 at the centre of an odd
            // count.
            float h = std::fabs(static_cast<float>(i) - centre) / centre;
            // Voices i and count - 1 - i should land on opposite sides. With an even count the
            // odd-index flip below does that; with an odd count both have the same parity, so the
            // upper half is flipped here first. Three voices get h = 1, 0, -1.
            if ((count & 1) != 0 && i >= count / 2) {
                h = -h;
            }
            if ((i & 1) != 0) {
                h = -h;
            }
            // The two gains add up to 2: h = 1 puts a voice wholly on the right, h = -1 wholly on
            // the left.
            mLeftPan[i] = 1.0f - h;
            mRightPan[i] = 1.0f + h;
        }
    }
    // The rings are kept, and what they hold was panned for the voices before.
    mChannelsAlike = false;
    for (std::int32_t i = 0; i < count; ++i) {
        mPhase[i] = mSyncPhase[i] = randomPhase(i);
        mLevel[i] = 0.0f;
        mDcLevel[i] = 0.0f;
        mState[i] = 0;
    }
    mDc = 0.0f;
}

// Uses mPitch as last stored, by init or by the latest chunk. The kept ring position does no harm
// because the rings are zero everywhere.
void osc_super::reset()
{
    updateLeak();
    for (std::int32_t i = 0; i < mVoiceCount; ++i) {
        mPhase[i] = 0.0f;
        mSyncPhase[i] = 0.0f;
        mState[i] = 0;
    }
    for (engine::AlignedArray<float>* ring : {&mLeftRing, &mRightRing, &mDcRing}) {
        std::fill_n(ring->data(), RING_FLOATS, 0.0f);
    }
    mLeftOutput = 0.0f;
    mRightOutput = 0.0f;
    mChannelsAlike = mVoiceCount == 1;
    mDc = 0.0f;
    std::fill_n(mDcLevel, MAX_VOICES, 0.0f);
    std::fill_n(mLevel, MAX_VOICES, 0.0f);
    std::fill_n(mWidth1, MAX_VOICES, 0.0f);
    std::fill_n(mWidth2, MAX_VOICES, 0.0f);
}

// A varying buffer counts as active without looking at its values. In a constant one, any channel
// value other than 0 is enough, NaN included.
bool osc_super::isSyncActive() const noexcept
{
    if (!mSync->isConstant()) {
        return true;
    }
    const float* values = mSync->getSamples();
    const auto channels = std::min<std::uint32_t>(static_cast<std::uint32_t>(mSync->getChannelCount()),
                                                  engine::AudioBuffer::VECTOR_FLOATS);
    return std::any_of(values, values + channels, [](float value) { return !(value == 0.0f); });
}

void osc_super::processBlock(std::uint32_t first, std::uint32_t frames, float* out, std::uint32_t channels,
                             float pitch)
{
    // A chunk may not run past the 64 played positions. From position 60, a call for 16 frames
    // renders 4, wraps to position 0 and renders the other 12.
    while (static_cast<std::uint32_t>(mBufferPosition) + frames > RING_POSITIONS) {
        const std::uint32_t part = RING_POSITIONS - static_cast<std::uint32_t>(mBufferPosition);
        renderChunk(first, part, out, channels, pitch);
        out += std::size_t{channels} * part;
        first += part;
        frames -= part;
    }
    renderChunk(first, frames, out, channels, pitch);
}

void osc_super::renderChunk(std::uint32_t first, std::uint32_t frames, float* out, std::uint32_t channels,
                            float pitch)
{
    // With this argument order a NaN pitch becomes MAX_PITCH.
    mPitch = std::min(MAX_PITCH, pitch);
    // A held pitch gives the same rate chunk after chunk.
    if (!(mPitch == mRatePitch)) {
        mRatePitch = mPitch;
        // At least one sample per cycle, which also avoids a division by zero when the rate is 0.
        // Pitch 69 at 48000 frames per second gives about 109.09.
        mSamplesPerCycle = std::max(1.0f, mRate * INVERSE_NOTE_ZERO_HZ * noteToPitchInverse(mPitch));
        mCyclesPerSample = 1.0f / mSamplesPerCycle;
    }
    mFirstFrame = first;

    if (frames > 0 && mVoiceCount > 0) {
        // The chunk's length in cycles of the base pitch, the unit of the phases: 48 frames at
        // 109.09 samples per cycle are 0.44.
        const float advance = mCyclesPerSample * static_cast<float>(frames);
        const bool synced = mSyncOffset > 0.0f;
        for (std::int32_t i = 0; i < mVoiceCount; ++i) {
            std::int32_t steps = 0;
            // A step is due while its phase lies before the chunk's end. Under sync a pending
            // restart also counts, even if the voice's own next step is further off.
            while ((advance > mPhase[i] || (synced && advance > mSyncPhase[i])) && steps < MAX_STEPS_PER_CALL) {
                placeStep(i);
                ++steps;
            }
            if (steps == MAX_STEPS_PER_CALL) {
                // Moves a voice that hit the limit to the chunk's end, so its phase is not
                // negative after the subtraction below.
                mPhase[i] = std::max(mPhase[i], advance);
                mSyncPhase[i] = synced ? std::max(mSyncPhase[i], advance) : mSyncPhase[i];
            }
        }
        // Makes the phases relative to the start of the next chunk.
        for (std::int32_t i = 0; i < mVoiceCount; ++i) {
            mPhase[i] -= advance;
            if (synced) {
                mSyncPhase[i] -= advance;
            }
        }
    }

    Integrators state{mDc, mLeftOutput, mRightOutput};
    // The count is checked again because setVoiceCount can change it without touching
    // mChannelsAlike.
    integrate(state, {mLeftRing.data() + mBufferPosition, mRightRing.data() + mBufferPosition,
                      mDcRing.data() + mBufferPosition, mLeakPowers, mCyclesPerSample, mGain},
              out, channels, frames, mChannelsAlike && mVoiceCount == 1);
    mDc = state.dc;
    mLeftOutput = state.left;
    mRightOutput = state.right;

    mBufferPosition += static_cast<std::int32_t>(frames);
    if (mBufferPosition >= static_cast<std::int32_t>(RING_POSITIONS)) {
        mBufferPosition -= static_cast<std::int32_t>(RING_POSITIONS);
        for (engine::AlignedArray<float>* ring : {&mLeftRing, &mRightRing, &mDcRing}) {
            float* data = ring->data();
            // Tails of steps placed near the end become the first 12 positions of the next pass.
            // Those positions have been played and cleared, so overwriting them loses nothing; the
            // overhang is then zeroed for new tails.
            std::copy_n(data + RING_POSITIONS, RING_FLOATS - RING_POSITIONS, data);
            std::fill_n(data + RING_POSITIONS, RING_FLOATS - RING_POSITIONS, 0.0f);
        }
    }
}

void osc_super::placeStep(std::int32_t voice)
{
    const std::int32_t i = voice;
    const float detune = mVoiceCount < 2 ? 0.0f : voiceDetune(i);
    // The restart point comes before the voice's next step, so the running segment is cut there
    // and the cycle begins again at state 0.
    if (mSyncActive && mPhase[i] > mSyncPhase[i]) {
        const float syncCycle = noteToPitchInverse(detune);
        mState[i] = 0;
        // mLevel is the level expected at the end of the segment. Ending early leaves part of the
        // ramp undone, so that part is added back: slope times the remaining phase.
        mLevel[i] += mDcLevel[i] * (mPhase[i] - mSyncPhase[i]);
        mPhase[i] = mSyncPhase[i];
        // Two cycles of the detuned pitch without the sync offset, as long as a full round of the
        // four states at that pitch. It comes after mPhase has taken the old value.
        mSyncPhase[i] = std::max(0.0f, mSyncPhase[i] + 2.0f * syncCycle);
    }

    // A step lies within the frames being rendered; the bound keeps a rounding slip inside the overhang.
    const float position = std::min(mPhase[i] * mSamplesPerCycle, static_cast<float>(RING_POSITIONS));
    // Splits the position into whole samples, one of 256 table rows and a remainder. Position
    // 5.251953125 gives whole 5, row 64 and remainder 2048 of 4096, which becomes a fraction of
    // 32768.
    const auto fixed = static_cast<std::uint32_t>(static_cast<std::int32_t>(position * POSITION_SCALE));
    const std::uint32_t whole = fixed >> 20;
    const std::uint32_t row = (fixed >> 12) & 255;
    const auto fraction = static_cast<float>((fixed & 4095) * 16);
    const std::int32_t state = mState[i];

    // Controls are read at the frame the step falls in, held to the block's last frame.
    const std::uint32_t frame = std::min(mFirstFrame + whole, std::max(mBlockFrames, 1u) - 1);
    const float w = clampControl(sampleAtFrame(*mShape, frame), -1.0f, 1.0f);
    const float u = clampControl(sampleAtFrame(*mSub, frame), -1.0f, 1.0f);
    // A voice's detune and sync offset stay from step to step while their inports hold.
    const float cycleNote = detune + std::min(mSyncOffset, MAX_SLAVE_PITCH - mPitch);
    if (!(cycleNote == mCycleNote[i])) {
        mCycleNote[i] = cycleNote;
        // Cycle length relative to the base pitch: a note 12 above it gives 0.5.
        mCycle[i] = noteToPitchInverse(cycleNote);
        mInverseCycle[i] = 1.0f / mCycle[i];
    }
    const float cycle = mCycle[i];
    const float inverseCycle = mInverseCycle[i];

    float g;
    switch (state) {
    case 0: {
        // Widths are read only in state 0, so the four segments of a round share them and their
        // lengths add up to two cycles. Shape and sub level are read at each step.
        mWidth1[i] = clampControl(sampleAtFrame(*mWidth1Buffer, frame), MIN_WIDTH, MAX_WIDTH);
        mWidth2[i] = 2.0f * clampControl(sampleAtFrame(*mWidth2Buffer, frame), MIN_WIDTH, MAX_WIDTH);
        // The level just after this step. Shape -1 gives a pulse without a ramp, shape 0 a
        // sawtooth; u fades over to the sub-oscillator's square.
        const float target =
            (1.0f - u) * ((1.0f + w) * 0.5f - w * (1.0f - mWidth1[i])) + 0.5f * u * (2.0f - mWidth2[i]);
        // Measured against the tracked level, unlike the fixed jumps of the other states, so drift
        // and control changes are made up once per round.
        g = target - mLevel[i];
        // Level at the end of the segment, after the ramp. With w = 0, u = 0 and both width inputs
        // at 0.5, target is 0.5 and this is 0.
        mLevel[i] = target - (1.0f - u) * (1.0f + w) * mWidth1[i] * mWidth2[i];
        break;
    }
    case 1:
        // Falling edge of the pulse and of the sub-oscillator. At w = 0 and u = 0 the jump is 0,
        // so a plain sawtooth passes through.
        g = w * (1.0f - u) - u;
        mLevel[i] = mLevel[i] + g - (1.0f - u) * (1.0f + w) * (1.0f - mWidth1[i]) * (2.0f - mWidth2[i]);
        break;
    case 2:
        // Start of the second cycle in the round: the main wave jumps up, the sub-oscillator stays
        // low.
        g = 1.0f - u;
        mLevel[i] = mLevel[i] + g - (1.0f - u) * (1.0f + w) * mWidth1[i] * (2.0f - mWidth2[i]);
        break;
    default:
        // The pulse falls again while the sub-oscillator rises, to stay high through the next
        // state 0.
        g = w * (1.0f - u) + u;
        mLevel[i] = mLevel[i] + g - (1.0f - u) * (1.0f + w) * (1.0f - mWidth1[i]) * mWidth2[i];
        break;
    }

    // The 12 taps still fit at position 64, where the last one lands on 75, the ring's final
    // float.
    const std::int32_t at = mBufferPosition + static_cast<std::int32_t>(whole);
    addStepTaps(mLeftRing.data() + at, mRightRing.data() + at,
                SharedConstants::oscillatorSincTable() + static_cast<std::int32_t>(row) * ROW_FLOATS, fraction,
                g * mGain * mLeftPan[i], g * mGain * mRightPan[i]);

    // Ramp slope per cycle of the base pitch; a shorter voice cycle makes it steeper for the same
    // fall.
    const float dcLevel = (1.0f - u) * (1.0f + w) * inverseCycle;
    // Only the change of slope goes in, since the integrator keeps a running sum. The old level
    // must be subtracted before it is replaced below.
    mDcRing.data()[at + DC_TAP] += dcLevel - mDcLevel[i];
    mDcLevel[i] = dcLevel;

    // States 0 and 2 last for the width's share of a cycle, states 1 and 3 for the rest.
    float length = (state & 1) == 0
                       ? cycle * mWidth1[i]
                       : static_cast<float>((1.0 - static_cast<double>(mWidth1[i])) * static_cast<double>(cycle));
    // States 1 and 2 take the factor 2 - mWidth2, states 0 and 3 mWidth2. Over a round the lengths
    // add up to two cycles, which puts the sub-oscillator an octave down.
    length = ((state + 1) & 2) != 0 ? (2.0f - mWidth2[i]) * length : mWidth2[i] * length;
    const float next = mPhase[i] + length;
    // The comparison also turns a NaN phase into 0.
    mPhase[i] = next > 0.0f ? next : 0.0f;
    mState[i] = (state + 1) & 3;
}

} // namespace kst::common_atoms
