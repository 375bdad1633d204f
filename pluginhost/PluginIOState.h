// pluginhost/PluginIOState.h — the snapshot of a plug-in instance's audio buses, note ports and latency, built
// by the host whenever the instance starts or restarts processing and carried to the engine in the creation and
// restart replies. A state built from an instance also carries the audio context made for it; one read from a
// stream carries none.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

namespace pluginhost {

class PluginAudioContext;
class PluginInstance;

/// One bus: its name and the plug-in's own numbers of its channels.
class PluginAudioBus : public base::core::Object {
public:
    PluginAudioBus(const base::core::String& name, std::vector<std::int32_t> channels)
        : mName(name), mChannels(std::move(channels))
    {
    }
    explicit PluginAudioBus(base::core::InputStream& input);

    void write(base::core::OutputStream& output) const;

    const base::core::String& getName() const noexcept { return mName; }
    void setName(const base::core::String& name) { mName = name; }
    const std::vector<std::int32_t>& getChannels() const noexcept { return mChannels; }
    std::int32_t getChannelCount() const noexcept { return static_cast<std::int32_t>(mChannels.size()); }

private:
    base::core::String mName;
    std::vector<std::int32_t> mChannels;
};

using PluginAudioBuses = std::vector<base::core::SmartPtr<PluginAudioBus>>;

class PluginIOState : public base::core::Object {
public:
    /// The instance's buses, note ports and latency, with a local audio context of the host's block size, to
    /// which the instance may attach its standard's native context.
    explicit PluginIOState(PluginInstance& instance);
    explicit PluginIOState(base::core::InputStream& input);
    PluginIOState(PluginAudioBuses inputBuses, PluginAudioBuses outputBuses, bool hasNoteInput, bool hasNoteOutput,
                  std::int32_t latency);
    ~PluginIOState() override;

    void write(base::core::OutputStream& output) const;

    /// The same bus counts, note ports and channel lists; names and latency are not compared.
    bool hasSameStructure(const PluginIOState& other) const;

    const PluginAudioBuses& getInputBuses() const noexcept { return mInputBuses; }
    const PluginAudioBuses& getOutputBuses() const noexcept { return mOutputBuses; }
    /// Channels over all input (output) buses.
    std::int32_t getInputChannelCount() const noexcept;
    std::int32_t getOutputChannelCount() const noexcept;
    const base::core::SmartPtr<PluginAudioContext>& getAudioContext() const noexcept { return mAudioContext; }
    bool hasNoteInput() const noexcept { return mHasNoteInput; }
    bool hasNoteOutput() const noexcept { return mHasNoteOutput; }
    std::int32_t getLatency() const noexcept { return mLatency; }

private:
    PluginAudioBuses mInputBuses;
    PluginAudioBuses mOutputBuses;
    base::core::SmartPtr<PluginAudioContext> mAudioContext;
    bool mHasNoteInput = false;
    bool mHasNoteOutput = false;
    std::int32_t mLatency = 0;
};

} // namespace pluginhost
