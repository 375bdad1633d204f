// engine/model/core/Atom.h — the smallest processing unit of the document: its channel count and oversampling
// shape the processors its node runs, so either one from the front end makes an atom with a node resend its
// settings.
#pragma once

#include "engine/model/core/AtomBase.h"

namespace engine {
class ProcessorCreatorSingletonBase;
}

namespace kst::core {

class Atom : public AtomBase {
public:
    using AtomBase::AtomBase;

    /// Stores when it differs; then an atom with a node resends its settings.
    void setChannelCount(const orrery::core::EnumValue* value) override;
    /// Stores when it differs; then an atom with a node resends its settings, also for an unchanged value.
    void setOversampling(const orrery::core::EnumValue* value) override;

    /// The factory of the processors the atom's node runs; null: the atom has none of its own.
    virtual const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const { return nullptr; }

    /// Sends the node what it derives its processing from (voice count, processors); nothing yet.
    virtual void sendSettingsToNode() {}
};

} // namespace kst::core
