// pluginhost/vst3/Vst3NativeAudioContext.h — the VST 3 part of an audio context: the ProcessData that a process
// call hands the plug-in, with its transport and the block's two event lists. The bus records are the base's,
// laid out as the standard's AudioBusBuffers, so re-pointing them at the context's channels (whenever the
// context binds) is all a block needs; the event lists hold room for a full block of host events from the start.
//
// Threads: made on the host's main thread; then used by the audio thread that processes the context.
#pragma once

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/vst3/Vst3Processing.h"

namespace pluginhost {

class Vst3EventList;
class Vst3ParameterChanges;

class Vst3NativeAudioContext final : public PluginNativeAudioContext {
public:
    /// The context's initial transport state: project time, tempo and time signature valid.
    static constexpr Steinberg::uint32 INITIAL_STATE = 0x2600;

    /// Bus counts are capped at MAX_BUSES; the changes are the instance's, which outlives the context.
    Vst3NativeAudioContext(const PluginIOState& ioState, PluginAudioContext& audioContext,
                           Vst3ParameterChanges& inputChanges, Vst3ParameterChanges& outputChanges);
    ~Vst3NativeAudioContext() override;

    Steinberg::Vst::ProcessData& getProcessData() noexcept { return mProcessData; }
    Steinberg::Vst::ProcessContext& getProcessContext() noexcept { return mProcessContext; }
    Vst3EventList& getInputEvents() noexcept { return *mInputEvents; }
    Vst3EventList& getOutputEvents() noexcept { return *mOutputEvents; }
    const PluginIOState& getIOState() const noexcept { return *mIOState; }
    PluginAudioContext& getAudioContext() const noexcept { return *mAudioContext; }

private:
    Steinberg::Vst::ProcessData mProcessData{};
    Steinberg::Vst::ProcessContext mProcessContext{};
    Vst3EventList* mInputEvents;
    Vst3EventList* mOutputEvents;
};

} // namespace pluginhost
