// engine/model/tests/SamplerNodesRig.h — the sampler's nodes as the engine builds them, between the scripted front
// end and a client over real TCP: a family holder with two single-sample resources (each with its shared-memory
// helper) and a sampler resource component, or another document, the sampling domain's nodes and the helper's
// node installed, and the engine's node manager, whose batches the test applies as the audio thread would.
#pragma once

#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/SamplerResourceFamily.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/sampling/MultisampleNodes.h"
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/SamplerResourceComponent.h"
#include "engine/sampling/SamplerResourceComponentNode.h"
#include "engine/sampling/SamplerResourceNode.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/sampling/SingleSampleResource.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/MultisampleResourceBase.h"
#include "engine/model/core/MultisampleZoneBase.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SingleSampleResourceBase.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::model_test::sampler_nodes {

constexpr std::int32_t HOLDER_ID = 1;
/// SAMPLE and OTHER_SAMPLE have their helpers at id × 100.
enum : std::int32_t { SAMPLE = 10, OTHER_SAMPLE = 11, COMPONENT = 40 };
using Sample = core::SingleSampleResourceClass;
using Component = common_atoms::SamplerResourceComponentClass;
constexpr std::int32_t OBJECTS = FamilyHolderClass::ObjectsRelationshipDefinition::ID;
constexpr std::int32_t PLAYBACK_RESOURCE = Component::PlaybackResourceRelationshipDefinition::ID;

/// The sampler resource component COMPONENT, its required members filled from id COMPONENT × 100 on.
inline base::core::SmartPtr<orrery::core::ModelObject> newComponent(orrery::core::Model& model)
{
    base::core::SmartPtr<orrery::core::ModelObject> component(
        model.getClass(base::core::String("kestrel_common_atoms.sampler_resource_component"))->newInstance());
    component->initializeProperties();
    component->setObjectId(COMPONENT);
    std::int32_t nextId = COMPONENT * 100;
    fillRequiredRelationships(model, *component, nextId);
    return component;
}

inline base::core::SmartPtr<FamilyHolder> newSamplerDocument(orrery::core::Model& model)
{
    base::core::SmartPtr<FamilyHolder> holder = sampler::newHolder(model, HOLDER_ID);
    sampler::append(*holder, newCoreObject(model, "single_sample_resource", SAMPLE));
    sampler::append(*holder, newCoreObject(model, "single_sample_resource", OTHER_SAMPLE));
    sampler::append(*holder, newComponent(model));
    return holder;
}

/// A multisample whose zone i (id FIRST_ZONE + i, keys 36 to 48) holds the single-sample resource FIRST_ZONE_SAMPLE
/// + i (its helper at id × 100).
enum : std::int32_t { MULTISAMPLE = 30, FIRST_ZONE = 50, FIRST_ZONE_SAMPLE = 60 };
constexpr std::int32_t ZONES = core::MultisampleResourceClass::ZonesRelationshipDefinition::ID;

/// The holder lists the multisample, then the component.
inline base::core::SmartPtr<FamilyHolder> newMultisampleDocument(orrery::core::Model& model, std::int32_t zones)
{
    base::core::SmartPtr<FamilyHolder> holder = sampler::newHolder(model, HOLDER_ID);
    const auto multisample = newCoreObject<core::MultisampleResource>(model, "multisample_resource", MULTISAMPLE);
    for (std::int32_t index = 0; index < zones; ++index) {
        const base::core::SmartPtr<orrery::core::ModelObject> zone = sampler::newZone(FIRST_ZONE + index);
        orrery::core::replaceValue<core::MultisampleZoneClass::ResourceRelationshipDefinition>(
            *zone, newCoreObject(model, "single_sample_resource", FIRST_ZONE_SAMPLE + index).get());
        multisample->insertIntoZones(zone.get(), static_cast<std::size_t>(index));
    }
    sampler::append(*holder, multisample);
    sampler::append(*holder, newComponent(model));
    return holder;
}

/// The zone indices that sound for the note, in the order they sound. Audio thread.
inline std::vector<std::int32_t> zonesSounding(core::SamplerResourceData& record, std::int32_t key,
                                               std::int32_t select = 0, bool keepRoundRobinState = false)
{
    std::vector<std::int32_t> zones;
    record.selectSamples(key, 100, select, keepRoundRobinState,
                         [&zones](core::SingleSampleResourceData*, float, double, double, double,
                                  std::int32_t zoneIndex) { zones.push_back(zoneIndex); });
    return zones;
}

/// The nodes the engine installs for the sampler's objects, for the rig's lifetime.
class SamplerNodeFactories {
public:
    SamplerNodeFactories()
    {
        core::installSamplingNodeFactories();
        core::installNodeFactory(HELPER, core::newNodeOf<core::EngineSharedMemoryHelperNode>);
    }
    ~SamplerNodeFactories()
    {
        for (const char* name : {RESOURCE, ZONE, MULTISAMPLE, COMPONENT_CLASS, HELPER}) {
            core::installNodeFactory(name, nullptr);
        }
    }
    SamplerNodeFactories(const SamplerNodeFactories&) = delete;
    SamplerNodeFactories& operator=(const SamplerNodeFactories&) = delete;

private:
    static constexpr const char* RESOURCE = "kestrel_core.single_sample_resource";
    static constexpr const char* ZONE = "kestrel_core.multisample_zone";
    static constexpr const char* MULTISAMPLE = "kestrel_core.multisample_resource";
    static constexpr const char* COMPONENT_CLASS = "kestrel_common_atoms.sampler_resource_component";
    static constexpr const char* HELPER = "kestrel_core.engine_shared_memory_helper";
};

/// One event of the component's outport, as {time, record}.
using PublishedEvent = std::pair<std::int32_t, const void*>;

/// The engine's side of the rig. Members go in reverse order: the session's objects first, while the manager is
/// current and running, so that their nodes come back to it.
class SamplerNodesRig {
public:
    SamplerNodesRig() : SamplerNodesRig(newSamplerDocument(schemaModel())) {}
    /// The rig over another document of the holder HOLDER_ID.
    explicit SamplerNodesRig(base::core::SmartPtr<FamilyHolder> document)
        : family(std::make_unique<FamilySession>(sharedSchemaModel(), std::move(document), HOLDER_ID))
    {
        core::NodeManager::setRunning(&manager);
        family->session.start();
    }
    /// Lets the document go, then settles what its objects released: every node comes back once (ASan).
    ~SamplerNodesRig()
    {
        family.reset();
        manager.settle();
        core::NodeManager::setRunning(nullptr);
    }
    SamplerNodesRig(const SamplerNodesRig&) = delete;
    SamplerNodesRig& operator=(const SamplerNodesRig&) = delete;

    template <typename T = orrery::core::ModelObject>
    T& object(std::int32_t id) const
    {
        return dynamic_cast<T&>(*family->session.client->getObjectById(id));
    }
    template <typename Node>
    Node& nodeOf(std::int32_t id) const
    {
        return dynamic_cast<Node&>(*object<core::EngineObject>(id).getNode());
    }

    /// Makes the object's node on the document thread, and hands it to the audio side.
    template <typename Node>
    Node& makeNode(std::int32_t id)
    {
        Node* node = nullptr;
        family->session.onDocumentThread(
            [&] { node = &dynamic_cast<Node&>(*object<core::EngineObject>(id).createNode<core::EngineObjectNode>()); });
        return *node;
    }

    void send(const base::core::SmartPtr<orrery::core::ModelObject>& record) { family->sendAndServe(*record); }

    /// The document's tick and batch, then the audio thread's application of it, then the next tick, which frees
    /// the applied batch with what its messages hold.
    void apply()
    {
        family->session.onDocumentThread([&] { manager.publish(); });
        manager.applyPublishedBatchesRtSafe();
        family->session.onDocumentThread([&] { manager.deliverComponentMessages(); });
    }

    /// The document's tick while an audio thread applies the batches: what the applied batches released is given
    /// back, and the batch so far is published.
    void tick()
    {
        family->session.onDocumentThread([&] {
            manager.deliverComponentMessages();
            manager.publish();
        });
    }

    /// Rounds of ticks and chunks, so that what the document released is deleted; answers the deletions still
    /// pending.
    std::size_t settle()
    {
        for (int round = 0; round < 4; ++round) {
            apply();
        }
        std::size_t pending = 0;
        family->session.onDocumentThread([&] { pending = manager.getPendingDeletionCount(); });
        return pending;
    }

    /// One block of the component's node; its outport's events after it.
    static std::vector<PublishedEvent> block(common_atoms::SamplerResourceComponentNode& node)
    {
        node.processf(nullptr);
        const auto& events = *static_cast<engine::EventOutport*>(node.getOutport(0))->getEvents<engine::PointerEvent<void>>();
        std::vector<PublishedEvent> published;
        for (std::uint32_t index = 0; index < events.getCount(); ++index) {
            published.emplace_back(events[index].time, events[index].value);
        }
        return published;
    }

    const node_test::NodeEditsEnabled edits;
    const SamplerNodeFactories factories;
    FrontEndBatches manager;
    const core::NodeManager::CurrentScope current{&manager};
    std::unique_ptr<FamilySession> family;
};

/// The front end's request of kind request that sets the member memberId of objectId to value (field "value").
template <typename Value>
base::core::SmartPtr<orrery::core::ModelObject> setting(const char* request, std::int32_t objectId,
                                                        std::int32_t memberId, Value value)
{
    return change(request, objectId, memberId, "value", value);
}

inline base::core::SmartPtr<orrery::core::ModelObject> pathSetting(std::int32_t objectId, const std::string& path)
{
    return setting("string_value_change_request", objectId, Sample::LocalPlaybackPathAttributeDefinition::ID,
                   base::core::String(path.c_str()));
}

/// Points the component's playback resource at the object target; 0 sets it to null.
inline base::core::SmartPtr<orrery::core::ModelObject> playbackResourceSetting(std::int32_t target)
{
    if (target == 0) {
        return frontend::RecordBuilder("set_pointer_value_to_null_change_request")
            .set("object_id", COMPONENT)
            .set("property_id", PLAYBACK_RESOURCE)
            .build();
    }
    return change("set_pointer_value_to_object_change_request", COMPONENT, PLAYBACK_RESOURCE, "to_object_id", target);
}

} // namespace kst::model_test::sampler_nodes
