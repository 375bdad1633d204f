/*
 * Builds the bus, note-port and latency snapshot from a live instance, from a stream or from
 * ready-made parts. write() and the stream constructor mirror each other, so a change to the field
 * order in one must be made in the other. The audio context stays out of the stream. Structure
 * comparison and channel totals share helpers that walk a bus list.
 */
#include "pluginhost/PluginIOState.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "pluginhost/MessageFields.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginInstance.h"

#include <algorithm>

namespace pluginhost {

namespace {

// Reads the list that writeBuses() produces: a 32-bit count, then the buses in order.
void readBuses(base::core::InputStream& input, PluginAudioBuses& buses)
{
    readCounted(input, [&] { buses.push_back(new PluginAudioBus(input)); });
}

void writeBuses(base::core::OutputStream& output, const PluginAudioBuses& buses)
{
    output.writeInt32(static_cast<std::int32_t>(buses.size()));
    for (const auto& bus : buses) {
        bus->write(output);
    }
}

bool sameChannels(const PluginAudioBuses& left, const PluginAudioBuses& right)
{
    // Passing both end iterators makes lists of different length compare unequal. Channel grouping
    // counts too: one bus {1, 2} differs from two buses {1} and {2}, although both hold two
    // channels.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](const auto& a, const auto& b) { return a->getChannels() == b->getChannels(); });
}

std::int32_t channelCount(const PluginAudioBuses& buses)
{
    // Summed in 64 bits and then capped at INT32_MAX, so a huge total cannot wrap to a negative
    // count.
    std::int64_t count = 0;
    for (const auto& bus : buses) {
        count += bus->getChannelCount();
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
}

} // namespace

PluginAudioBus::PluginAudioBus(base::core::InputStream& input) : mName(input.readString())
{
    // The name has already been read in the initializer list, which matches the order in write().
    readCounted(input, [&] { mChannels.push_back(input.readInt32()); });
}

void PluginAudioBus::write(base::core::OutputStream& output) const
{
    output.writeString(mName);
    output.writeInt32(getChannelCount());
    output.writeInt32Array(mChannels.data(), mChannels.size());
}

PluginIOState::PluginIOState(PluginInstance& instance)
{
    instance.getAudioInputBuses(mInputBuses);
    instance.getAudioOutputBuses(mOutputBuses);
    mHasNoteInput = instance.hasNoteInput();
    mHasNoteOutput = instance.hasNoteOutput();
    mLatency = instance.getLatency();
    const PluginHost* host = instance.getHost();
    // The context receives this state by reference, so buses and latency are filled in first.
    // Without a host the block size is 0.
    const base::core::SmartPtr<PluginAudioContext> context =
        new LocalPluginAudioContext(host != nullptr ? host->getBlockSize() : 0, *this, instance);
    // Stored before the native context is requested, because createNativeAudioContext() receives
    // this state and can reach the context through getAudioContext().
    mAudioContext = context;
    context->setNativeContext(instance.createNativeAudioContext(*this));
}

PluginIOState::PluginIOState(base::core::InputStream& input)
{
    readBuses(input, mInputBuses);
    readBuses(input, mOutputBuses);
    mHasNoteInput = input.readBool();
    mHasNoteOutput = input.readBool();
    mLatency = input.readInt32();
}

PluginIOState::PluginIOState(PluginAudioBuses inputBuses, PluginAudioBuses outputBuses, bool hasNoteInput,
                             bool hasNoteOutput, std::int32_t latency)
    : mInputBuses(std::move(inputBuses)), mOutputBuses(std::move(outputBuses)), mHasNoteInput(hasNoteInput),
      mHasNoteOutput(hasNoteOutput), mLatency(latency)
{
}

PluginIOState::~PluginIOState() = default;

void PluginIOState::write(base::core::OutputStream& output) const
{
    writeBuses(output, mInputBuses);
    writeBuses(output, mOutputBuses);
    output.writeBool(mHasNoteInput);
    output.writeBool(mHasNoteOutput);
    output.writeInt32(mLatency);
}

bool PluginIOState::hasSameStructure(const PluginIOState& other) const
{
    return mHasNoteInput == other.mHasNoteInput && mHasNoteOutput == other.mHasNoteOutput &&
           sameChannels(mInputBuses, other.mInputBuses) && sameChannels(mOutputBuses, other.mOutputBuses);
}

std::int32_t PluginIOState::getInputChannelCount() const noexcept
{
    return channelCount(mInputBuses);
}

std::int32_t PluginIOState::getOutputChannelCount() const noexcept
{
    return channelCount(mOutputBuses);
}

} // namespace pluginhost
