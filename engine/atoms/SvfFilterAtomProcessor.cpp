#include "engine/atoms/SvfFilterAtomProcessor.h"

#include "engine/atoms/SvfFilterKernelTable.h"

#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace kst::common_atoms {

namespace {

constexpr std::int32_t LAYOUTS = 3;
constexpr std::int32_t FACTORS = 4;
constexpr std::int32_t NONLINEARITIES = 5;

std::uint32_t outputFrames(const engine::ProcessorPortLayout& layout)
{
    return engine::channelsOfFirst(layout.outportCodes) == 0
               ? 0
               : engine::Processor::getBlockFrames(layout.oversamplingShift);
}

/// The value byte of the stream's last event, null when it holds none.
const std::uint8_t* lastValueByte(const engine::DiscreteParameterInport& inport) noexcept
{
    const engine::EventBufferBase* events = inport.getBuffer();
    return events != nullptr ? engine::valueByteAt(inport, static_cast<std::int32_t>(events->getCount()) - 1)
                             : nullptr;
}

/// Copies frames frames of channels read at stride into the output's interleaved channels: the channels both
/// have, each channel from a mono input, 0 in the ones a wider output has beyond the input's.
void copyFrames(const engine::AudioBuffer& input, std::uint32_t stride, engine::AudioBuffer& output,
                std::uint32_t frames) noexcept
{
    const auto inputChannels = static_cast<std::uint32_t>(std::max(input.getChannelCount(), 0));
    const auto outputChannels = static_cast<std::uint32_t>(output.getChannelCount());
    const float* from = input.getSamples();
    float* to = output.getSamples();
    if (inputChannels == outputChannels && (stride == outputChannels || frames == 1)) {
        std::memcpy(to, from, sizeof(float) * std::size_t{frames} * outputChannels);
        return;
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float* in = from + std::size_t{frame} * stride;
        float* out = to + std::size_t{frame} * outputChannels;
        for (std::uint32_t channel = 0; channel < outputChannels; ++channel) {
            out[channel] = channel < inputChannels ? in[channel] : (inputChannels == 1 ? in[0] : 0.0f);
        }
    }
}

} // namespace

float SvfFilterAtomProcessor::clipGainOf(double clipLevel) noexcept
{
    return static_cast<float>(::exp10(clipLevel * 0.05));
}

template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
void SvfFilterAtomProcessor::processf(const engine::Context* context)
{
    driveBlock<SvfKernelTable<LAYOUT, FACTOR, NONLINEARITY>>(context);
}

engine::ProcessFunc SvfFilterAtomProcessor::processFunctionOf(SvfChannelLayout layout, std::int32_t factor,
                                                              SvfNonlinearity nonlinearity) noexcept
{
    // Indexed by layout, then factor − 1, then the nonlinearity's ordinal.
    static constexpr auto FUNCTIONS = []<std::size_t... INDICES>(std::index_sequence<INDICES...>) {
        return std::array<engine::ProcessFunc, sizeof...(INDICES)>{static_cast<engine::ProcessFunc>(
            &SvfFilterAtomProcessor::processf<static_cast<SvfChannelLayout>(INDICES / (FACTORS * NONLINEARITIES)),
                                              static_cast<std::int32_t>(INDICES / NONLINEARITIES % FACTORS) + 1,
                                              static_cast<SvfNonlinearity>(INDICES % NONLINEARITIES)>)...};
    }(std::make_index_sequence<LAYOUTS * FACTORS * NONLINEARITIES>{});
    const auto ordinal = static_cast<std::int32_t>(nonlinearity);
    if (factor < 1 || factor > FACTORS || ordinal < 0 || ordinal >= NONLINEARITIES) {
        return nullptr;
    }
    return FUNCTIONS[(static_cast<std::size_t>(layout) * FACTORS + static_cast<std::size_t>(factor - 1)) *
                         NONLINEARITIES +
                     static_cast<std::size_t>(ordinal)];
}

SvfFilterAtomProcessor::SvfFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(outputFrames(layout), engine::channelsOfFirst(layout.outportCodes))
{
    setSettings(SvfFilterSettings{});
}

void SvfFilterAtomProcessor::setSettings(const SvfFilterSettings& settings) noexcept
{
    mNonlinearity = settings.nonlinearity;
    mResonanceMode = settings.resonanceMode;
    mOversampling = settings.oversampling;
    setClipGain(settings.clipGain);
}

engine::Inport* SvfFilterAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case INPUT_INPORT: return &mInput;
    case FILTER_TYPE_INPORT: return &mFilterTypeInput;
    case CUTOFF_INPORT: return &mCutoff;
    case GAIN_INPORT: return &mGain;
    case RESONANCE_INPORT: return &mResonance;
    case ACTIVE_INPORT: return &mActiveInput;
    default: return nullptr;
    }
}

engine::Outport* SvfFilterAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool SvfFilterAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index == ACTIVE_INPORT;
}

void SvfFilterAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    switch (messageId) {
    case OVERSAMPLING_MESSAGE: mOversampling = arguments->getInt32(0); break;
    case NONLINEARITY_MESSAGE: mNonlinearity = arguments->getInt32(0); break;
    case CLIP_GAIN_MESSAGE: setClipGain(arguments->getFloat(0)); return;
    case RESONANCE_MODE_MESSAGE: mResonanceMode = arguments->getInt32(0); return;
    default: return;
    }
    updateProcessFunc(nullptr);
    // Nothing runs now to overwrite the last block, which readers would otherwise hear again in every block.
    if (getProcessFunc().isNull()) {
        if (engine::AudioBuffer* output = mOutput.getBuffer()) {
            output->setConstant(0.0f);
        }
    }
}

void SvfFilterAtomProcessor::start()
{
    clearState();
}

engine::ProcessableAndProcessFunc SvfFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    const engine::AudioBuffer* output = mOutput.getBuffer();
    if (output == nullptr) {
        return {};
    }
    const std::int32_t channels = output->getChannelCount();
    const SvfChannelLayout layout = channels == 4   ? SvfChannelLayout::FOUR_CHANNELS
                                    : channels == 2 ? SvfChannelLayout::TWO_CHANNELS
                                                    : SvfChannelLayout::ONE_CHANNEL;
    const SvfNonlinearity nonlinearity = mNonlinearity >= 1 && mNonlinearity < NONLINEARITIES
                                             ? static_cast<SvfNonlinearity>(mNonlinearity)
                                             : SvfNonlinearity::NONE;
    const engine::ProcessFunc function = processFunctionOf(layout, mOversampling, nonlinearity);
    return function != nullptr ? engine::ProcessableAndProcessFunc(this, function)
                               : engine::ProcessableAndProcessFunc();
}

void SvfFilterAtomProcessor::readDiscreteInputs() noexcept
{
    if (!mActiveInput.isConnected()) {
        mActive = true;
    } else if (const std::uint8_t* value = lastValueByte(mActiveInput)) {
        mActive = *value != 0;
    }
    if (const std::uint8_t* value = lastValueByte(mFilterTypeInput)) {
        std::memcpy(&mFilterType, value, sizeof(mFilterType));
    }
}

void SvfFilterAtomProcessor::passThrough(const engine::Context* context) noexcept
{
    engine::AudioBuffer* output = mOutput.getBuffer();
    if (output == nullptr) {
        return;
    }
    const engine::AudioBuffer* connected = mInput.getBuffer();
    const engine::AudioBuffer& input =
        connected != nullptr ? *connected : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
    const auto outputChannels = static_cast<std::uint32_t>(output->getChannelCount());
    if (input.isConstant()) {
        copyFrames(input, 0, *output, 1);
        float* samples = output->getSamples();
        if (outputChannels == 1) {
            // As a constant buffer holds its value: −0 is +0.
            std::fill(samples, samples + engine::AudioBuffer::VECTOR_FLOATS, samples[0] + 0.0f);
        }
        for (std::uint32_t k = outputChannels; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
            samples[k] = samples[k - outputChannels];
        }
        output->setStride(0);
        return;
    }
    const std::uint32_t frames =
        std::min({context->blockFrames, static_cast<std::uint32_t>(std::max(output->getCapacity(), 0)),
                  static_cast<std::uint32_t>(std::max(input.getCapacity(), 0))});
    copyFrames(input, static_cast<std::uint32_t>(input.getStride()), *output, frames);
    output->setStride(static_cast<std::int32_t>(outputChannels));
}

bool SvfFilterAtomProcessor::isStateFinite() const noexcept
{
    // x × 0 is NaN exactly for a NaN or an infinity, and the sum keeps it: one test without a branch per float.
    float probe = 0.0f;
    for (const float value : mFilterState) {
        probe += value * 0.0f;
    }
    return probe == probe;
}

void SvfFilterAtomProcessor::clearState() noexcept
{
    std::fill(std::begin(mFilterState), std::end(mFilterState), 0.0f);
}

void SvfFilterAtomProcessor::setClipGain(float gain) noexcept
{
    mClipGain = gain;
    mInverseClipGain = 1.0f / gain;
}

} // namespace kst::common_atoms
