// engine/atoms/VoiceCombiningNodes.h — the nodes of the atoms that gather a device's voices. The combiner and
// the sum run one processor over every voice: each of its ports is read once per voice (inport port × V +
// voice) and written once. The last-voice node runs no processor: its outport forwards the outport of the voice
// that started last, falling back to the newest voice still in use when that one stops, and to silence when none
// is.
//
// Document thread while built and refreshed; audio thread once in the graph (connections, voice starts and stops,
// processing). Nothing here allocates after construction: the last-voice node has room for every voice a device
// can hold, and its silent sources exist for the life of the process.
#pragma once

#include "engine/node/AtomNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Outport.h"

#include <array>
#include <cstdint>

namespace kst::common_atoms {

/// Per-voice inports on the one processor; the outports are the processor's own.
class VoiceCombiningAtomNode : public core::AbstractAtomNode {
public:
    /// The processor's outport; null beyond its outports.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Connects the outport to the port of every voice of the processor.
    void connectInport(std::uint32_t port, const engine::Outport* outport) override;
    /// Connects the outport to the port of that voice only (null disconnects); nothing for a port or voice
    /// beyond the processor's.
    void connectVoiceInport(std::uint32_t port, std::uint32_t voice, const engine::Outport* outport) override;
    bool hasVoiceInports() const override { return true; }
    bool hasVoiceOutports() const override { return false; }
    /// Its one processor reads every voice in one run.
    bool allowsParallelVoices() const override { return false; }
    /// Nothing: the one processor serves every voice, not the voice of its index.
    void startVoice(std::uint32_t) override {}
    void stopVoice(std::uint32_t) override {}
    /// Links each new processor to this node, whose voice table it reads.
    void attachProcessor(engine::Processor* processor) override;
    /// The processor's own process function, connected or not.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

protected:
    explicit VoiceCombiningAtomNode(core::EngineObjectInterface* object) : AbstractAtomNode(object) {}
};

class AudioVoiceCombinerAtomNode final : public VoiceCombiningAtomNode {
public:
    explicit AudioVoiceCombinerAtomNode(core::EngineObjectInterface* object = nullptr)
        : VoiceCombiningAtomNode(object)
    {
    }
};

class AudioVoiceSumAtomNode final : public VoiceCombiningAtomNode {
public:
    explicit AudioVoiceSumAtomNode(core::EngineObjectInterface* object = nullptr) : VoiceCombiningAtomNode(object) {}
};

class LastVoiceAtomNode final : public core::ComponentNode {
public:
    /// The port code of integer events.
    static constexpr std::int32_t INT_EVENT_PORT_CODE = 13;
    /// The code of a port that does not exist.
    static constexpr std::int32_t NO_PORT_CODE = 30;
    static constexpr std::uint32_t MAX_VOICES = core::VoiceTable::MAX_VOICES;
    static constexpr std::int32_t NO_VOICE = -1;

    /// The audio code of 1, 2, 4 or 8 channels, NO_PORT_CODE for any other count.
    static std::int32_t audioPortCode(std::int32_t channels) noexcept;
    /// The channels of an ordinal of "channel_count" (parent, scalar, mono, stereo, quad, surround 5.1, octa): 2,
    /// 1, 1, 2, 4, 0, 8; 0 for any other ordinal.
    static std::int32_t channelsOfOrdinal(std::int32_t ordinal) noexcept;

    /// A node of port code (audio 0 to 3, INT_EVENT_PORT_CODE, or NO_PORT_CODE), silent until voices connect.
    LastVoiceAtomNode(core::EngineObjectInterface* object, std::int32_t portCode);

    std::int32_t getPortCode() const noexcept { return mPortCode; }
    std::int32_t getChannelCount() const noexcept { return mChannelCount; }
    std::int32_t getLastVoice() const noexcept { return mLastVoice; }

    /// 0: the event proxy for an event code, the audio proxy for an audio code, none for NO_PORT_CODE.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Port 0: the outport of every voice, and the proxy's target.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Port 0: the voice's outport; the proxy's target when the voice is the last one.
    void connectVoiceInport(std::uint32_t index, std::uint32_t voice, const engine::Outport* outport) override;
    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 1; }
    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    bool hasVoiceInports() const override { return true; }
    bool hasVoiceOutports() const override { return false; }

    /// The voice count, the channel count and port code of an audio last-voice atom, and silence.
    void refresh() override;
    /// Silence and no last voice; outports of voices beyond count are forgotten.
    void setVoiceCount(std::uint32_t count) override;
    void start() override;
    void stop() override;
    /// The voice becomes the last voice.
    void startVoice(std::uint32_t voice) override;
    /// The last voice stopping gives way to the newest other voice in use, or to silence.
    void stopVoice(std::uint32_t voice) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    bool isEventCode() const noexcept { return mPortCode > 7 && mPortCode != NO_PORT_CODE; }
    void pointAtSilence() noexcept;
    /// Silence for null.
    void pointAt(const engine::Outport* outport) noexcept;

    engine::ProxyAudioOutport mAudioProxy;
    engine::ProxyEventOutport mEventProxy;
    std::array<const engine::Outport*, MAX_VOICES> mVoiceOutports{};
    std::int32_t mPortCode;
    std::int32_t mChannelCount = 0;
    std::int32_t mLastVoice = NO_VOICE;
};

} // namespace kst::common_atoms
