// engine/model/tests/ChainSelectorRig.h — what the chain selector tests share: a selector of a kind with its
// nested chains and its index atom's real node, made from model objects under a running manager and a 256-frame
// engine at 44,100 Hz, with an audio and a note input the test fills, and the note events the rules read.
#pragma once

#include "engine/analysis/AnalysisNodes.h"
#include "engine/control/IntegerValueAtomNodes.h"
#include "engine/devices/ChainSelectorNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/model/core/ChainSelector.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/GeneratedAccessors.h"

#include "tools/frontend/RecordBuilder.h"

#include <cstdint>
#include <vector>

namespace kst::model_test {

using engine::NoteEvent;

inline constexpr std::uint32_t SELECTOR_BLOCK = 256;

inline core::EngineObjectNode* newSelectorAtomNode(core::EngineObject& object)
{
    return new core::IndexedValueAtomNode(dynamic_cast<core::IndexedValueAtom&>(object));
}
/// The node the index atom's shared-memory helper makes, which the atom's node holds.
inline core::EngineObjectNode* newSelectorAtomHelperNode(core::EngineObject& object)
{
    return new core::EngineSharedMemoryHelperNode(&object);
}
inline constexpr const char* SELECTOR_ATOM_HELPER_CLASS = "kestrel_core.engine_shared_memory_helper";

inline NoteEvent noteOn(std::int32_t key, std::int32_t channel = 0, std::int32_t time = 0)
{
    return NoteEvent(time, NoteEvent::NOTE_ON, channel, key, 0.5f);
}
inline NoteEvent noteOff(std::int32_t key)
{
    return NoteEvent(0, NoteEvent::NOTE_OFF, 0, key, 0.0f);
}
inline NoteEvent wrapped(std::int32_t status, std::int32_t first, std::int32_t second, std::int32_t channel = 0)
{
    return NoteEvent(0, NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, 0, status | first << 8 | second << 16);
}

/// The left channel of a stereo block of the selectors' size.
inline std::vector<float> leftChannelOf(const engine::AudioBuffer& buffer)
{
    std::vector<float> left(SELECTOR_BLOCK);
    for (std::uint32_t frame = 0; frame < SELECTOR_BLOCK; ++frame) {
        left[frame] = buffer.getSamples()[buffer.isConstant() ? 0 : 2 * frame];
    }
    return left;
}

/// While it lives: the index atom's real node and its helper's, and no node for the strips' atoms and meters.
class SelectorNodeFactories {
public:
    SelectorNodeFactories()
    {
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, &noStripNodeOf);
        }
        core::installNodeFactory("kestrel_core.chain_selector_indexed_value_atom", &newSelectorAtomNode);
        core::installNodeFactory(SELECTOR_ATOM_HELPER_CLASS, &newSelectorAtomHelperNode);
    }
    ~SelectorNodeFactories()
    {
        core::installNodeFactory("kestrel_core.chain_selector_indexed_value_atom", nullptr);
        core::installNodeFactory(SELECTOR_ATOM_HELPER_CLASS, nullptr);
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, nullptr);
        }
    }
    SelectorNodeFactories(const SelectorNodeFactories&) = delete;
    SelectorNodeFactories& operator=(const SelectorNodeFactories&) = delete;
};

/// The index atom's value type: 16 items whose ids are their indices, ids from firstId on.
inline base::core::SmartPtr<core::IndexedValueType> newSelectorIndexType(orrery::core::Model& model,
                                                                        std::int32_t firstId)
{
    auto type = newCoreObject<core::IndexedValueType>(model, "indexed_value_type", firstId);
    for (std::int32_t id = 0; id < 16; ++id) {
        auto item = newCoreObject<core::IndexedValueItem>(model, "indexed_value_item", firstId + 1 + id);
        item->setId(id);
        type->insertIntoItems(item.get(), static_cast<std::size_t>(id));
    }
    return type;
}

/// The front end's request that the selector select index.
inline base::core::SmartPtr<orrery::core::ModelObject> requestOfIndex(std::int32_t selector, std::int32_t index)
{
    return frontend::RecordBuilder("invoke_operation_request")
        .set("object_id", selector)
        .set("operation_id", core::ChainSelectorClass::RequestEffectiveIndexOperationDefinition::ID)
        .add("arguments", frontend::RecordBuilder("int32_protocol_value").set("value", index).build())
        .build();
}

/// A selector of a kind with its chains and its index atom's real node (items 0 to chains − 1, value 0), made
/// under a running manager with a 256-frame engine at 44,100 Hz; the selector's inputs are the rig's.
class SelectorRig {
public:
    SelectorRig(const char* className, std::int32_t chains)
    {
        context.blockFrames = SELECTOR_BLOCK;
        context.sampleRate = 44100.0;
        selector = newCoreObject<core::ChainSelector>(schemaModel(), className, 50);
        auto type = newSelectorIndexType(schemaModel(), 60);
        auto& atom = dynamic_cast<core::IndexedValueAtom&>(*selector->getIndexedValueAtom());
        orrery::core::replaceValue<core::ValueAtomClass::ValueTypeRelationshipDefinition>(atom, type.get());
        atom.setValue(0);
        for (std::int32_t index = 0; index < chains; ++index) {
            addChain(index);
        }
        node = dynamic_cast<core::ChainSelectorNode*>(core::EngineObject::initializedNodeOf(selector.get()));
        audio.getBuffer()->setConstant(0.0f);
        node->connectInport(0, &audio);
        node->connectInport(1, &notes);
        // As its owner's adoption would.
        node->refreshProcessFunc();
        atomNode = dynamic_cast<core::IndexedValueAtomNode*>(node->getIndexedValueAtomNode());
        publishAndApply();
    }
    ~SelectorRig()
    {
        selector = nullptr;
        EXPECT_EQ(running.manager.settle(), 0u);
    }

    void addChain(std::int32_t index)
    {
        selector->insertIntoNestedDeviceChains(
            newCoreObject(schemaModel(), "nested_device_chain", 100 + mNextChain++).get(),
            static_cast<std::size_t>(index));
    }
    void removeChain(std::int32_t index)
    {
        selector->removeFromNestedDeviceChains(selector->getNestedDeviceChainsItem(static_cast<std::size_t>(index)),
                                               static_cast<std::size_t>(index), true);
    }
    void publishAndApply()
    {
        running.manager.publish();
        running.manager.applyPublishedBatchesRtSafe();
    }
    /// The node's messages reach the selector, as on the document thread's tick.
    void deliver() { running.manager.deliverComponentMessages(); }
    void sendInt(std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        node->handleMessage(id, &arguments);
    }
    void sendBool(std::uint32_t id, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        node->handleMessage(id, &arguments);
    }
    /// One event as the selection pass hands it on.
    void handle(const NoteEvent& event)
    {
        node->handleSelectionEvent(event);
        node->handleNoteOnSelection(event);
    }
    /// The atom's block made here instead of by the selector: value + modulation per frame (one value: constant).
    void indexBlock(const std::vector<float>& modulation)
    {
        atomNode->setDisabled(true);
        atomNode->refreshProcessFunc();
        atomNode->processModulatedBlock(context, modulation.data(), modulation.size() == 1);
    }
    /// Every frame of the audio input at value.
    void play(float value)
    {
        engine::AudioBuffer& buffer = *audio.getBuffer();
        for (std::uint32_t index = 0; index < SELECTOR_BLOCK * 2; ++index) {
            buffer.getSamples()[index] = value;
        }
        buffer.setStride(2);
    }
    /// Started, the input playing at 0.5, and one block with index 0: chain 0 fully faded in.
    void startWithChainZeroIn()
    {
        node->start();
        play(0.5f);
        indexBlock({0.0f});
        node->getProcessFunc()(&context);
    }
    core::EffectSelectorNode& effect() { return dynamic_cast<core::EffectSelectorNode&>(*node); }
    /// Left channel of the effect selector's output for the last block.
    std::vector<float> output()
    {
        return leftChannelOf(*static_cast<const engine::AudioBuffer*>(node->getOutport(0)->findBuffer()));
    }
    std::int32_t stored() const { return selector->getEffectiveIndex(); }

    const SelectorNodeFactories factories;
    const engine::tests::TestEngine engine{static_cast<std::int32_t>(SELECTOR_BLOCK), 44100.0};
    RunningDeviceNodes<FrontEndBatches> running;
    engine::Context context;
    engine::AudioOutport audio{SELECTOR_BLOCK, 2};
    engine::EventOutport notes{engine::createEventBuffer(engine::NOTE_PORT_CODE, 16)};
    base::core::SmartPtr<core::ChainSelector> selector;
    core::ChainSelectorNode* node = nullptr;
    core::IndexedValueAtomNode* atomNode = nullptr;

private:
    std::int32_t mNextChain = 0;
};

} // namespace kst::model_test
