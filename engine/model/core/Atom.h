// engine/model/core/Atom.h — the smallest processing unit of the document: its channel count and oversampling
// shape the processors its node runs, so either one from the front end makes an atom with a node resend its
// settings: the voice count, then (for atoms that run processors) a description and one processor per voice,
// built here on the document thread so that the audio thread never constructs one.
#pragma once

#include "engine/model/core/AtomBase.h"

#include "engine/node/AtomNode.h"

#include <cstdint>

namespace engine {
class ProcessorCreatorSingletonBase;
}

namespace kst::core {

class Atom : public AtomBase, public AtomInterface {
public:
    using AtomBase::AtomBase;

    /// Stores when it differs; then an atom with a node resends its settings.
    void setChannelCount(const orrery::core::EnumValue* value) override;
    /// Stores when it differs; then an atom with a node resends its settings, also for an unchanged value.
    void setOversampling(const orrery::core::EnumValue* value) override;
    /// Resends the settings.
    void onPolyphonyChanged(bool effectivelyPolyphonic) override;
    /// Resends the settings when the voice count differs from the last one sent.
    void sendVoiceCountToNode() override;
    /// The node of an installed factory, else an AtomNode for an atom with a processor creator, else none.
    EngineObjectNode* instantiateNode() override;

    /// The voice count, then, when the atom needs processors, a new description and processors, then the
    /// extra settings; nothing without a node.
    virtual void sendSettingsToNode();
    /// The creator of the atom's processor type; null for an atom that builds its processing otherwise.
    virtual const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const { return nullptr; }
    virtual void sendExtraSettingsToNode() {}
    bool needsProcessors() const override { return true; }
    virtual bool hasProcessorPerVoice() const { return true; }

    /// A new description: the oversampling ordinal, each port's kind in order, the creator and this atom.
    ProcessorDescription* makeProcessorDescription() override;
    /// One processor per voice (one when not per voice, none for zero voices) from description's creator, each
    /// told the voice count and its voice; an empty list without a creator.
    ProcessorList* createProcessors(const ProcessorDescription& description) override;

    std::int32_t getLastVoiceCount() const noexcept { return mLastVoiceCount; }

private:
    std::int32_t mLastVoiceCount = 0;
};

} // namespace kst::core
