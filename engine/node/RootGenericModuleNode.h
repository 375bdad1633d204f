// engine/node/RootGenericModuleNode.h — the node of a device's outermost module (a native device's contents, a
// plug-in device's own module), which runs the device's voices. Its voice table keeps a state byte per voice, 0
// for a free voice and anything else for one that plays; atom nodes owned by the module read these bytes as
// their voices' active flags, so that gated atoms run, start and stop only the voices in use. An atom node whose
// processors changed tells its module, which drops what it kept of that node's voice connections.
//
// The table lives inside the node with room for MAX_VOICES voices, so that a voice count arriving on the audio
// thread never allocates. Document thread while the node is built; audio thread once it is in the graph.
#pragma once

#include "engine/node/ComponentNodeWithChildren.h"

#include <array>
#include <cstdint>

namespace kst::core {

class RootGenericModuleNode : public ComponentNodeWithChildren {
public:
    /// The room of the voice table; a device allocates fewer voices than this.
    static constexpr std::uint32_t MAX_VOICES = 1024;
    /// The state of a voice that does not play.
    static constexpr std::uint8_t FREE_VOICE = 0;

    /// One state byte per voice of the table, FREE_VOICE for an inactive voice; getVoiceTableSize() of them.
    const std::uint8_t* getActiveVoiceFlags() const noexcept { return mVoiceStates.data(); }
    std::uint32_t getVoiceTableSize() const noexcept { return mVoiceTableSize; }
    /// Voices outside the table are inactive.
    bool isVoiceActive(std::uint32_t voice) const noexcept
    {
        return voice < mVoiceTableSize && mVoiceStates[voice] != FREE_VOICE;
    }
    /// Ignores a voice outside the table.
    void setVoiceState(std::uint32_t voice, std::uint8_t state) noexcept;

    /// Drops what the module kept of node's voice connections, whose processors changed; nothing kept here.
    virtual void discardVoiceConnections(const ComponentNode*) {}

    /// A fresh table with every voice free; voices that played are dropped without being stopped. A count above
    /// MAX_VOICES is a programming error and keeps MAX_VOICES.
    void setVoiceCount(std::uint32_t count) override;

protected:
    explicit RootGenericModuleNode(EngineObjectInterface* object = nullptr) : ComponentNodeWithChildren(object) {}

private:
    std::array<std::uint8_t, MAX_VOICES> mVoiceStates{};
    std::uint32_t mVoiceTableSize = 0;
};

} // namespace kst::core
