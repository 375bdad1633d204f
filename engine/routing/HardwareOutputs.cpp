/*
 * Delivers a block in two passes over the destinations. The first counts how often each device
 * channel is routed to; the second mixes cue and preview into each destination and uses those
 * counts to choose between writing directly and adding to a channel's sum. The sums of shared
 * channels go out last, once every contribution is in. The counts, sums and mixing buffers are
 * members reused from block to block, so prepare must run first and the counts must be complete
 * before any destination is written.
 */
#include "engine/routing/HardwareOutputs.h"

#include "engine/routing/RoutingNodes.h"

#include "engine/io_device/IoDevice.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace kst::core {

namespace {

constexpr std::uint8_t MAX_USE_COUNT = std::numeric_limits<std::uint8_t>::max();

OwnedAudioBuffer allocateBuffer(std::uint32_t frames, std::uint32_t channels)
{
    return OwnedAudioBuffer(engine::AudioBuffer::allocate(frames, channels));
}

/// The source whose output the mixing reads, when it has one: a destination with a source connected.
const engine::AudioBuffer* connectedOutput(const MonitoringAudioDestinationNode* node) noexcept
{
    return node != nullptr && node->isPlayed() && node->getSourceCount() > 0 ? node->getOutputBuffer() : nullptr;
}

/// The channels of the destination's output that reach the device: those its routing names.
std::uint32_t routedChannels(const EngineHardwareAudioDestinationNode& destination,
                             const engine::AudioBuffer& output) noexcept
{
    // A stereo output whose routing names one channel gives 1: its second channel is dropped.
    return std::min(destination.getChannelCount(), static_cast<std::uint32_t>(output.getChannelCount()));
}

} // namespace

HardwareOutputs::HardwareOutputs() = default;

HardwareOutputs::~HardwareOutputs() = default;

void HardwareOutputs::prepare(std::uint32_t deviceChannels, std::uint32_t maxFrames)
{
    const std::uint32_t channels = std::min(deviceChannels, MAX_DEVICE_CHANNELS);
    // The size of this vector is also the limit that writableChannels applies later, so it must
    // match the number of sum buffers made below.
    mUseCounts.assign(channels, 0);
    mSums.clear();
    mSums.reserve(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        mSums.push_back(allocateBuffer(maxFrames, 1));
    }
    // Index 0 holds the mono buffers and index 1 the stereo ones, which is why mixMonitoring looks
    // them up with the channel count minus 1.
    for (std::uint32_t count = 1; count <= 2; ++count) {
        Mixing& mixing = mMixing[count - 1];
        mixing.signal = allocateBuffer(maxFrames, count);
        mixing.adapted = allocateBuffer(maxFrames, count);
        mixing.product = allocateBuffer(maxFrames, count);
    }
    mChannel = allocateBuffer(maxFrames, 1);
    mMaxFrames = maxFrames;
}

bool HardwareOutputs::fits(std::uint32_t frames) const noexcept
{
    // Before prepare has run mMaxFrames is 0, so every block with frames in it is refused.
    const bool fit = frames <= mMaxFrames && frames <= AudioDestinationNode::CAPACITY_FRAMES;
    BASE_ASSERT(fit, "A block longer than the hardware outputs were prepared for");
    return fit;
}

std::int32_t HardwareOutputs::writableChannels(const engine::IoDevice& device) const
{
    // The device may report more channels than were prepared, or fewer; the smaller number keeps
    // every index inside mUseCounts and mSums.
    return std::clamp<std::int32_t>(device.getOutputChannelCount(), 0, static_cast<std::int32_t>(mUseCounts.size()));
}

void HardwareOutputs::write(const engine::Context& context, engine::IoDevice& device,
                            const NodeChildContainer<EngineObjectNode>& destinations, const Monitoring& monitoring)
{
    if (!fits(context.blockFrames)) {
        return;
    }
    const std::int32_t channels = writableChannels(device);
    // Counts and sums belong to one block. Without this reset the previous block's audio would be
    // added to again.
    for (std::int32_t c = 0; c < channels; ++c) {
        mUseCounts[static_cast<std::size_t>(c)] = 0;
        mSums[static_cast<std::size_t>(c)]->setConstant(0.0f);
    }
    for (EngineObjectNode* node : destinations) {
        const auto* destination = dynamic_cast<const EngineHardwareAudioDestinationNode*>(node);
        if (destination == nullptr || !destination->isActive()) {
            continue;
        }
        const std::uint32_t routed = routedChannels(*destination, *destination->getOutputBuffer());
        for (std::uint32_t j = 0; j < routed; ++j) {
            const std::int32_t channel = destination->getDeviceChannels()[j];
            if (channel >= 0 && channel < channels) {
                std::uint8_t& uses = mUseCounts[static_cast<std::size_t>(channel)];
                // The count stops at 255 instead of wrapping. A wrap to 0 would make the last loop
                // of write skip the channel's sum, although the destinations had been added to it.
                uses = static_cast<std::uint8_t>(std::min<int>(uses + 1, MAX_USE_COUNT));
            }
        }
    }
    // This needs a pass of its own: a destination early in the list can't know that a later one
    // shares its channel until all are counted.
    for (EngineObjectNode* node : destinations) {
        const auto* destination = dynamic_cast<const EngineHardwareAudioDestinationNode*>(node);
        if (destination != nullptr && destination->isActive()) {
            writeHardwareAudioDestination(context, device, *destination, monitoring);
        }
    }
    for (std::int32_t c = 0; c < channels; ++c) {
        // Channels used once were already written directly, and their sums are still silent;
        // writing those here as well would send the channel twice.
        if (mUseCounts[static_cast<std::size_t>(c)] >= 2) {
            toDevice(context, device, *mSums[static_cast<std::size_t>(c)], &c, 1);
        }
    }
}

void HardwareOutputs::writeHardwareAudioDestination(const engine::Context& context, engine::IoDevice& device,
                                                    const EngineHardwareAudioDestinationNode& destination,
                                                    const Monitoring& monitoring)
{
    const std::uint32_t frames = context.blockFrames;
    if (!fits(frames)) {
        return;
    }
    // The result may live in a mixing buffer that the next destination of the same channel count
    // overwrites, so it has to be written or summed before this method returns.
    const engine::AudioBuffer& signal =
        mixMonitoring(destination, *destination.getOutputBuffer(), monitoring, frames);
    const std::int32_t channels = writableChannels(device);
    const std::int32_t* map = destination.getDeviceChannels();
    const std::uint32_t routed = routedChannels(destination, signal);
    // One direct call passes the whole buffer, so it needs all of the signal's channels routed,
    // each to a writable device channel with no other use. A destination that names the same
    // device channel twice counts 2 there and takes the path below.
    bool alone = routed == static_cast<std::uint32_t>(signal.getChannelCount());
    for (std::uint32_t j = 0; j < routed && alone; ++j) {
        alone = map[j] >= 0 && map[j] < channels && mUseCounts[static_cast<std::size_t>(map[j])] <= 1;
    }
    if (alone) {
        toDevice(context, device, signal, map, routed);
        return;
    }
    // Here each channel is judged separately: with a map of {0, 1} where only channel 1 is shared,
    // the left goes straight to the device and the right into the sum.
    for (std::uint32_t j = 0; j < routed; ++j) {
        writeOutputChannel(context, device, signal.getSamples() + j, signal.getStride(), map[j]);
    }
}

void HardwareOutputs::writeOutputChannel(const engine::Context& context, engine::IoDevice& device,
                                         const float* samples, std::int32_t stride, std::int32_t deviceChannel)
{
    const std::uint32_t frames = context.blockFrames;
    if (deviceChannel < 0 || deviceChannel >= writableChannels(device) || !fits(frames)) {
        return;
    }
    engine::AudioBuffer& channel = *mChannel;
    // Keeping a constant channel constant avoids copying a block of equal values.
    if (stride == 0) {
        channel.setConstant(samples[0]);
    } else {
        float* out = channel.getSamples();
        // The stride steps over the other interleaved channels: for the right channel of a stereo
        // signal, samples starts at float 1 and the loop reads floats 1, 3, 5.
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[i] = samples[static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)];
        }
        channel.setStride(1);
    }
    const auto index = static_cast<std::size_t>(deviceChannel);
    // A sole user is written at once; otherwise the channel only joins the sum, which write sends
    // after the last destination.
    if (mUseCounts[index] == 1) {
        toDevice(context, device, channel, &deviceChannel, 1);
    } else {
        mSums[index]->add(channel, frames);
    }
}

const engine::AudioBuffer& HardwareOutputs::mixMonitoring(const EngineHardwareAudioDestinationNode& destination,
                                                          const engine::AudioBuffer& output,
                                                          const Monitoring& monitoring, std::uint32_t frames)
{
    const engine::AudioBuffer* cue = connectedOutput(monitoring.cue);
    const engine::AudioBuffer* preview = connectedOutput(monitoring.preview);
    const std::int32_t count = output.getChannelCount();
    // Without anything to mix, the destination's own buffer is returned uncopied. The bounds on
    // count also protect the index into mMixing, which has buffers for one and two channels only.
    if (!destination.isUsedForCueAndPreview() || (cue == nullptr && preview == nullptr) || count < 1 || count > 2) {
        return output;
    }
    Mixing& mixing = mMixing[count - 1];
    engine::AudioBuffer& signal = *mixing.signal;
    if (cue == nullptr || monitoring.cueMix == nullptr) {
        // A cue mix of 0 leaves the destination's own signal.
        copyBuffer(signal, output, frames);
    } else {
        // The cue is scaled into signal first and then blended with the destination's output, so
        // output itself is never modified.
        scaleInto(signal, *cue, monitoring.cueLevel, mixing, frames);
        signal.crossfadeFrom(output, *monitoring.cueMix, frames);
    }
    if (preview != nullptr) {
        // The preview needs a buffer of its own because signal already holds the mix so far. The
        // adapted buffer can be used again, as the cue is finished with it.
        scaleInto(*mixing.product, *preview, monitoring.cueLevel, mixing, frames);
        signal.add(*mixing.product, frames);
    }
    return signal;
}

void HardwareOutputs::scaleInto(engine::AudioBuffer& target, const engine::AudioBuffer& source,
                                const engine::AudioBuffer* level, Mixing& mixing, std::uint32_t frames)
{
    if (level == nullptr) {
        adaptChannels(target, source, frames);
        return;
    }
    // The adaptation goes to a separate buffer so that the multiplication reads one buffer and
    // writes another; target must therefore not be mixing.adapted.
    adaptChannels(*mixing.adapted, source, frames);
    target.multiplyTo(*mixing.adapted, *level, frames);
}

void HardwareOutputs::toDevice(const engine::Context& context, engine::IoDevice& device,
                               const engine::AudioBuffer& buffer, const std::int32_t* channels,
                               std::uint32_t channelCount)
{
    if (!device.hasAudioThreadDied()) {
        device.writeOutputs(buffer, channels, channelCount, context.blockFrames, context.blockOffset);
    }
}

} // namespace kst::core
