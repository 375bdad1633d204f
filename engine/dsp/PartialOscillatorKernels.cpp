/*
 * Gathers the separately built partial-bank rows into one table per sine and build, and hands out
 * the table of the build in use or the scalar one. PartialInput::of turns an optional buffer into
 * plain indexing values that the kernels can apply to every frame without checking the buffer
 * again. The remaining functions give access to single sines, runs of sines and the values the
 * kernels derive, through the same templates the kernels are made from.
 */
#include "engine/dsp/PartialOscillatorKernels.h"

#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/dsp/internal/KernelChoice.h"
#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine {

namespace {

/// What an input without a buffer reads: one constant frame of silence.
constexpr float SILENCE[AudioBuffer::VECTOR_FLOATS] = {};

// The order must match partialCountSlot: 16 partials are slot 0, 64 slot 2 and 512 slot 5. The
// same holds for the three tables below.
constinit const PartialBankTable AVX2_PARABOLIC = {
    {&kernels::AVX2_PARABOLIC_PARTIAL_BANKS_16, &kernels::AVX2_PARABOLIC_PARTIAL_BANKS_32,
     &kernels::AVX2_PARABOLIC_PARTIAL_BANKS_64, &kernels::AVX2_PARABOLIC_PARTIAL_BANKS_128,
     &kernels::AVX2_PARABOLIC_PARTIAL_BANKS_256, &kernels::AVX2_PARABOLIC_PARTIAL_BANKS_512}};
constinit const PartialBankTable SCALAR_PARABOLIC = {
    {&kernels::SCALAR_PARABOLIC_PARTIAL_BANKS_16, &kernels::SCALAR_PARABOLIC_PARTIAL_BANKS_32,
     &kernels::SCALAR_PARABOLIC_PARTIAL_BANKS_64, &kernels::SCALAR_PARABOLIC_PARTIAL_BANKS_128,
     &kernels::SCALAR_PARABOLIC_PARTIAL_BANKS_256, &kernels::SCALAR_PARABOLIC_PARTIAL_BANKS_512}};
constinit const PartialBankTable AVX2_HIGH_QUALITY = {
    {&kernels::AVX2_HIGH_QUALITY_PARTIAL_BANKS_16, &kernels::AVX2_HIGH_QUALITY_PARTIAL_BANKS_32,
     &kernels::AVX2_HIGH_QUALITY_PARTIAL_BANKS_64, &kernels::AVX2_HIGH_QUALITY_PARTIAL_BANKS_128,
     &kernels::AVX2_HIGH_QUALITY_PARTIAL_BANKS_256, &kernels::AVX2_HIGH_QUALITY_PARTIAL_BANKS_512}};
constinit const PartialBankTable SCALAR_HIGH_QUALITY = {
    {&kernels::SCALAR_HIGH_QUALITY_PARTIAL_BANKS_16, &kernels::SCALAR_HIGH_QUALITY_PARTIAL_BANKS_32,
     &kernels::SCALAR_HIGH_QUALITY_PARTIAL_BANKS_64, &kernels::SCALAR_HIGH_QUALITY_PARTIAL_BANKS_128,
     &kernels::SCALAR_HIGH_QUALITY_PARTIAL_BANKS_256, &kernels::SCALAR_HIGH_QUALITY_PARTIAL_BANKS_512}};

} // namespace

// Starts from silence with stride, second, last and shift all 0, so an early return still leaves a
// readable input. The stride is settled first, because second, last and shift all depend on it.
PartialInput PartialInput::of(const AudioBuffer* buffer, std::uint32_t outputFrames, bool oversampled) noexcept
{
    PartialInput input;
    input.samples = SILENCE;
    // An empty buffer is turned away here too, which keeps capacity − 1 below from wrapping round
    // to a huge index.
    if (buffer == nullptr || buffer->getSampleSize() != sizeof(float) || buffer->getCapacity() <= 0 ||
        buffer->getChannelCount() <= 0) {
        return input;
    }
    const auto channels = static_cast<std::uint32_t>(buffer->getChannelCount());
    const auto capacity = static_cast<std::uint32_t>(buffer->getCapacity());
    const std::int32_t stride = buffer->getStride();
    input.samples = buffer->getSamples();
    // Limits the stride to 0 up to the channel count: a negative one becomes 0, and 4 on a stereo
    // buffer becomes 2.
    input.stride = stride > 0 ? (static_cast<std::uint32_t>(stride) < channels ? static_cast<std::uint32_t>(stride)
                                                                                : channels)
                              : 0;
    // With a stride of 1 the next float belongs to the next frame, so both channels read the same
    // sample. A constant stereo buffer (stride 0) still has its right value at index 1.
    input.second = channels >= 2 && input.stride != 1 ? 1 : 0;
    // The last frame that may be read: a per-sample buffer of 128 frames gives 127, and later
    // frames repeat it.
    input.last = input.stride == 0 ? 0 : capacity - 1;
    // A buffer of the context's frames holds each value for the four output frames of one.
    input.shift = oversampled && input.stride != 0 && capacity < outputFrames ? 2 : 0;
    return input;
}

const PartialBankTable& parabolicPartialBanks() noexcept
{
    // Asked anew at each call, so a table fetched after forceScalarKernels follows it, while a
    // reference fetched earlier keeps its build.
    return activeKernelPath() == KernelPath::AVX2 ? AVX2_PARABOLIC : SCALAR_PARABOLIC;
}

const PartialBankTable& scalarParabolicPartialBanks() noexcept
{
    return SCALAR_PARABOLIC;
}

const PartialBankTable& highQualityPartialBanks() noexcept
{
    return activeKernelPath() == KernelPath::AVX2 ? AVX2_HIGH_QUALITY : SCALAR_HIGH_QUALITY;
}

const PartialBankTable& scalarHighQualityPartialBanks() noexcept
{
    return SCALAR_HIGH_QUALITY;
}

float parabolicSine(float x) noexcept
{
    // Evaluates the kernels' own sine template on a single scalar lane, so there is no second
    // formula to keep in step.
    return kernels::ParabolicSine::of(ipp::simd::scalar::Floats<1>::broadcast(x)).lane[0];
}

float highQualitySine(float x) noexcept
{
    return kernels::HighQualitySine::of(ipp::simd::scalar::Floats<1>::broadcast(x)).lane[0];
}

void highQualitySines(const float* phases, float* sines, std::size_t count) noexcept
{
    // Chosen at the first call and kept from then on. It asks the processor rather than the active
    // table, so forceScalarKernels has no effect here; scalarHighQualitySines is the way to the
    // scalar build.
    static const PartialSines CHOSEN =
        kernels::mayRunAvx2Kernels() ? kernels::AVX2_HIGH_QUALITY_SINES : kernels::SCALAR_HIGH_QUALITY_SINES;
    CHOSEN(phases, sines, count);
}

void scalarHighQualitySines(const float* phases, float* sines, std::size_t count) noexcept
{
    kernels::SCALAR_HIGH_QUALITY_SINES(phases, sines, count);
}

PartialBlockValues partialBlockValuesOf(const PartialBankBlock& block, std::uint32_t stride, bool oversampled) noexcept
{
    // Forwards to the shared kernel header's own derivation, so a check sees those numbers and not
    // a copy of the arithmetic.
    return kernels::partialBlockValues(block, stride, oversampled);
}

PartialStep partialStepValuesOf(const PartialBankBlock& block, const PartialBlockValues& values, std::int32_t frames,
                                std::uint32_t first, std::uint32_t count, std::uint32_t channel) noexcept
{
    // Expects values made by partialBlockValuesOf from the same block, as the step is derived from
    // both.
    return kernels::partialStepOf(block, values, frames, first, count, channel);
}

} // namespace engine
