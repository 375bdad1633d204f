// engine/sampling/tests/MultisampleRig.h — a multisample document of zone layouts, with the sampling nodes
// installed (no engine runs), and its node built as the engine builds it; each zone's sample may name a file.
#pragma once

#include "engine/sampling/MultisampleNodes.h"
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/sampling/SingleSampleResource.h"
#include "engine/sampling/tests/SamplingModel.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MultisampleZoneBase.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SingleSampleResourceBase.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/GeneratedAccessors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::sampling_test {

using core::MultiSampleResourceNode;
using core::MultisampleZoneNode;
using Zone = core::MultisampleZoneClass;

/// One zone of a test document: its box (key, velocity, select: low, high, lower width, upper width), logic,
/// parameters and whether it has a resource.
struct ZoneLayout {
    std::int32_t keys[4] = {0, 127, 0, 0};
    std::int32_t velocities[4] = {0, 127, 0, 0};
    std::int32_t selects[4] = {0, 127, 0, 0};
    const orrery::core::EnumValue* logic = &core::MultisampleZoneLogic::ALWAYS_PLAY;
    double parameters[3] = {0.0, 0.0, 0.0};
    bool withResource = true;
    /// A logic number the front end sends the node after it was built, which no enumeration value has; -1 for none.
    std::int32_t sentLogic = -1;
    /// The "local_playback_path" of the zone's sample, none when empty, and the sample's end (s), root key and
    /// keytrack.
    std::string samplePath;
    double sampleEnd = 0.5;
    std::int32_t rootKey = 60;
    double keytrack = 1.0;
    double gainDb = 0.0;
    bool reverse = false;
    /// The sample's loop, in seconds, and its "loop_mode".
    double loopStart = 0.0;
    double loopEnd = 0.0;
    double loopCrossfade = 0.0;
    const orrery::core::EnumValue* loopMode = &core::LoopMode::OFF;
};

inline ZoneLayout keyZone(std::int32_t low, std::int32_t high, std::int32_t lowCf = 0, std::int32_t highCf = 0,
                          const orrery::core::EnumValue* logic = &core::MultisampleZoneLogic::ROUND_ROBIN)
{
    ZoneLayout zone;
    zone.keys[0] = low;
    zone.keys[1] = high;
    zone.keys[2] = lowCf;
    zone.keys[3] = highCf;
    zone.logic = logic;
    return zone;
}

/// One call of the play function.
struct Played {
    std::int32_t zoneIndex;
    float gain;
    double parameter1 = 0.0;
    double parameter2 = 0.0;
    double parameter3 = 0.0;
    const core::SingleSampleResourceData* sample = nullptr;

    bool operator==(const Played& other) const
    {
        return zoneIndex == other.zoneIndex && gain == other.gain && parameter1 == other.parameter1 &&
               parameter2 == other.parameter2 && parameter3 == other.parameter3;
    }
};

/// A multisample document of the layouts, with the sampling nodes installed (no engine runs), and its node built
/// as the engine builds it. The objects go first, then the nodes, as they would after the node's release.
class MultisampleRig {
public:
    explicit MultisampleRig(const std::vector<ZoneLayout>& layouts)
    {
        coreModel();
        core::installSamplingNodeFactories();
        for (std::size_t index = 0; index < layouts.size(); ++index) {
            resource->insertIntoZones(newZone(layouts[index]).get(), index);
        }
        node.reset(resource->createNode<MultiSampleResourceNode>());
        for (std::size_t index = 0; index < layouts.size(); ++index) {
            if (layouts[index].sentLogic >= 0) {
                engine::Arguments logic;
                logic.addInt32(layouts[index].sentLogic);
                zone(index).handleMessage(core::MultisampleZone::ZONE_LOGIC_MESSAGE, &logic);
            }
        }
    }
    ~MultisampleRig()
    {
        resource.reset();
        node.reset();
        for (const char* name : {"kestrel_core.single_sample_resource", "kestrel_core.multisample_zone",
                                 "kestrel_core.multisample_resource"}) {
            core::installNodeFactory(name, nullptr);
        }
    }
    MultisampleRig(const MultisampleRig&) = delete;
    MultisampleRig& operator=(const MultisampleRig&) = delete;

    std::vector<Played> select(std::int32_t key, std::int32_t velocity = 100, std::int32_t select = 0,
                               bool keepRoundRobinState = false)
    {
        std::vector<Played> played;
        node->getData()->selectSamples(
            key, velocity, select, keepRoundRobinState,
            [&](core::SingleSampleResourceData* sample, float gain, double zone1, double zone2, double zone3,
                std::int32_t zoneIndex) { played.push_back({zoneIndex, gain, zone1, zone2, zone3, sample}); });
        return played;
    }
    /// The zone indices that sound for the note.
    std::vector<std::int32_t> zonesOf(std::int32_t key, bool keepRoundRobinState = false)
    {
        std::vector<std::int32_t> zones;
        for (const Played& played : select(key, 100, 0, keepRoundRobinState)) {
            zones.push_back(played.zoneIndex);
        }
        return zones;
    }
    MultisampleZoneNode& zone(std::size_t index) const { return *node->getChildren().at(index); }

    // Declared before the document: deleted after it.
    std::unique_ptr<MultiSampleResourceNode> node;
    SmartPtr<core::MultisampleResource> resource = make<core::MultisampleResource>("multisample_resource");

private:
    static SmartPtr<orrery::core::ModelObject> newZone(const ZoneLayout& layout)
    {
        auto zone = make<core::MultisampleZone>("multisample_zone");
        setAsRead<Zone::LowKeyAttributeDefinition>(*zone, layout.keys[0]);
        setAsRead<Zone::HighKeyAttributeDefinition>(*zone, layout.keys[1]);
        setAsRead<Zone::LowKeyCfAttributeDefinition>(*zone, layout.keys[2]);
        setAsRead<Zone::HighKeyCfAttributeDefinition>(*zone, layout.keys[3]);
        setAsRead<Zone::LowVelocityAttributeDefinition>(*zone, layout.velocities[0]);
        setAsRead<Zone::HighVelocityAttributeDefinition>(*zone, layout.velocities[1]);
        setAsRead<Zone::LowVelocityCfAttributeDefinition>(*zone, layout.velocities[2]);
        setAsRead<Zone::HighVelocityCfAttributeDefinition>(*zone, layout.velocities[3]);
        setAsRead<Zone::LowSelectAttributeDefinition>(*zone, layout.selects[0]);
        setAsRead<Zone::HighSelectAttributeDefinition>(*zone, layout.selects[1]);
        setAsRead<Zone::LowSelectCfAttributeDefinition>(*zone, layout.selects[2]);
        setAsRead<Zone::HighSelectCfAttributeDefinition>(*zone, layout.selects[3]);
        setAsRead<Zone::ZoneParameter1AttributeDefinition>(*zone, layout.parameters[0]);
        setAsRead<Zone::ZoneParameter2AttributeDefinition>(*zone, layout.parameters[1]);
        setAsRead<Zone::ZoneParameter3AttributeDefinition>(*zone, layout.parameters[2]);
        zone->setZoneLogic(layout.logic);
        if (layout.withResource) {
            // The helper makes no node here (its factory is another domain's), so the sample shows no voices.
            auto sample = make<core::SingleSampleResource>("single_sample_resource");
            if (!layout.samplePath.empty()) {
                setAsRead<core::SingleSampleResourceClass::LocalPlaybackPathAttributeDefinition>(
                    *sample, base::core::String(layout.samplePath.c_str()));
            }
            setAsRead<core::SingleSampleResourceClass::SampleEndAttributeDefinition>(*sample, layout.sampleEnd);
            setAsRead<core::SingleSampleResourceClass::RootKeyAttributeDefinition>(*sample, layout.rootKey);
            setAsRead<core::SingleSampleResourceClass::KeytrackAttributeDefinition>(*sample, layout.keytrack);
            setAsRead<core::SingleSampleResourceClass::GainDbAttributeDefinition>(*sample, layout.gainDb);
            setAsRead<core::SingleSampleResourceClass::ReverseAttributeDefinition>(*sample, layout.reverse);
            setAsRead<core::SingleSampleResourceClass::LoopStartAttributeDefinition>(*sample, layout.loopStart);
            setAsRead<core::SingleSampleResourceClass::LoopEndAttributeDefinition>(*sample, layout.loopEnd);
            setAsRead<core::SingleSampleResourceClass::LoopCrossfadeLengthAttributeDefinition>(*sample,
                                                                                              layout.loopCrossfade);
            sample->setLoopMode(layout.loopMode);
            orrery::core::replaceValue<core::SingleSampleResourceClass::EngineSharedMemoryHelperRelationshipDefinition>(
                *sample, make<orrery::core::ModelObject>("engine_shared_memory_helper").get());
            orrery::core::replaceValue<Zone::ResourceRelationshipDefinition>(*zone, sample.get());
        }
        return zone;
    }
};

} // namespace kst::sampling_test
