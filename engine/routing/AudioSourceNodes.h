// engine/routing/AudioSourceNodes.h — the two audio sources inside the engine's graph. A selectable source yields
// whatever its owner (a track, a device, a chain, an audio-out routing component) connects to it; a send source
// yields a send's or the monitoring router's signal, and the shared silence for a whole block while any of its
// listed track mixers mutes its sends.
//
// Document thread while built; audio thread once in the graph (the mixer list changes between blocks).
#pragma once

#include "engine/routing/BusNodes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::core {

class SendMuteSourceHolder;

/// The node of every class of the "selectable_audio_source" family.
class SelectableAudioSourceNode final : public AudioSourceNode {
public:
    /// One int32: the recording delay.
    static constexpr std::uint32_t RECORDING_DELAY_MESSAGE = 0;

    SelectableAudioSourceNode(EngineObjectInterface* object, std::uint32_t channelCount,
                              std::int32_t recordingDelay) noexcept
        : AudioSourceNode(object, channelCount), mRecordingDelay(recordingDelay)
    {
    }

    /// Set by the owner that feeds the source; null for none. Not owned.
    void setAudioOutport(const engine::AudioOutport* outport) noexcept { mOutport = outport; }

    bool isLiveInput() const noexcept override { return false; }
    /// The buffer the outport resolves to, following its forwarding; null without an outport.
    engine::AudioBuffer* getAudioBuffer() noexcept override;
    const engine::AudioOutport* getAudioOutport() const noexcept override { return mOutport; }
    /// The recording delay, whatever the arguments.
    std::uint32_t getRecordingDelay(std::uint32_t defaultDelay, std::uint32_t baseDelay) const override;
    std::int32_t getStoredRecordingDelay() const noexcept { return mRecordingDelay; }

    /// Index 0: the outport (null while none is set); any other index is null.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// RECORDING_DELAY_MESSAGE; other ids are the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    const engine::AudioOutport* mOutport = nullptr;
    std::int32_t mRecordingDelay;
};

/// The node of a "send_audio_source". Its mixers are the nodes of "track_mixers_to_mute_from", in child list 0;
/// a mixer's node that shows no SendMuteSourceHolder never mutes.
class SendAudioSourceNode final : public AudioSourceNode {
public:
    static constexpr std::uint32_t MIXERS_CHILD_LIST = 0;
    /// Mixers the list holds without allocating; an insertion past them is refused and counted.
    static constexpr std::size_t MIXER_CAPACITY = 64;

    /// No mixers yet (appendMixer adds them), no outport.
    SendAudioSourceNode(EngineObjectInterface* object, std::uint32_t channelCount);

    /// Set by the owner: the send module's node or the monitoring router's. Not owned.
    void setAudioOutport(const engine::AudioOutport* outport) noexcept { mOutport = outport; }
    std::size_t getMixerCount() const noexcept { return mMixers.size(); }
    EngineObjectNode* getMixer(std::size_t index) const noexcept { return mMixers[index].node; }
    std::uint64_t getRefusedMixerCount() const noexcept { return mRefusedMixers; }

    bool isLiveInput() const noexcept override { return false; }
    /// The shared silence while a listed mixer's send mute reads true; else the outport's buffer, following its
    /// forwarding; null without an outport.
    engine::AudioBuffer* getAudioBuffer() noexcept override;
    const engine::AudioOutport* getAudioOutport() const noexcept override { return mOutport; }

    /// Document thread, before the graph: appends the node of a listed mixer.
    void appendMixer(EngineObjectNode* mixer);
    // List 0 only; another list is a programming error ("Unknown child type"), then nothing. An index the list
    // lacks is an assertion, then nothing.
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void clearChildNodes(std::uint32_t childList) override;

private:
    struct Mixer {
        EngineObjectNode* node;
        SendMuteSourceHolder* holder;
    };

    static bool isMixerList(std::uint32_t childList);

    const engine::AudioOutport* mOutport = nullptr;
    std::vector<Mixer> mMixers;
    std::uint64_t mRefusedMixers = 0;
};

} // namespace kst::core
