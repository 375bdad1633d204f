/*
 * Gives a plug-in instance its audio, note, parameter and transport memory, and passes the audio
 * thread's calls to it. A context is built for a block size and bus layout, then bound to an audio
 * thread, which points its channels into that thread's block of the shared area; channels past the
 * 128th use private buffers made at construction. The native context lays per-bus views over the
 * same channel vectors. Calls to the instance go through one wrapper that plays simulated failures
 * and marks the calling thread.
 */
#include "pluginhost/PluginAudioContext.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/PluginRecords.h"

#include <algorithm>
#include <string>
#include <thread>

namespace pluginhost {

namespace {

template <typename T>
T* at(std::uint8_t* block, std::size_t offset) noexcept
{
    return reinterpret_cast<T*>(block + offset);
}

/// Points the first channels at the block's, from offset on.
void pointIntoBlock(std::vector<float*>& channels, std::uint8_t* block, std::size_t offset) noexcept
{
    // With 130 channels, 128 are set here and the last two keep their private buffers, whichever
    // block is bound.
    const std::size_t count = std::min<std::size_t>(channels.size(), PluginAudioBlock::CHANNELS);
    for (std::size_t channel = 0; channel < count; ++channel) {
        channels[channel] = at<float>(block, offset + channel * PluginAudioBlock::CHANNEL_SIZE);
    }
}

/// Points the channels past the block's at consecutive private buffers of stride samples, from samples on.
float* pointIntoPrivateBuffers(std::vector<float*>& channels, float* samples, std::int64_t stride) noexcept
{
    for (std::size_t channel = PluginAudioBlock::CHANNELS; channel < channels.size(); ++channel) {
        channels[channel] = samples;
        samples += stride;
    }
    // The end of this set is where the next begins, which lets inputs and outputs share one
    // allocation.
    return samples;
}

std::size_t privateChannels(std::size_t channels) noexcept
{
    // 130 gives 2 and 100 gives 0; subtracting without the test would wrap round to a huge
    // unsigned number.
    return channels > PluginAudioBlock::CHANNELS ? channels - PluginAudioBlock::CHANNELS : 0;
}

} // namespace

// The stride rounds the block size up to a multiple of four samples: 441 becomes 444, 512 stays
// 512, and a negative size counts as 0. The first 128 pointers of either direction stay null until
// the first bind.
PluginAudioContext::PluginAudioContext(std::int32_t blockSize, const PluginIOState& ioState)
    : mBlockSize(blockSize), mChannelStride((std::max(blockSize, 0) + 3) / 4 * std::int64_t{4}),
      mInputChannels(static_cast<std::size_t>(ioState.getInputChannelCount()), nullptr),
      mOutputChannels(static_cast<std::size_t>(ioState.getOutputChannelCount()), nullptr),
      mNoteInputCapacity(PluginAudioBlock::NOTE_CAPACITY),
      mNoteOutputCapacity(ioState.hasNoteOutput() ? PluginAudioBlock::NOTE_CAPACITY : 0),
      mParameterChangeCapacity(PluginAudioBlock::PARAMETER_CHANGE_CAPACITY)
{
    const std::size_t privateCount = privateChannels(mInputChannels.size()) + privateChannels(mOutputChannels.size());
    // Private buffers are allocated here, so binding need not do it on an audio thread. Channel
    // pointers lead into this vector, which must not be resized afterwards.
    mPrivateSamples.assign(privateCount * static_cast<std::size_t>(mChannelStride), 0.0f);
    float* samples = mPrivateSamples.data();
    samples = pointIntoPrivateBuffers(mInputChannels, samples, mChannelStride);
    pointIntoPrivateBuffers(mOutputChannels, samples, mChannelStride);
}

PluginAudioContext::~PluginAudioContext() = default;

void PluginAudioContext::bindToAudioThread(std::int32_t audioThreadIndex)
{
    std::uint8_t* const base = getPluginAudioAreaBase();
    // Checked before any member changes, so a failed bind leaves the earlier binding as it was.
    if (audioThreadIndex < 0 || audioThreadIndex >= getPluginAudioAreaBlockCount() || base == nullptr) {
        throw base::core::IOException(base::core::String(
            ("No plug-in audio block for audio thread " + std::to_string(audioThreadIndex)).c_str()));
    }
    mCurrentAudioThread = audioThreadIndex;
    // Unbinding keeps mBoundBlock, so a context that returns to its last thread finds its pointers
    // still right and skips the work below.
    if (audioThreadIndex == mBoundBlock) {
        return;
    }
    mBoundBlock = audioThreadIndex;
    std::uint8_t* const block = base + static_cast<std::size_t>(audioThreadIndex) * PluginAudioBlock::SIZE;
    pointIntoBlock(mInputChannels, block, PluginAudioBlock::INPUTS);
    pointIntoBlock(mOutputChannels, block, PluginAudioBlock::OUTPUTS);
    if (mNoteInputCapacity > 0) {
        mNoteInputCount = at<std::int32_t>(block, PluginAudioBlock::NOTE_INPUT_COUNT);
        mNoteInputEvents = at<PluginMidiEvent>(block, PluginAudioBlock::NOTE_INPUT_EVENTS);
    }
    if (mNoteOutputCapacity > 0) {
        mNoteOutputCount = at<std::int32_t>(block, PluginAudioBlock::NOTE_OUTPUT_COUNT);
        mNoteOutputEvents = at<PluginMidiEvent>(block, PluginAudioBlock::NOTE_OUTPUT_EVENTS);
    }
    mParameterChangeCount = at<std::int32_t>(block, PluginAudioBlock::PARAMETER_CHANGE_COUNT);
    mParameterChanges = at<PluginParameterChange>(block, PluginAudioBlock::PARAMETER_CHANGES);
    mTransportInfo = at<PluginTransportInfo>(block, PluginAudioBlock::TRANSPORT);
    if (mNativeContext) {
        mNativeContext->updateBusBuffers();
    }
}

void PluginAudioContext::unbindFromAudioThread()
{
    mCurrentAudioThread = -1;
}

void PluginAudioContext::setNativeContext(base::core::SmartPtr<PluginNativeAudioContext> nativeContext)
{
    mNativeContext = std::move(nativeContext);
    // Set before the first bind, the native context waits for that bind; set later, it has to
    // catch up here, since binding again to the same block returns early.
    if (mNativeContext && mBoundBlock >= 0) {
        mNativeContext->updateBusBuffers();
    }
}

// Buses past MAX_BUSES are left out. Channel counts are settled now, because updateBusBuffers adds
// them up to find where each bus starts.
PluginNativeAudioContext::PluginNativeAudioContext(const PluginIOState& ioState, PluginAudioContext& audioContext)
    : mIOState(&ioState), mAudioContext(&audioContext),
      mInputBusCount(static_cast<std::int32_t>(std::min<std::size_t>(ioState.getInputBuses().size(), MAX_BUSES))),
      mOutputBusCount(static_cast<std::int32_t>(std::min<std::size_t>(ioState.getOutputBuses().size(), MAX_BUSES)))
{
    for (std::int32_t bus = 0; bus < mInputBusCount; ++bus) {
        mInputBusBuffers[bus].channelCount = ioState.getInputBuses()[bus]->getChannelCount();
    }
    for (std::int32_t bus = 0; bus < mOutputBusCount; ++bus) {
        mOutputBusBuffers[bus].channelCount = ioState.getOutputBuses()[bus]->getChannelCount();
    }
}

void PluginNativeAudioContext::updateBusBuffers()
{
    // The context's channel vectors hold every channel of every bus in bus order, so each bus starts where the
    // channels of the buses before it end.
    const auto repoint = [](BusBuffers* buses, std::int32_t busCount, const std::vector<float*>& channels) {
        std::size_t first = 0;
        for (std::int32_t bus = 0; bus < busCount; ++bus) {
            // Buses of 2, 1 and 2 channels start at 0, 2 and 3. The pointer leads into the
            // vector's own array, so reallocating the vector would leave it dangling.
            buses[bus].channelBuffers = const_cast<float**>(channels.data()) + first;
            first += static_cast<std::size_t>(buses[bus].channelCount);
        }
    };
    repoint(mInputBusBuffers, mInputBusCount, mAudioContext->getInputChannels());
    repoint(mOutputBusBuffers, mOutputBusCount, mAudioContext->getOutputChannels());
}

LocalPluginAudioContext::LocalPluginAudioContext(std::int32_t blockSize, const PluginIOState& ioState,
                                                 PluginInstance& instance)
    : PluginAudioContext(blockSize, ioState), mInstance(&instance)
{
}

// The return type is deduced from the body, so this must be defined above its users. Simulated
// crash and hang both come before the instance is entered.
template <typename Call>
auto LocalPluginAudioContext::callInstance(Call&& call)
{
    if (mInstance->isSimulatingAudioCrash()) {
        base::core::System::simulateCrash();
    }
    if (mInstance->takeSimulatedAudioHang()) {
        std::this_thread::sleep_for(getSimulatedAudioHangLength());
    }
    // The destructor clears the caller even when the instance throws; a default thread id matches
    // no running thread.
    struct AudioCallerScope {
        PluginInstance& instance;
        explicit AudioCallerScope(PluginInstance& caller) : instance(caller)
        {
            instance.setAudioCaller(std::this_thread::get_id());
        }
        ~AudioCallerScope() { instance.setAudioCaller(std::thread::id()); }
    } scope(*mInstance);
    return call(*mInstance);
}

void LocalPluginAudioContext::startProcessing()
{
    callInstance([](PluginInstance& instance) { instance.startProcessing(); });
    // Reached only once the start has returned, so an exception leaves the old state.
    mInstance->setProcessingState(PluginInstance::PROCESSING);
}

std::int32_t LocalPluginAudioContext::process(std::int32_t frameCount, bool firstFlag, bool secondFlag)
{
    return callInstance(
        [&](PluginInstance& instance) { return instance.process(frameCount, firstFlag, secondFlag); });
}

void LocalPluginAudioContext::stopProcessing()
{
    callInstance([](PluginInstance& instance) { instance.stopProcessing(); });
    // Set after the stop has returned, so the state does not claim an end while the instance is
    // still stopping.
    mInstance->setProcessingState(PluginInstance::NOT_PROCESSING);
}

} // namespace pluginhost
