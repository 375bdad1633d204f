// engine/model/tests/NoteDeviceRig.h — what the tests of the devices that route notes into their chains share: an
// instrument selector, a note-effect selector or a note-effect layer (id 10) with three nested chains (11 to 13)
// that read their dedicated note inputs, a selector's index atom holding items 0 to 15 with its real node, served
// by the scripted front end over real TCP to a client whose edits queue on the engine's node manager. A test audio
// thread applies the published batches pass after pass and, when the test hands it a note script, runs the
// device's block on it and keeps what each chain's dedicated input and the device's outputs held after it, and the
// heap allocations it made (the engine's fixed-block pools are made once, as at start-up).
//
// Events are written as the tables read them: "on 60", "off 60/2" (channel 2), "cc64=127@3" (frame 3), "pan 60".
#pragma once

#include "engine/devices/ChainSelectorNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/model/core/ChainSelector.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChainSelectorRig.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/GeneratedAccessors.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {

inline std::string noteText(const NoteEvent& event)
{
    static const char* const KINDS[] = {"on", "off", "tun", "gain", "pan", "timb", "pres"};
    std::string text;
    if (event.eventType >= 0 && event.eventType <= NoteEvent::PRESSURE_EXPRESSION) {
        text = std::string(KINDS[event.eventType]) + " " + std::to_string(event.key);
    } else if (event.eventType == NoteEvent::WRAPPED_MIDI_EVENT && (event.midiMessage & 0xF0) == 0xB0) {
        text = "cc" + std::to_string((event.midiMessage >> 8) & 0x7F) + "=" +
               std::to_string((event.midiMessage >> 16) & 0x7F);
    } else {
        text = "kind" + std::to_string(event.eventType) + " " + std::to_string(event.key);
    }
    if (event.channel != 0) {
        text += "/" + std::to_string(event.channel);
    }
    if (event.time != 0) {
        text += "@" + std::to_string(event.time >> 8);
    }
    return text;
}

inline std::string notesText(const engine::EventBufferBase* buffer)
{
    const auto* events = static_cast<const engine::EventBuffer<NoteEvent>*>(buffer);
    std::string text;
    for (std::uint32_t index = 0; events != nullptr && index < events->getCount(); ++index) {
        text += (index == 0 ? "" : ", ") + noteText((*events)[index]);
    }
    return text;
}

/// A wrapped control change 64 (the sustain pedal) on channel.
inline NoteEvent pedal(bool down, std::int32_t channel = 0, std::int32_t frame = 0)
{
    NoteEvent event = wrapped(0xB0 | channel, 64, down ? 127 : 0, channel);
    event.time = frame * 256;
    return event;
}

inline NoteEvent note(std::int32_t kind, std::int32_t key, std::int32_t channel = 0, std::int32_t frame = 0)
{
    return NoteEvent(frame * 256, kind, channel, key, 0.5f);
}

class NoteDeviceRig {
public:
    static constexpr std::int32_t HOLDER = 1;
    static constexpr std::int32_t DEVICE = 10;
    static constexpr std::int32_t FIRST_CHAIN = 11;
    static constexpr std::int32_t CHAINS =
        core::MultiNestedDeviceChainContainerClass::NestedDeviceChainsRelationshipDefinition::ID;

    /// What one block left.
    struct Block {
        /// Per chain in list order: its dedicated note input.
        std::vector<std::string> inputs;
        /// The device's note output; empty for the instrument selector, which has none.
        std::string output;
        /// Whether the audio output is a constant zero.
        bool silent = false;
        /// The instrument selector's running chains.
        std::vector<std::int32_t> active;
        bool keepsAwake = false;
        /// Heap allocations the block made.
        std::size_t allocations = 0;
    };

    explicit NoteDeviceRig(const char* className, std::int32_t chains = 3)
        : mFamily(std::make_unique<FamilySession>(sharedSchemaModel(), newDocument(className, chains), HOLDER))
    {
        mContext.blockFrames = SELECTOR_BLOCK;
        mContext.sampleRate = 44100.0;
        audio.getBuffer()->setConstant(0.0f);
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            auto& object = mFamily->object<core::EngineObject>(DEVICE);
            node = object.createNode<core::EngineObjectNode>();
            node->initialize();
            node->connectInport(0, &audio);
            node->connectInport(1, &notes);
            node->refreshProcessFunc();
            node->start();
            container = dynamic_cast<core::MultiNestedDeviceChainContainerNode*>(node);
            if (auto* selector = dynamic_cast<core::ChainSelector*>(&object)) {
                mAtomId = selector->getIndexedValueAtom()->getObjectId();
            }
            running.manager.publish();
        });
        mAudioThread = std::make_unique<BatchApplyingThread>(running.manager, [this] { runRequestedBlock(); });
        mAudioThread->waitForApplied();
    }
    ~NoteDeviceRig()
    {
        mAudioThread.reset();
        mFamily->session.onDocumentThread([&] { node->stop(); });
        // The document's objects hand their nodes to the manager, which deletes them once released.
        mFamily.reset();
        EXPECT_EQ(running.manager.settle(), 0u);
    }
    NoteDeviceRig(const NoteDeviceRig&) = delete;
    NoteDeviceRig& operator=(const NoteDeviceRig&) = delete;

    /// Serves record over TCP, publishes the batch, waits until the audio thread applied it and delivers what the
    /// node sent back.
    void send(const base::core::SmartPtr<orrery::core::ModelObject>& record)
    {
        serve(record);
        publishAndWait();
    }
    /// The index atom's value from the front end: in mode "manual" the chain the next block selects.
    void select(std::int32_t index)
    {
        send(int32StoreRequest(mAtomId, core::IndexedValueAtomClass::ValueAttributeDefinition::ID, index));
    }
    void setChainInt(std::int32_t chain, std::int32_t member, std::int32_t value)
    {
        send(int32StoreRequest(FIRST_CHAIN + chain, member, value));
    }
    void setMode(std::int32_t mode)
    {
        send(enumStoreRequest(DEVICE, core::ChainSelectorClass::ModeAttributeDefinition::ID, mode));
    }

    /// One block of events (and a constant audio input) on the audio thread; what it left, once the node's
    /// messages reached the document.
    Block block(const std::vector<NoteEvent>& events, float input = 0.0f)
    {
        mScript = events;
        mInput = input;
        const std::uint64_t wanted = mRequested.load(std::memory_order_relaxed) + 1;
        mRequested.store(wanted, std::memory_order_release);   // pairs with the acquire in runRequestedBlock
        while (mDone.load(std::memory_order_acquire) != wanted) {   // pairs with its release
            std::this_thread::yield();
        }
        deliver();
        return mResult;
    }
    /// Blocks without input until the instrument selector runs no chain (at most limit).
    void quieten(int limit = 8)
    {
        for (int count = 0; count < limit && !block({}).active.empty(); ++count) {
        }
    }
    /// The selector's index atom; 0 for the layer.
    std::int32_t atomId() const { return mAtomId; }
    /// The effective index the selector stored from the node's reports.
    std::int32_t storedIndex()
    {
        std::int32_t index = 0;
        mFamily->session.onDocumentThread(
            [&] { index = mFamily->object<core::ChainSelector>(DEVICE).getEffectiveIndex(); });
        return index;
    }

private:
    struct Installed {
        Installed()
        {
            // The node's messages come from the engine's pools, as at start-up, before any thread of the rig.
            static std::once_flag pools;
            std::call_once(pools, [] { base::core::createFixedBlockPools(); });
            for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
                core::installNodeFactory(name, &noStripNodeOf);
            }
            core::installNodeFactory("kestrel_core.chain_selector_indexed_value_atom", &newSelectorAtomNode);
            core::installNodeFactory(SELECTOR_ATOM_HELPER_CLASS, &newSelectorAtomHelperNode);
        }
        ~Installed()
        {
            core::installNodeFactory("kestrel_core.chain_selector_indexed_value_atom", nullptr);
            core::installNodeFactory(SELECTOR_ATOM_HELPER_CLASS, nullptr);
            for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
                core::installNodeFactory(name, nullptr);
            }
        }
    };

    static base::core::SmartPtr<FamilyHolder> newDocument(const char* className, std::int32_t chains)
    {
        orrery::core::Model& model = schemaModel();
        return newHolderOf(model, HOLDER, {{className, DEVICE}}, [&](orrery::core::ModelObject& object) {
            auto& container = dynamic_cast<core::MultiNestedDeviceChainContainer&>(object);
            for (std::int32_t index = 0; index < chains; ++index) {
                auto chain = newCoreObject<core::NestedDeviceChain>(model, "nested_device_chain", FIRST_CHAIN + index);
                chain->setHasDedicatedNoteInput(true);
                container.insertIntoNestedDeviceChains(chain.get(), static_cast<std::size_t>(index));
            }
            auto* selector = dynamic_cast<core::ChainSelector*>(&object);
            if (selector == nullptr) {
                return;
            }
            auto type = newCoreObject<core::IndexedValueType>(model, "indexed_value_type", 60);
            for (std::int32_t id = 0; id < 16; ++id) {
                auto item = newCoreObject<core::IndexedValueItem>(model, "indexed_value_item", 70 + id);
                item->setId(id);
                type->insertIntoItems(item.get(), static_cast<std::size_t>(id));
            }
            auto& atom = dynamic_cast<core::IndexedValueAtom&>(*selector->getIndexedValueAtom());
            orrery::core::replaceValue<core::ValueAtomClass::ValueTypeRelationshipDefinition>(atom, type.get());
            atom.setValue(0);
        });
    }

    void deliver()
    {
        mFamily->session.onDocumentThread([&] { running.manager.deliverComponentMessages(); });
    }

    /// The audio thread's: while blocks run every pass, one with a few notes of the pass; else the block the
    /// test asked for, if any. A chain the instrument selector does not run keeps what its last block routed, which
    /// is emptied first, so that a table reads what this block routed.
    void runRequestedBlock()
    {
        if (mEveryPass.load(std::memory_order_acquire)) {   // pairs with the release in runEveryPass
            runPassBlock();
            return;
        }
        const std::uint64_t wanted = mRequested.load(std::memory_order_acquire);
        if (wanted == mDone.load(std::memory_order_relaxed)) {
            return;
        }
        auto& input = *notes.getEvents<NoteEvent>();
        input.clear();
        for (const NoteEvent& event : mScript) {
            input.add(event);
        }
        audio.getBuffer()->setConstant(mInput);
        if (const auto* instrument = dynamic_cast<const core::InstrumentSelectorNode*>(node)) {
            for (std::size_t index = 0; index < container->getChainCount(); ++index) {
                const auto& active = instrument->getActiveChains();
                if (std::find(active.begin(), active.end(), static_cast<std::int32_t>(index)) == active.end()) {
                    container->getChain(index)->getDedicatedNoteInput().getBuffer()->clear();
                }
            }
        }
        Block result;
        {
            const engine::tests::AllocationCounter counter;
            node->getProcessFunc()(&mContext);
            result.allocations = counter.getCount();
        }
        for (std::size_t index = 0; index < container->getChainCount(); ++index) {
            result.inputs.push_back(notesText(container->getChain(index)->getDedicatedNoteInput().getBuffer()));
        }
        if (engine::Outport* output = node->getOutport(1)) {
            result.output = notesText(static_cast<const engine::EventBufferBase*>(output->findBuffer()));
        }
        const auto* sum = static_cast<const engine::AudioBuffer*>(node->getOutport(0)->findBuffer());
        result.silent = sum != nullptr;
        for (std::uint32_t index = 0; sum != nullptr && index < (sum->isConstant() ? 1 : SELECTOR_BLOCK) * 2; ++index) {
            result.silent = result.silent && sum->getSamples()[index] == 0.0f;
        }
        if (const auto* instrument = dynamic_cast<const core::InstrumentSelectorNode*>(node)) {
            result.active = instrument->getActiveChains();
        }
        result.keepsAwake = dynamic_cast<const core::ComponentNode&>(*node).keepsParentAwake();
        mResult = result;
        mDone.store(wanted, std::memory_order_release);   // pairs with the acquire in block
    }

    /// Keys, channels and pedals vary with the pass; now and then a key from outside.
    void runPassBlock()
    {
        const std::uint64_t pass = ++mPass;
        auto& input = *notes.getEvents<NoteEvent>();
        input.clear();
        const auto key = static_cast<std::int32_t>(pass * 7 % 131);
        const auto channel = static_cast<std::int32_t>(pass % 3);
        input.add(note(pass % 2 == 0 ? NoteEvent::NOTE_ON : NoteEvent::NOTE_OFF, key, channel, 1));
        input.add(note(static_cast<std::int32_t>(pass % 7), (key + 12) % 128, channel, 2));
        if (pass % 5 == 0) {
            input.add(pedal(pass % 10 == 0, channel, 3));
        }
        audio.getBuffer()->setConstant((pass & 4) != 0 ? 0.25f : 0.0f);
        node->getProcessFunc()(&mContext);
        mPassBlocks.fetch_add(1, std::memory_order_relaxed);
    }

public:
    /// From now on the audio thread runs a block every pass (or none but those asked for).
    void runEveryPass(bool every) { mEveryPass.store(every, std::memory_order_release); }
    std::uint64_t getPassBlocks() const { return mPassBlocks.load(std::memory_order_relaxed); }
    /// Serves record over TCP; the batch it queued grows until the next send or publishAndWait.
    void serve(const base::core::SmartPtr<orrery::core::ModelObject>& record) { mFamily->sendAndServe(*record); }
    /// Publishes the batch and waits until the audio thread applied it, then runs check on the document thread
    /// after the node's messages were delivered there.
    void publishAndWait(const std::function<void()>& check = {})
    {
        mFamily->session.onDocumentThread([&] { running.manager.publish(); });
        mAudioThread->waitForApplied();
        mFamily->session.onDocumentThread([&] {
            running.manager.deliverComponentMessages();
            if (check) {
                check();
            }
        });
    }
    /// The replica's object with id; on the document thread.
    template <typename T = orrery::core::ModelObject>
    T& object(std::int32_t id) const
    {
        return mFamily->object<T>(id);
    }

    RunningDeviceNodes<FrontEndBatches> running;
    const engine::tests::TestEngine engine{static_cast<std::int32_t>(SELECTOR_BLOCK), 44100.0};
    engine::AudioOutport audio{SELECTOR_BLOCK, 2};
    engine::EventOutport notes{engine::createEventBuffer(engine::NOTE_PORT_CODE, 64)};
    core::EngineObjectNode* node = nullptr;
    core::MultiNestedDeviceChainContainerNode* container = nullptr;

private:
    const Installed mInstalled;
    std::unique_ptr<FamilySession> mFamily;
    engine::Context mContext;
    std::int32_t mAtomId = 0;
    std::vector<NoteEvent> mScript;
    float mInput = 0.0f;
    Block mResult;
    std::atomic<std::uint64_t> mRequested{0};
    std::atomic<std::uint64_t> mDone{0};
    std::atomic<bool> mEveryPass{false};
    std::atomic<std::uint64_t> mPassBlocks{0};
    std::uint64_t mPass = 0;
    std::unique_ptr<BatchApplyingThread> mAudioThread;
};

} // namespace kst::model_test
