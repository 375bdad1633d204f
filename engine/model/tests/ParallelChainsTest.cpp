// The parallel container's node with the real node manager and a real "audio" pool: its chains, each delayed by
// its own latency, run side by side and sum to what the same chains give run one after another on the audio thread,
// bit for bit; a chain with dependencies runs after the others and hears, through a sidechain, what one of them
// made in the same block; the pool is used only for two or more chains and never beyond its workers; notes reach
// the chains their filters pass while every chain is told notes were seen; the note bits follow the chain list; a
// faint input is silence; chains past the limit stay idle with one error line.
#include "engine/devices/DeviceChain.h"
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/model/core/AudioOutRoutingComponentBase.h"
#include "engine/model/core/AudioSourceBase.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SourceRoutingComponentBase.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/ParallelChainsRig.h"
#include "engine/routing/RoutingNodes.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::ParallelNestedDeviceChainContainerNode;

/// A parallel container whose chains the test adds, each with its own latency (frames), or none.
class ParallelContainer {
public:
    ParallelContainer(ParallelChainsRig& rig, std::int32_t id)
        : mRig(rig), object(newCoreObject<core::MultiNestedDeviceChainContainer>(
                         schemaModel(), "parallel_nested_device_chain_container", id)),
          node(dynamic_cast<ParallelNestedDeviceChainContainerNode&>(*core::EngineObject::initializedNodeOf(object.get())))
    {
        node.connectInport(0, &rig.audio);
        node.connectInport(1, &rig.notes);
    }

    core::NestedDeviceChain& add(std::int32_t id, std::int32_t latency = 0, bool dependent = false)
    {
        SmartPtr<core::NestedDeviceChain> chain = mRig.chain(id);
        if (latency != 0) {
            chain->setCompensationLatencyInSamples(latency);
        }
        object->insertIntoNestedDeviceChains(chain.get(), object->getNestedDeviceChainsCount());
        if (dependent) {
            sendBool(core::NestedDeviceChain::HAS_DEPENDENCIES_MESSAGE, ParallelChainsRig::nodeOf(*chain), true);
        }
        return *chain;
    }
    static void sendBool(std::uint32_t id, core::NestedDeviceChainNode& chain, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        chain.handleMessage(id, &arguments);
    }
    static void sendInt(std::uint32_t id, core::NestedDeviceChainNode& chain, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        chain.handleMessage(id, &arguments);
    }
    core::NestedDeviceChainNode& chainNode(std::size_t index) { return *node.getChain(index); }
    std::vector<float> output() { return samplesOf(*node.getOutport(0)); }
    void process() { node.process(mRig.context()); }

private:
    ParallelChainsRig& mRig;

public:
    SmartPtr<core::MultiNestedDeviceChainContainer> object;
    ParallelNestedDeviceChainContainerNode& node;
};

TEST(ParallelChainsTest, TwoHundredChainsOnEightWorkersSumBitForBitAsTheSameChainsRunOneAfterAnother)
{
    constexpr int CHAINS = 200;
    ParallelChainsRig rig(8);
    ParallelContainer parallel(rig, 40);
    ParallelContainer serial(rig, 41);
    for (int index = 0; index < CHAINS; ++index) {
        // Each chain's own delay makes its output its own, so that the sum depends on the order of adding.
        parallel.add(1000 + index, 1 + index % 97);
        serial.add(2000 + index, 1 + index % 97, true);
    }
    rig.apply();
    BusyPoolTask busy(rig.pool());
    std::mt19937 random(121);
    const std::uint64_t addedBefore = rig.pool().getAddedTaskCount();
    const std::uint32_t passesBefore = parallel.node.getPassCount();
    bool differsFromTheInput = false;
    for (int block = 0; block < 1000; ++block) {
        rig.fillAudio(random);
        busy.occupy(random() % 8);
        parallel.process();
        serial.process();
        const std::vector<float> got = parallel.output();
        ASSERT_EQ(got, serial.output()) << "block " << block;
        for (int index = 0; index < CHAINS; ++index) {
            ASSERT_TRUE(parallel.chainNode(static_cast<std::size_t>(index)).hasRunThisBlock()) << index;
        }
        differsFromTheInput = differsFromTheInput || got != samplesOf(rig.audio);
    }
    EXPECT_TRUE(differsFromTheInput);
    EXPECT_EQ(parallel.node.getPassCount() - passesBefore, 1000u);
    EXPECT_EQ(serial.node.getPassCount(), 0u);
    // Seven queue entries a pass, the audio thread the eighth task, besides the busy spins.
    EXPECT_GE(rig.pool().getAddedTaskCount() - addedBefore, 7000u);
    EXPECT_TRUE(parallel.node.keepsParentAwake());
}

/// For one test, the real nodes of the routing classes, and the atoms' own nodes in place of idle ones.
class RoutingNodesInstalled {
public:
    RoutingNodesInstalled()
    {
        core::installRoutingNodeFactories();
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
    }
    ~RoutingNodesInstalled()
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
        for (const char* name :
             {"engine_hardware_audio_source", "engine_hardware_audio_destination", "monitoring_router",
              "audio_destination", "channel_audio_destination", "track_audio_destination",
              "monitoring_audio_destination", "monitoring_router_audio_destination", "destination_selector",
              "selectable_audio_source", "send_audio_source", "source_selector", "audio_in_routing_component",
              "audio_sidechain_routing_component", "note_sidechain_routing_component", "audio_out_routing_component",
              "midi_out_routing_component"}) {
            core::installNodeFactory((std::string("kestrel_core.") + name).c_str(), nullptr);
        }
    }
    RoutingNodesInstalled(const RoutingNodesInstalled&) = delete;
    RoutingNodesInstalled& operator=(const RoutingNodesInstalled&) = delete;
};

/// A device (id) whose contents add constant to what they hear: the chain's input, or with sidechain the source
/// that sidechain selects; with published, the sum also goes out through an audio-out component that pulls it.
SmartPtr<core::Device> summingDevice(std::int32_t id, double constant, orrery::core::ModelObject* sidechain,
                                     orrery::core::ModelObject* published)
{
    orrery::core::Model& model = schemaModel();
    const auto contents = newCoreObject<core::DeviceContents>(model, "device_contents", id + 1);
    const auto in = proxy(model, "proxy_in_port_component", id + 10);
    const auto out = proxy(model, "proxy_out_port_component", id + 20);
    const auto sum = sumAtom(model, id + 30, core::ChannelCount::STEREO, 2, core::Oversampling::OS1X);
    std::vector<orrery::core::ModelObject*> order = {in.get()};
    orrery::core::ModelObject* heard = in.get();
    SmartPtr<core::Component> side;
    if (sidechain != nullptr) {
        side = newCoreObject<core::Component>(model, "audio_sidechain_routing_component", id + 40);
        const auto selector = newCoreObject(model, "source_selector", id + 41);
        orrery::core::replaceValue<core::SourceSelectorClass::EngineSourceRelationshipDefinition>(*selector, sidechain);
        orrery::core::replaceValue<core::SourceRoutingComponentClass::SourceRelationshipDefinition>(*side,
                                                                                                   selector.get());
        setAsRead<core::SourceRoutingComponentClass::HasSourceAttributeDefinition>(*side, true);
        contents->insertIntoChildComponents(side.get(), contents->getChildComponentsCount());
        order.push_back(side.get());
        heard = side.get();
    }
    wire(model, *sum, id + 30, {{heard, 0.0}, {nullptr, constant}});
    contents->insertIntoChildComponents(sum.get(), contents->getChildComponentsCount());
    order.push_back(sum.get());
    if (published != nullptr) {
        const auto publisher = newCoreObject<core::Component>(model, "audio_out_routing_component", id + 50);
        orrery::core::replaceValue<core::AudioOutRoutingComponentClass::SourceToPullRelationshipDefinition>(*publisher,
                                                                                                           published);
        wire(model, *publisher, id + 50, {{sum.get(), 0.0}});
        contents->insertIntoChildComponents(publisher.get(), contents->getChildComponentsCount());
        order.push_back(publisher.get());
    }
    wire(model, *out, id + 20, {{sum.get(), 0.0}});
    order.push_back(out.get());
    contents->insertIntoProxyInPorts(in.get(), 0);
    contents->insertIntoProxyOutPorts(out.get(), 0);
    contents->setAudioProxyInPort(in.get());
    contents->setAudioProxyOutPort(out.get());
    for (orrery::core::ModelObject* component : order) {
        contents->insertIntoComponentsToExecute(component, contents->getComponentsToExecuteCount());
    }
    const auto device = newCoreObject<core::Device>(model, "native_device", id);
    setAsRead<core::DeviceClass::IsEngineReadyAttributeDefinition>(*device, true);
    setAsRead<core::DeviceClass::EffectiveActiveAttributeDefinition>(*device, true);
    setAsRead<core::DeviceClass::HasAudioOutputAttributeDefinition>(*device, true);
    device->setDeviceContents(contents.get());
    return device;
}

TEST(ParallelChainsTest, AChainWithDependenciesRunsAfterTheOthersAndHearsWhatTheyMadeInTheSameBlock)
{
    ParallelChainsRig rig(8);
    const RoutingNodesInstalled routing;
    ParallelContainer container(rig, 40);
    // What the first chain makes, offered as a source that the dependent chain's sidechain selects.
    const auto published = newCoreObject(schemaModel(), "selectable_audio_source", 60);
    setAsRead<core::AudioSourceClass::AudioBusTypeAttributeDefinition>(*published, &core::AudioBusType::STEREO);
    struct Layer {
        double constant;
        bool dependent;
        bool publishes;
        bool listens;
    };
    // Input + 0.25, published; the published sum + 0.5, after the others; input + 0.125.
    const Layer layers[] = {{0.25, false, true, false}, {0.5, true, false, true}, {0.125, false, false, false}};
    for (std::size_t index = 0; index < std::size(layers); ++index) {
        const Layer& layer = layers[index];
        const auto id = static_cast<std::int32_t>(1000 + 100 * index);
        core::NestedDeviceChain& chain = container.add(id, 0, layer.dependent);
        auto& devices = dynamic_cast<core::DeviceChain&>(*chain.getDeviceChain());
        const auto device = summingDevice(id + 1, layer.constant, layer.listens ? published.get() : nullptr,
                                          layer.publishes ? published.get() : nullptr);
        devices.insertIntoDevices(device.get(), 0);
        devices.insertIntoPlaybackDevices(device.get(), 0);
    }
    rig.apply();

    std::mt19937 random(122);
    const std::uint32_t passesBefore = container.node.getPassCount();
    for (int block = 0; block < 20; ++block) {
        SCOPED_TRACE(block);
        rig.fillAudio(random);
        container.process();
        const std::vector<float> in = samplesOf(rig.audio);
        const std::vector<float> out = container.output();
        ASSERT_EQ(out.size(), in.size());
        for (std::size_t sample = 0; sample < in.size(); ++sample) {
            // A dependent chain that ran first would hear the last block's sum.
            const float first = in[sample] + 0.25f;
            const float expected = first + (first + 0.5f) + (in[sample] + 0.125f);
            ASSERT_FLOAT_EQ(out[sample], expected) << "sample " << sample;
        }
    }
    // The two independent chains went to the pool each block.
    EXPECT_EQ(container.node.getPassCount() - passesBefore, 20u);
}

TEST(ParallelChainsTest, ThePoolServesOnlyTwoOrMoreChainsAndAOneWorkerPoolLeavesThePassToTheAudioThread)
{
    struct Case {
        std::size_t workers;
        int chains;
        std::uint64_t entries;   // queue entries a block
        std::uint32_t passes;    // passes a block
    };
    for (const Case& row : {Case{8, 0, 0, 0}, Case{8, 1, 0, 0}, Case{1, 2, 0, 1}, Case{2, 3, 1, 1}, Case{8, 3, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << row.workers << " workers, " << row.chains << " chains");
        ParallelChainsRig rig(row.workers);
        ParallelContainer container(rig, 40);
        for (int index = 0; index < row.chains; ++index) {
            container.add(1000 + index);
        }
        rig.apply();
        rig.audio.getBuffer()->setConstant(0.25f);
        const std::uint64_t added = rig.pool().getAddedTaskCount();
        for (int block = 0; block < 3; ++block) {
            container.process();
        }
        EXPECT_EQ(rig.pool().getAddedTaskCount() - added, 3 * row.entries);
        EXPECT_EQ(container.node.getPassCount(), 3 * row.passes);
        const std::vector<float> out = container.output();
        if (row.chains == 0) {
            const auto* buffer = static_cast<const engine::AudioBuffer*>(container.node.getOutport(0)->findBuffer());
            EXPECT_TRUE(buffer->isConstant());
            EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
            continue;
        }
        // Each chain passes its input on: the sum is the input times the chains.
        EXPECT_EQ(out, std::vector<float>(out.size(), 0.25f * static_cast<float>(row.chains)));
        EXPECT_TRUE(container.node.keepsParentAwake());
    }
}

TEST(ParallelChainsTest, ANoteReachesTheChainsItsFilterPassesAndEveryChainIsToldNotesWereSeen)
{
    ParallelChainsRig rig(8);
    ParallelContainer container(rig, 40);
    container.add(1000);
    container.add(1001);
    container.add(1002);
    rig.apply();
    ParallelContainer::sendInt(core::NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE, container.chainNode(0), 2);
    ParallelContainer::sendInt(core::NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE, container.chainNode(1), 5);
    rig.notes.getEvents<engine::NoteEvent>()->add(engine::NoteEvent(512, engine::NoteEvent::NOTE_ON, 2, 60, 0.5f));
    container.process();

    const auto routed = [&](std::size_t chain) {
        return container.chainNode(chain).getDedicatedNoteInput().getBuffer()->getCount();
    };
    EXPECT_EQ(routed(0), 1u);
    EXPECT_EQ(routed(1), 0u);
    EXPECT_EQ(routed(2), 1u);
    for (std::size_t chain = 0; chain < 3; ++chain) {
        EXPECT_TRUE(container.chainNode(chain).areNotesActive()) << chain;
    }
    const auto& event = (*container.chainNode(0).getDedicatedNoteInput().getEvents<engine::NoteEvent>())[0];
    EXPECT_EQ(event.key, 60);
    EXPECT_EQ(event.time, 512);

    // {1, 0, 1}; a chain inserted at 1 is emptied at the next block too: {1, 1, 0, 1}.
    EXPECT_EQ(container.node.getChainsWithNotes().to_string().substr(1021), "101");
    SmartPtr<core::NestedDeviceChain> inserted = rig.chain(1003);
    container.object->insertIntoNestedDeviceChains(inserted.get(), 1);
    rig.apply();
    EXPECT_EQ(container.node.getChainsWithNotes().to_string().substr(1020), "1011");
    container.object->removeFromNestedDeviceChains(inserted.get(), 1, false);
    rig.apply();
    EXPECT_EQ(container.node.getChainsWithNotes().to_string().substr(1020), "0101");

    // The next block empties what was routed and routes nothing new.
    rig.notes.getBuffer()->clear();
    container.process();
    EXPECT_EQ(routed(0), 0u);
    EXPECT_EQ(routed(2), 0u);
    EXPECT_FALSE(container.chainNode(0).areNotesActive());
    EXPECT_TRUE(container.node.getChainsWithNotes().none());
}

TEST(ParallelChainsTest, AnInputWhoseLargestSampleIsBelowTheThresholdIsSilence)
{
    for (const float peak : {1e-8f, -1e-7f, 1e-6f, -0.5f}) {
        SCOPED_TRACE(peak);
        ParallelChainsRig rig(4);
        ParallelContainer container(rig, 40);
        container.add(1000);
        container.add(1001);
        rig.apply();
        rig.audio.getBuffer()->setConstant(0.0f);
        rig.audio.getBuffer()->setStride(2);
        for (std::uint32_t index = 0; index < ParallelChainsRig::BLOCK * 2; ++index) {
            rig.audio.getBuffer()->getSamples()[index] = index == 77 ? peak : 0.0f;
        }
        container.process();
        const bool loud = peak > 1.1920929e-7f || peak < -1.1920929e-7f;
        EXPECT_EQ(container.chainNode(0).isAudioActive(), loud);
        EXPECT_EQ(container.chainNode(1).isAudioActive(), loud);
    }
}

TEST(ParallelChainsTest, ChainsPastTheLimitAreNeitherRoutedRunNorSummedAndOneLineNamesTheContainer)
{
    constexpr std::size_t CHAINS = ParallelNestedDeviceChainContainerNode::MAX_CHAINS + 6;
    ParallelChainsRig rig(8);
    ParallelContainer container(rig, 40);
    std::vector<SmartPtr<core::NestedDeviceChain>> chains;
    // Past what a document holds: the chains reach the node through the manager's records alone.
    for (std::size_t index = 0; index < CHAINS; ++index) {
        chains.push_back(rig.chain(static_cast<std::int32_t>(1000 + index)));
        rig.running.manager.queueAddChildNode(&container.node, 0, &ParallelChainsRig::nodeOf(*chains.back()), index);
    }
    testing::internal::CaptureStderr();
    rig.apply();
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, "parallel_nested_device_chain_container #40 holds more chains than the 1024 it runs: "
                     "those past them stay idle\n");
    ASSERT_EQ(container.node.getChainCount(), CHAINS);

    rig.audio.getBuffer()->setConstant(0.5f);
    rig.notes.getEvents<engine::NoteEvent>()->add(engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, 60, 0.5f));
    container.process();
    for (std::size_t index = 0; index < CHAINS; ++index) {
        const bool runs = index < ParallelNestedDeviceChainContainerNode::MAX_CHAINS;
        ASSERT_EQ(container.chainNode(index).hasRunThisBlock(), runs) << index;
        ASSERT_EQ(container.chainNode(index).getDedicatedNoteInput().getBuffer()->getCount(), runs ? 1u : 0u) << index;
    }
    EXPECT_EQ(container.output(), std::vector<float>(ParallelChainsRig::BLOCK * 2, 512.0f));

    // Another chain past the limit writes no second line.
    SmartPtr<core::NestedDeviceChain> extra = rig.chain(5000);
    rig.running.manager.queueAddChildNode(&container.node, 0, &ParallelChainsRig::nodeOf(*extra), 0);
    testing::internal::CaptureStderr();
    rig.apply();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    container.process();
    EXPECT_TRUE(container.chainNode(0).hasRunThisBlock());
    EXPECT_EQ(container.output(), std::vector<float>(ParallelChainsRig::BLOCK * 2, 512.0f));

    // The chains go back to their objects, which delete their nodes.
    rig.running.manager.queueClearChildNodes(&container.node, 0);
    rig.apply();
}

} // namespace
} // namespace kst::model_test
