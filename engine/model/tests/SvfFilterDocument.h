// engine/model/tests/SvfFilterDocument.h — the document of the state-variable filter's end-to-end and concurrency
// tests: a device contents of some voices running one stereo filter, its six inports unconnected (input silent,
// filter type "bypass", cutoff 1000 Hz, gain 1, resonance 0.7, switched on).
#pragma once

#include "engine/atoms/SvfFilterAtom.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <cstdint>

namespace kst::model_test {

inline constexpr std::int32_t SVF_HOLDER = 1;
inline constexpr std::int32_t SVF_CONTENTS = 10;
/// Its ports follow its id; its connections follow SVF_WIRING.
inline constexpr std::int32_t SVF_FILTER = 20;
inline constexpr std::int32_t SVF_WIRING = 40;

/// Polyphonic, so that each of the contents' voices runs a processor of its own.
inline base::core::SmartPtr<FamilyHolder> newSvfFilterDocument(orrery::core::Model& model, std::int32_t voices)
{
    return newHolderOf(model, SVF_HOLDER, {{"device_contents", SVF_CONTENTS}}, [&](orrery::core::ModelObject& object) {
        auto& contents = dynamic_cast<core::DeviceContents&>(object);
        contents.setAllocatedVoices(voices);
        base::core::SmartPtr<orrery::core::ModelObject> created(
            model.getClass("kestrel_common_atoms.svf_filter_atom")->newInstance());
        created->initializeProperties();
        created->setObjectId(SVF_FILTER);
        auto& atom = dynamic_cast<common_atoms::SvfFilterAtom&>(*created);
        std::int32_t id = SVF_FILTER;
        const auto addInport = [&](const char* className, const core::ChannelCount* channels) {
            atom.insertIntoInPorts(newSignalPort(model, className, ++id, channels).get(), atom.getInPortsCount());
        };
        addInport("audio_port", &core::ChannelCount::STEREO);
        addInport("integer_port", nullptr);
        for (int k = 0; k < 3; ++k) {
            addInport("audio_port", &core::ChannelCount::MONO);
        }
        addInport("boolean_port", nullptr);
        atom.insertIntoOutPorts(newSignalPort(model, "audio_port", ++id, &core::ChannelCount::STEREO).get(), 0);
        wire(model, atom, SVF_WIRING,
             {{nullptr, 0.0}, {nullptr, 13.0}, {nullptr, 1000.0}, {nullptr, 1.0}, {nullptr, 0.7}, {nullptr, 1.0}},
             true);
        contents.insertIntoChildComponents(created.get(), 0);
        contents.insertIntoComponentsToExecute(created.get(), 0);
    });
}

} // namespace kst::model_test
