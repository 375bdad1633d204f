// engine/model/core/DecimalValueAtom.h — a value atom whose value is a double: volumes, pans, tempos and the
// continuous device parameters.
#pragma once

#include "engine/model/core/DecimalValueAtomBase.h"

#include <cstdint>

namespace engine {
class ProcessorCreatorSingletonBase;
}

namespace kst::core {

class DecimalValueAtom : public DecimalValueAtomBase {
public:
    using DecimalValueAtomBase::DecimalValueAtomBase;

    /// Stores a value that differs (a NaN always does), then sends it to the node, also when unchanged.
    void setValue(double value) override;
    /// Automation playback's value (0) and the engine's value (1) go to the front end; 1 also becomes the stored
    /// value without a change recorded.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The per-voice processor's creator, which the control domain installs; null before.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::core
