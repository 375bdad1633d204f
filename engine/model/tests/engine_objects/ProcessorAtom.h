// engine/model/tests/engine_objects/ProcessorAtom.h — an atom whose processors are the test processor given to
// it, and whose need of processors, one per voice or one, a test switches; it counts its extra settings.
#pragma once

#include "engine/model/tests/engine_objects/ProcessorAtomBase.h"

namespace kst::model_test {

class ProcessorAtom final : public ProcessorAtomBase {
public:
    using ProcessorAtomBase::ProcessorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override { return creator; }
    bool needsProcessors() const override { return processors; }
    bool hasProcessorPerVoice() const override { return perVoice; }
    void sendExtraSettingsToNode() override { ++extraSettingsSent; }

    const engine::ProcessorCreatorSingletonBase* creator = nullptr;
    bool processors = true;
    bool perVoice = true;
    int extraSettingsSent = 0;
};

} // namespace kst::model_test
