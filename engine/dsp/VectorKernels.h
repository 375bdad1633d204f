// engine/dsp/VectorKernels.h — the vector kernels that work on plain float arrays, and the choice between the
// AVX2 and FMA build of every kernel of the module and its scalar twin. The choice is made once at start-up from
// the processor's features; both builds give the same bits, so the choice changes speed only. The kernels never
// allocate or lock and may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

/// The cube roots of 8 floats (no alignment needed): a relative error below 1.5e-7, subnormal inputs included;
/// ±0 and ±∞ are kept and NaN gives NaN; odd-symmetric. Each lane is computed on its own.
void vectorCubeRoot8(const float* input, float* output) noexcept;
/// The cube roots of 4 floats, input 16-byte aligned; the same bits as vectorCubeRoot8 on the same values.
void vectorCubeRoot4(const float* input, float* output) noexcept;

/// Σ frames[k] × coefficients[k] for k below taps, eight products at a time with fused multiply-adds: taps a
/// multiple of 8, coefficients 32-byte aligned, frames unaligned.
float dotProduct(const float* frames, const float* coefficients, std::int32_t taps) noexcept;

/// What the mixer module mixes to interleaved stereo, all of it per frame and unaligned: the audio (interleaved
/// stereo, or mono feeding both channels), the volume, the pan (null at the centre, where the pan law is left
/// out) and the crossfader (null without a crossfade, else weighted by side). With constant, the volume, the pan
/// and the crossfader are one value for the whole run, read once: their gains are then worked out once, as the
/// per-frame form works them out for each frame, so the output is bit for bit the same.
struct StereoMixInputs {
    const float* audio;
    bool stereo;
    const float* volume;
    const float* pan;
    const float* fader;
    float side;
    bool constant = false;
};

/// The mixer module's per-frame mix, for frames in whole groups of 8: frame by frame the audio times the volume,
/// times the pan law g(1 − pan) on the left and g(1 + pan) on the right, g(x) = 1.1805121·x − 0.180356·x², times
/// min(1, 1.5·d²) for d = 1 + side × crossfader; each product rounded in that order. Writes 2 floats per frame
/// to out and returns the frames written (frames rounded down to a multiple of 8); the caller mixes the rest.
std::uint32_t mixToStereo(const StereoMixInputs& inputs, float* out, std::uint32_t frames) noexcept;

/// Mono to interleaved stereo, each value twice, over frames frames (unaligned).
void duplicateToStereo(const float* in, float* out, std::uint32_t frames) noexcept;
/// Interleaved stereo to its two channels: left[j] = in[2j], right[j] = in[2j + 1] for j below frames
/// (unaligned; the three arrays do not overlap).
void splitStereo(const float* in, float* left, float* right, std::uint32_t frames) noexcept;
/// The reverse of splitStereo: out[2j] = left[j], out[2j + 1] = right[j] for j below frames (unaligned; out
/// overlaps neither input).
void interleaveStereo(const float* left, const float* right, float* out, std::uint32_t frames) noexcept;
/// out[j] = (in[2j] + in[2j + 1]) × 0.5 for j below count (unaligned): stereo to mono, or mono at half the rate.
void averageNeighbours(const float* in, float* out, std::uint32_t count) noexcept;
/// Interleaved stereo at half the rate: output frame j is the mean of input frames 2j and 2j + 1, per channel.
void averageStereoFramePairs(const float* in, float* out, std::uint32_t pairs) noexcept;

/// The control steps of the analog envelope: per step, with level y and previous level p, the gate target (1.5
/// on, else off) picks attack, decay (on, once p passed 1) or release; e = min(tD − y, 0)·d, then
/// e = max(tA − y, 0)·a + e and e = min(tR − y, 0)·r + e as fused multiply-adds, y += e; four samples are
/// interpolated from the previous output to y, and level receives 1 while decaying, else y.
struct EnvelopeRun {
    /// Each coefficient and the gate are read with their stride: 1 per step, 0 for a constant.
    const float* attack;
    const float* decay;
    const float* release;
    /// The decay's target (sustain²).
    const float* sustain;
    std::size_t attackStride;
    std::size_t decayStride;
    std::size_t releaseStride;
    std::size_t sustainStride;
    const float* gate;
    std::size_t gateStride;
    /// 4 × steps samples.
    float* out;
    /// steps values.
    float* level;
    std::uint32_t steps;
};
struct EnvelopeState {
    float level;
    float previousLevel;
    float previousOutput;
    bool decaying;
};
void runEnvelopeSteps(const EnvelopeRun& run, EnvelopeState& state) noexcept;

/// One voice's pitch over frames, in one pass: a ramp (value += increment for the first rampFrames frames, then
/// held) plus a glide (position = min(max(target, position − step), position + step) per frame); pitch receives
/// value + position and relative that minus key. With a velocity array, the velocity glides by the same rule
/// in the same pass. The state is left where the last frame put it.
struct VoicePitchRun {
    float* pitch;
    float* relative;
    /// Null while the velocity holds.
    float* velocity;
    std::uint32_t frames;
    std::uint32_t rampFrames;
    float increment;
    float target;
    float step;
    float key;
    float velocityTarget;
    float velocityStep;
};
struct VoicePitchState {
    float ramp;
    float pitch;
    float velocity;
};
void renderVoicePitch(const VoicePitchRun& run, VoicePitchState& state) noexcept;

/// One channel of a quadrature oscillator's block: the phasor (cos, sin) turned by (rotationCos, rotationSin)
/// before each frame, each part one fused multiply-add over the other's rounded product, and written as floats
/// times the inputs; an input's stride is 0 for a constant.
struct PhasorRun {
    const float* cosIn;
    std::size_t cosStride;
    const float* sinIn;
    std::size_t sinStride;
    float* cosOut;
    float* sinOut;
    std::size_t outStride;
};

/// Runs frames of the phasor (cos, sin), which it leaves where the last frame put it.
void rotatePhasor(const PhasorRun& run, double& cos, double& sin, double rotationCos, double rotationSin,
                  std::uint32_t frames) noexcept;

/// A biquad in transposed direct form II, in double precision, over frames of 1, 2, 4 or 8 channels with fixed
/// coefficients {a1, a2, b0, b1, b2}: y = b0·x + s1 in one fused multiply-add, then the states s1 and s2 (one
/// per channel) move on. The source is read with its stride (0 repeats its first frame); the target is dense.
void filterBiquad(const float* source, std::size_t stride, float* target, std::uint32_t channels,
                  std::uint32_t frames, const double* coefficients, double* state1, double* state2) noexcept;

/// One block of the four-pole ladder filter over 1, 2, 4 or 8 interleaved channels. Every input is read with
/// its own stride in floats per frame (0 for a constant): the signal's is its channel count, the coefficients'
/// and mix gains' are those of one-channel buffers, shared by all channels of a frame. The output is dense and
/// 32-byte aligned, as the signal is.
struct LadderRun {
    const float* input;
    std::size_t inputStride;
    const float* g;
    std::size_t gStride;
    const float* k;
    std::size_t kStride;
    const float* a;
    std::size_t aStride;
    /// m0 (the driven input stage) to m4 (the fourth stage).
    const float* mix[5];
    std::size_t mixStride[5];
    float* output;
};

/// Floats between the rows of a ladder's state: s1, s2, s3, s4 and p4 (s4 one frame earlier), one float per
/// channel each, in a 32-byte aligned block of 5 rows.
constexpr std::size_t LADDER_STATE_ROW = 8;

/// Per frame and channel: x = a·in − k·(s4 + p4), clamped to ±12 and shaped to x − x³ × 0.00028935185;
/// p4 = s4; each stage s += g·(previous stage − s) in order; out = m0·x + m1·s1 + m2·s2 + m3·s3 + m4·s4, each
/// product and sum rounded in that order, so every channel count gives, channel by channel, the bits of mono.
/// At the end of the run state values below 2^−64 in magnitude become 0: under flush-to-zero a stage stops
/// short of 0 where g·(x − s) is below the smallest normal float, and a silent filter would keep them for good.
void filterLadder(const LadderRun& run, float* state, std::uint32_t channels, std::uint32_t frames) noexcept;

/// One run of a half-rate filter over a mono signal or one stereo pair of an interleaved buffer: strides are
/// floats per frame of each side's buffer, frames those of the lower rate.
struct HalfrateRun {
    const float* input;
    std::size_t inputStride;
    float* output;
    std::size_t outputStride;
    std::size_t frames;
    /// A stereo pair (left at offset 0, right at 1), or mono.
    bool pair;
};

/// Floats of one allpass section of a half-rate filter: y1, the coefficients and x1, four lanes each (lanes 0
/// and 1 chain A, 2 and 3 chain B), 16-byte aligned.
constexpr std::size_t HALFRATE_SECTION_FLOATS = 12;

/// Halves the rate: output frame i = ½(A(frame 2i) + B(frame 2i − 1)), where each section turns x into
/// y = a × (x − y1) + x1 as one fused multiply-add; previous (4 floats) keeps the last odd frame in lanes 2 and 3.
void decimateHalfrate(const HalfrateRun& run, float* sections, std::uint32_t sectionCount, float* previous) noexcept;
/// Doubles the rate: output frame 2i = A(frame i), frame 2i + 1 = B(frame i).
void interpolateHalfrate(const HalfrateRun& run, float* sections, std::uint32_t sectionCount) noexcept;

/// Adds amplitude × taps[k] (each product rounded, then added) to every channel of frame k of target, for the
/// 16 taps of a 32-byte aligned row; target is interleaved with 1, 2, 4 or 8 channels, unaligned.
void addImpulse(float* target, const float* taps, float amplitude, std::uint32_t channels) noexcept;

/// One read of up to 8 voices from band-limited wavetable levels. The samples are laid out per copy (copyStride
/// floats apart) and per table (tableStride floats apart) as levels of size M = cycleSize >> l, each 2M + 8
/// floats: M pairs (full band, half band), then the first 8 floats again, so a four-sample read never wraps.
/// cycleSize is a power of two of 16 or more and levels at least 2. Positions are per lane.
struct WavetableRead {
    const float* samples;
    std::int32_t tables;
    std::int32_t cycleSize;
    std::int32_t levels;
    std::int32_t tableStride;
    std::int32_t copyStride;
    /// Lane i reads copy firstCopy + i.
    std::int32_t firstCopy;
    /// 1 to 8.
    std::int32_t lanes;
    bool interpolateTables;
    const float* levelPosition;
    const float* tablePosition;
    const float* phase;
};

/// Per lane below read.lanes (the others of output are left alone): the table (mixed with the next one when
/// interpolating) and the level of the positions, Catmull-Rom over four samples around phase × M, each sample
/// the full band and half band crossfaded by the level position's fraction; every product rounded on its own.
/// Table and level indexes are kept inside the data whatever the positions.
void readWavetable(const WavetableRead& read, float* output) noexcept;

/// The 16-tap interpolated read of an interleaved stereo ring of mask + 1 floats (a power of two) followed by a
/// copy of its first four: tap j is the frame at float (start + 2j) & mask (start even), weighted by row
/// position >> 24 of the shared interpolation table plus (position >> 8) & 0xFFFF times that row's deltas.
/// wet receives the left and right sums. Four lanes at a time, with fused multiply-adds.
void readRingTaps(const float* ring, std::uint32_t mask, std::uint32_t start, std::uint32_t position,
                  float* wet) noexcept;

/// One block of the audio delay over an interleaved stereo ring. Inputs are read at their strides in floats per
/// frame (0 repeats the first frame): the stereo input, the delay time in seconds, the mix (0 dry, 1 wet) and
/// the feedback, each of the last three from its first channel.
struct DelayLineRun {
    const float* input;
    std::size_t inputStride;
    const float* time;
    std::size_t timeStride;
    const float* mix;
    std::size_t mixStride;
    const float* feedback;
    std::size_t feedbackStride;
    /// Two floats per frame.
    float* output;
    /// length + 4 floats, the last four repeating the first.
    float* ring;
    /// A power of two of 32 or more.
    std::uint32_t length;
    float framesPerSecond1024;
    std::uint32_t frames;
};

/// Per frame: the taps of the delay in frames (the delay time times framesPerSecond1024 = float(rate × 1024), as
/// unsigned 22.10 fixed point: the low 32 bits of the 64-bit truncation of the single-precision product, so
/// negative and overlong times wrap; at least 16 whole frames; a time that is not finite counts as 0) read as
/// readRingTaps does, the input plus the wet sum times the feedback
/// written at the write position, the output input × (1 − mix) + wet × mix, the write position moved on by a
/// frame. Answers the write position after the block.
std::uint32_t runDelayLine(const DelayLineRun& run, std::uint32_t writePosition) noexcept;

enum class KernelPath { SCALAR, AVX2 };

/// The build in use. Realtime-safe.
KernelPath activeKernelPath() noexcept;
/// For tests and benchmarks: true forces the scalar build, false returns to the one chosen at start-up. Call
/// while no kernel runs on another thread.
void forceScalarKernels(bool force) noexcept;

} // namespace engine
