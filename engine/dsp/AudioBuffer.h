// engine/dsp/AudioBuffer.h — the block of audio that one processor hands to the next: a 32-byte header
// followed by interleaved samples, 32-byte aligned and sized in whole vectors of 8 floats plus three vectors of
// slack, so every operation works on whole aligned vectors. A stride of 0 marks a constant buffer, whose one
// frame stands for every frame of the block and is stored repeated across the first 8 floats; otherwise the
// stride equals the channel count (1, 2, 4 or 8). The element-wise arithmetic keeps constant inputs constant
// and widens mono operands; it never allocates, locks or checks counts against the capacity (callers pass at
// most the capacity). A buffer is written by the processor that owns its outport and read by the processors
// connected to it, in processing order; nothing in it is synchronised.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class alignas(32) AudioBuffer {
public:
    /// Floats per vector: every operation over count frames covers ⌈count × channels / 8⌉ whole vectors.
    static constexpr std::uint32_t VECTOR_FLOATS = 8;

    /// Bytes of the block: the header, the samples rounded up to whole 32-byte vectors and three vectors of
    /// slack, computed in 64-bit arithmetic. sampleSize is 4 (float) or 8 (64-bit samples).
    static std::size_t allocationSize(std::uint32_t frames, std::uint32_t channels, std::uint16_t sampleSize = 4);
    /// A new constant-zero buffer from the platform's aligned allocation; the caller owns it and releases it
    /// with std::free. Throws std::bad_alloc, also for sizes the header's int32 fields cannot hold. Not for the
    /// audio thread.
    static AudioBuffer* allocate(std::uint32_t frames, std::uint32_t channels, std::uint16_t sampleSize = 4);

    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    std::int32_t getStride() const noexcept { return mStride; }
    /// Writers set 0 after storing a constant frame across the first 8 floats, the channel count after
    /// storing frames contiguously.
    void setStride(std::int32_t stride) noexcept { mStride = stride; }
    bool isConstant() const noexcept { return mStride == 0; }
    /// Makes the buffer constant with the value on every channel.
    void setConstant(float value) noexcept
    {
        float* samples = getSamples();
        for (std::uint32_t k = 0; k < VECTOR_FLOATS; ++k) {
            samples[k] = value;
        }
        mStride = 0;
    }
    std::int32_t getChannelCount() const noexcept { return mChannelCount; }
    std::int32_t getCapacity() const noexcept { return mCapacity; }
    std::uint16_t getSampleSize() const noexcept { return mSampleSize; }

    /// The 32-byte-aligned sample area right after the header.
    float* getSamples() noexcept { return reinterpret_cast<float*>(reinterpret_cast<char*>(this) + sizeof(*this)); }
    const float* getSamples() const noexcept {
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(this) + sizeof(*this));
    }

    // Conversions to and from plain interleaved float arrays, for device callbacks, bounces and plug-ins. Entry
    // i of a channel map names the array channel that buffer channel i reads from or writes to; an entry that
    // is negative or not below the array's channel count names none. The buffer side is always valid memory.

    /// Fills this buffer from an interleaved array and leaves it per-sample; a buffer channel whose map entry
    /// names no array channel is written with zeros.
    void fromChannelArray(const float* source, std::uint32_t frames, std::uint32_t sourceChannels,
                          const std::int32_t* channelMap) noexcept;
    /// Writes this buffer into an interleaved array, clipped to [−1, 1] when clip is set (NaN passes through).
    /// Array channels that no buffer channel maps to are left untouched; when two buffer channels map to the
    /// same array channel the higher-numbered one wins. With the identity map exactly frames × channels values
    /// are written.
    void toChannelArray(float* target, std::uint32_t frames, std::uint32_t targetChannels,
                        const std::int32_t* channelMap, bool clip) const noexcept;
    /// Mono: count values into targets[0] only; stereo: left into targets[0], right into targets[1]; other
    /// channel counts write nothing.
    void toChannelArraysStereo(float* const targets[2], std::uint32_t count) const noexcept;
    /// Mono: count values; stereo: (left + right) × 0.5 per frame; other channel counts raise the assertion
    /// "Not implemented" and write nothing.
    void toChannelArrayMono(float* target, std::uint32_t count) const;

    // Arithmetic. Each operation dispatches on the channel count of its first operand and returns without
    // writing for any count but 1, 2, 4 and 8; count (frames) is always the last argument. The operations that
    // can raise "Not implemented" are not noexcept: the assertion handling may be set to throw.
    //
    // In place (this with scalars): a constant buffer stays constant, a per-sample one stays per-sample.
    void multiply(float factor, std::uint32_t count) noexcept;
    void add(float value, std::uint32_t count) noexcept;
    /// A NaN sample becomes value; so in min.
    void max(float value, std::uint32_t count) noexcept;
    void min(float value, std::uint32_t count) noexcept;
    /// max(low, min(high, this)); a NaN sample stays NaN.
    void clamp(float low, float high, std::uint32_t count) noexcept;
    /// this × scale + offset as one fused multiply-add.
    void multiplyAdd(float scale, float offset, std::uint32_t count) noexcept;
    void reciprocal(std::uint32_t count) noexcept;
    /// 1 / √this: the rounded square root, then a division.
    void reciprocalSqrt(std::uint32_t count) noexcept;
    /// power 2, 3 or 4, multiplied out; any other power raises "Not implemented" and writes nothing.
    void powerOf(std::uint32_t power, std::uint32_t count);
    /// 20 × log10(max(this, 1e−15)), the logarithm accurate to 21 bits; a NaN sample takes the floor (about
    /// −300 dB). A count of 0 writes no samples.
    void amplitudeToDecibels(std::uint32_t count) noexcept;

    // From one source into this (this must have the source's channel count): the result is constant only when
    // both this and the source are constant.
    void addTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept;
    void multiplyTo(const AudioBuffer& source, float factor, std::uint32_t count) noexcept;
    /// source − value.
    void subtractTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept;
    /// value − source.
    void subtractFromTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept;
    void reciprocalTo(const AudioBuffer& source, std::uint32_t count) noexcept;
    /// max(source, 0.1f).
    void maxWithTenthTo(const AudioBuffer& source, std::uint32_t count) noexcept;
    void powerOfTo(const AudioBuffer& source, std::uint32_t power, std::uint32_t count);

    // Combine this with other in place (this must have other's channel count): constant only when both are.
    void add(const AudioBuffer& other, std::uint32_t count) noexcept;
    void multiply(const AudioBuffer& other, std::uint32_t count) noexcept;
    /// Where either sample is NaN the result is other's sample.
    void min(const AudioBuffer& other, std::uint32_t count) noexcept;

    // From two sources into this, which has the larger channel count of the two. Supported pairs: (N, N),
    // (1, N) and (N, 1); a mono operand feeds every channel of its frame. Other pairs leave this unchanged.
    // The result is constant when both sources are.
    void addTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept;
    void multiplyTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept;
    /// (a + b) + (a + b).
    void addTwiceTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept;

    /// Stereo this += stereo a × mono b, as fused multiply-adds; those channel counts are the caller's to keep.
    /// Constant only when this, a and b all are.
    void addProduct(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept;

    // Kernels of the signal paths: dispatch on the operands' channel counts as the two-source operations do
    // (each operand 1 or N channels, N of 1, 2, 4 or 8; otherwise nothing changes, not even the stride); a
    // per-sample result covers count rounded up to whole vectors of 8 floats, a constant result is made whatever
    // count is.
    //
    /// this = cbrt(input) × scale × amount + base, the product rounded and then one fused multiply-add; this
    /// has N channels. When input, base and scale are all constant the result is constant, and a mono input
    /// takes the math library's cbrtf; otherwise every input vector takes the vector cube root. this's earlier
    /// contents and stride are never read.
    void cubeRootMultiplyAddTo(const AudioBuffer& input, const AudioBuffer& base, const AudioBuffer& scale,
                               float amount, std::uint32_t count) noexcept;
    /// this = (1 + x − x²) × ((1 − x) × other + x × this) for x = position, as
    /// q = (x × x − x) − 1 (fused, then rounded), (x − 1) × q × other − this × (x × q) (the last step fused):
    /// x = 0 gives other exactly, x = 1 this. this has N channels, the larger count of other and position; the
    /// result is constant only when this, other and position all are.
    void crossfadeFrom(const AudioBuffer& other, const AudioBuffer& position, std::uint32_t count) noexcept;

private:
    AudioBuffer(std::int32_t channelCount, std::int32_t capacity, std::uint16_t sampleSize) noexcept
        : mChannelCount(channelCount), mCapacity(capacity), mSampleSize(sampleSize) {}

    std::int32_t mStride = 0;
    std::int32_t mChannelCount;
    std::int32_t mCapacity;
    std::uint16_t mSampleSize;
    std::uint16_t mReserved = 0;
};

static_assert(sizeof(AudioBuffer) == 32, "the samples start 32 bytes into the block");

} // namespace engine
