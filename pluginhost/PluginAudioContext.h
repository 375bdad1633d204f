// pluginhost/PluginAudioContext.h — what the engine's audio side holds to run one plug-in instance: the channel
// and event pointers of the instance for the current block, and start, process and stop. All audio and event data
// lie in the plug-in audio area, one block per engine audio thread; before a block the context is bound to the
// calling thread's block, which points its pointers there.
//
// Threads: made on the host's main thread; then used by one audio thread at a time, which binds it at the start
// of each block and unbinds it at the end. Binding allocates nothing.
#pragma once

#include "base/core/Object.h"

#include <cstdint>
#include <vector>

namespace pluginhost {

class PluginInstance;
class PluginIOState;
class PluginNativeAudioContext;
struct PluginMidiEvent;
struct PluginParameterChange;
struct PluginTransportInfo;

class PluginAudioContext : public base::core::Object {
public:
    /// Channels from 128 on have no place in a block and get private buffers of getChannelStride() samples.
    PluginAudioContext(std::int32_t blockSize, const PluginIOState& ioState);
    ~PluginAudioContext() override;

    /// Points every pointer into the block of the audio thread with this index; nothing to do when the pointers
    /// already point there. IOException when the index has no block in the area (or no area is set), the
    /// context left as it was. Realtime-safe: yes, but for the failure.
    virtual void bindToAudioThread(std::int32_t audioThreadIndex);
    /// Keeps the pointers, so that the next bind to the same thread does no work. Realtime-safe: yes.
    virtual void unbindFromAudioThread();
    virtual void startProcessing() = 0;
    virtual std::int32_t process(std::int32_t frameCount, bool firstFlag, bool secondFlag) = 0;
    virtual void stopProcessing() = 0;

    std::int32_t getBlockSize() const noexcept { return mBlockSize; }
    std::int64_t getChannelStride() const noexcept { return mChannelStride; }
    const std::vector<float*>& getInputChannels() const noexcept { return mInputChannels; }
    const std::vector<float*>& getOutputChannels() const noexcept { return mOutputChannels; }
    std::int32_t* getNoteInputCount() const noexcept { return mNoteInputCount; }
    PluginMidiEvent* getNoteInputEvents() const noexcept { return mNoteInputEvents; }
    std::int32_t getNoteInputCapacity() const noexcept { return mNoteInputCapacity; }
    std::int32_t* getNoteOutputCount() const noexcept { return mNoteOutputCount; }
    PluginMidiEvent* getNoteOutputEvents() const noexcept { return mNoteOutputEvents; }
    std::int32_t getNoteOutputCapacity() const noexcept { return mNoteOutputCapacity; }
    std::int32_t* getParameterChangeCount() const noexcept { return mParameterChangeCount; }
    PluginParameterChange* getParameterChanges() const noexcept { return mParameterChanges; }
    std::int32_t getParameterChangeCapacity() const noexcept { return mParameterChangeCapacity; }
    PluginTransportInfo* getTransportInfo() const noexcept { return mTransportInfo; }
    /// -1 while unbound.
    std::int32_t getCurrentAudioThread() const noexcept { return mCurrentAudioThread; }
    /// The block the pointers point into; -1 before the first bind.
    std::int32_t getBoundBlock() const noexcept { return mBoundBlock; }

    const base::core::SmartPtr<PluginNativeAudioContext>& getNativeContext() const noexcept { return mNativeContext; }
    /// Main thread, before the context is handed to an audio thread.
    void setNativeContext(base::core::SmartPtr<PluginNativeAudioContext> nativeContext);

private:
    std::int32_t mBlockSize;
    std::int64_t mChannelStride;
    std::vector<float*> mInputChannels;
    std::vector<float*> mOutputChannels;
    std::int32_t* mNoteInputCount = nullptr;
    PluginMidiEvent* mNoteInputEvents = nullptr;
    std::int32_t mNoteInputCapacity;
    std::int32_t* mNoteOutputCount = nullptr;
    PluginMidiEvent* mNoteOutputEvents = nullptr;
    std::int32_t mNoteOutputCapacity;
    std::int32_t* mParameterChangeCount = nullptr;
    PluginParameterChange* mParameterChanges = nullptr;
    std::int32_t mParameterChangeCapacity;
    PluginTransportInfo* mTransportInfo = nullptr;
    std::int32_t mCurrentAudioThread = -1;
    std::int32_t mBoundBlock = -1;
    base::core::SmartPtr<PluginNativeAudioContext> mNativeContext;
    /// The samples of the channels past the block's, input channels first; one allocation for all of them.
    std::vector<float> mPrivateSamples;
};

/// The plug-in standard's part of an audio context: one bus-buffer record per bus, re-pointed at the context's
/// channel pointers whenever it binds.
class PluginNativeAudioContext : public base::core::Object {
public:
    static constexpr std::int32_t MAX_BUSES = 64;

    /// A bus's channels as the plug-in standard lays them out.
    struct BusBuffers {
        std::int32_t channelCount = 0;
        std::uint64_t silenceFlags = 0;
        float** channelBuffers = nullptr;
    };
    static_assert(sizeof(BusBuffers) == 24);

    /// Buses past MAX_BUSES get no record.
    PluginNativeAudioContext(const PluginIOState& ioState, PluginAudioContext& audioContext);

    /// Points each bus record at its first channel among the context's channel pointers.
    virtual void updateBusBuffers();

    std::int32_t getInputBusCount() const noexcept { return mInputBusCount; }
    std::int32_t getOutputBusCount() const noexcept { return mOutputBusCount; }
    BusBuffers* getInputBusBuffers() noexcept { return mInputBusBuffers; }
    BusBuffers* getOutputBusBuffers() noexcept { return mOutputBusBuffers; }

protected:
    const PluginIOState* mIOState;
    PluginAudioContext* mAudioContext;
    std::int32_t mInputBusCount;
    std::int32_t mOutputBusCount;
    BusBuffers mInputBusBuffers[MAX_BUSES];
    BusBuffers mOutputBusBuffers[MAX_BUSES];
};

/// Calls the instance directly, on the audio thread that processes it.
class LocalPluginAudioContext final : public PluginAudioContext {
public:
    /// The instance must outlive the context (it owns the IO state that carries it).
    LocalPluginAudioContext(std::int32_t blockSize, const PluginIOState& ioState, PluginInstance& instance);

    void startProcessing() override;
    std::int32_t process(std::int32_t frameCount, bool firstFlag, bool secondFlag) override;
    void stopProcessing() override;

private:
    /// Acts on the instance's simulated-crash and simulated-hang flags, then marks the calling thread as the
    /// instance's audio caller for the call.
    template <typename Call>
    auto callInstance(Call&& call);

    PluginInstance* mInstance;
};

} // namespace pluginhost
