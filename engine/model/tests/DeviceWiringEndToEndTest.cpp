// A device contents wired by the front end, end to end over real TCP: a stereo in-port proxy feeds a mono sum atom
// (with a constant) and a stereo sum atom at four times the rate (with a constant); a stereo sum atom adds both and
// a constant for the out-port proxy. The real node manager applies the batches and a test audio thread runs the
// contents' node. The atoms get their processors from the model, not by hand; a known input leaves the contents
// as the same processors chained by hand leave it, sample for sample, also after the front end changes a constant.
// Then the sleep the front end's threshold decides, and the removal of the out-port proxy by the front end.
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/SumAtom.h"
#include "engine/devices/SumProcessor.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/ProxyPortComponent.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/AtomNode.h"
#include "engine/node/ComponentNode.h"
#include "engine/node/ComponentSettingsNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/processors/ConverterProcessors.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::RootGenericModuleNode;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

constexpr std::uint32_t BLOCK_FRAMES = 256;
constexpr double SAMPLE_RATE = 48000.0;

constexpr std::int32_t CONTENTS = 10;
// Each component's ports, then its settings (+ 5), then its connections (+ 6 on), follow its id.
constexpr std::int32_t IN_PROXY = 20;
constexpr std::int32_t OUT_PROXY = 30;
constexpr std::int32_t MONO_SUM = 40;
constexpr std::int32_t HIGH_SUM = 50;
constexpr std::int32_t STEREO_SUM = 60;
constexpr std::int32_t SETTINGS = 5;
constexpr std::int32_t CONNECTIONS = 6;
/// A sum atom the front end adds.
constexpr std::int32_t ADDED_SUM = 70;
/// The constants: the second connection of each sum.
constexpr std::int32_t MONO_CONSTANT = MONO_SUM + CONNECTIONS + 1;
constexpr std::int32_t HIGH_CONSTANT = HIGH_SUM + CONNECTIONS + 1;
constexpr std::int32_t STEREO_CONSTANT = STEREO_SUM + CONNECTIONS + 1;

SmartPtr<FamilyHolder> newDeviceWiringDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"device_contents", CONTENTS}}, [&](ModelObject& object) {
        auto& contents = dynamic_cast<core::DeviceContents&>(object);
        const auto in = proxy(model, "proxy_in_port_component", IN_PROXY);
        const auto out = proxy(model, "proxy_out_port_component", OUT_PROXY);
        const auto mono = sumAtom(model, MONO_SUM, core::ChannelCount::MONO, 2, core::Oversampling::OS1X);
        const auto high = sumAtom(model, HIGH_SUM, core::ChannelCount::STEREO, 2, core::Oversampling::OS4X);
        const auto stereo = sumAtom(model, STEREO_SUM, core::ChannelCount::STEREO, 3, core::Oversampling::OS1X);
        wire(model, *mono, MONO_SUM, {{in.get(), 0.0}, {nullptr, 0.25}});
        wire(model, *high, HIGH_SUM, {{in.get(), 0.0}, {nullptr, 0.5}});
        wire(model, *stereo, STEREO_SUM, {{mono.get(), 0.0}, {nullptr, 0.25}, {high.get(), 0.0}});
        wire(model, *out, OUT_PROXY, {{stereo.get(), 0.0}});

        contents.insertIntoProxyInPorts(in.get(), 0);
        contents.insertIntoProxyOutPorts(out.get(), 0);
        std::size_t place = 0;
        for (ModelObject* atom : {mono.get(), high.get(), stereo.get()}) {
            contents.insertIntoChildComponents(atom, place++);
        }
        contents.setAudioProxyInPort(in.get());
        contents.setAudioProxyOutPort(out.get());
        place = 0;
        const std::initializer_list<ModelObject*> order = {in.get(), mono.get(), high.get(), stereo.get(), out.get()};
        for (ModelObject* component : order) {
            contents.insertIntoComponentsToExecute(component, place++);
        }
    });
}

/// The input of block: a different wave on each channel and in each block, or silence.
void fillInput(engine::AudioOutport& input, std::uint32_t block, bool silent)
{
    if (silent) {
        input.getBuffer()->setConstant(0.0f);
        return;
    }
    float* samples = input.getBuffer()->getSamples();
    for (std::uint32_t i = 0; i < 2 * BLOCK_FRAMES; ++i) {
        samples[i] = std::sin(0.01f * static_cast<float>(i * (block + 3))) * (i % 2 == 0 ? 1.0f : -0.5f);
    }
    input.getBuffer()->setStride(2);
}

/// The document's three sums built by hand from the same processors, each stage run at its rate.
class ByHand {
public:
    explicit ByHand(const engine::AudioOutport& input)
    {
        mMonoConstant->getBuffer()->setConstant(0.25f);
        mHighConstant->getBuffer()->setConstant(0.5f);
        mStereoConstant->getBuffer()->setConstant(0.25f);
        const auto chain = [](std::initializer_list<engine::Processor*> processors, const engine::Outport* from) {
            for (engine::Processor* processor : processors) {
                processor->connectInport(0, from);
                from = processor->getOutport(0);
            }
        };
        chain({mDown.get(), mMonoSum.get(), mUp.get()}, &input);
        mMonoSum->connectInport(1, mMonoConstant.get());
        chain({mUp1.get(), mUp2.get(), mHighSum.get(), mDown2.get(), mDown1.get()}, &input);
        mHighSum->connectInport(1, mHighConstant.get());
        mStereoSum->connectInport(0, mUp->getOutport(0));
        mStereoSum->connectInport(1, mStereoConstant.get());
        mStereoSum->connectInport(2, mDown1->getOutport(0));
    }

    void setStereoConstant(float value) { mStereoConstant->getBuffer()->setConstant(value); }

    const engine::AudioBuffer& run(const engine::Context& context)
    {
        const struct {
            engine::Processor* processor;
            std::uint32_t shift;
        } stages[] = {{mDown.get(), 0},  {mMonoSum.get(), 0}, {mUp.get(), 0},    {mUp1.get(), 1},
                      {mUp2.get(), 2},   {mHighSum.get(), 2}, {mDown2.get(), 2}, {mDown1.get(), 1},
                      {mStereoSum.get(), 0}};
        for (const auto& stage : stages) {
            stage.processor->refreshProcessFunc();
            stage.processor->getProcessFunc()(context.atShift(stage.shift));
        }
        return *static_cast<const engine::AudioBuffer*>(mStereoSum->getOutport(0)->findBuffer());
    }

private:
    static std::unique_ptr<engine::Processor> sum(const engine::ProcessorPortLayout& layout)
    {
        return std::unique_ptr<engine::Processor>(
            engine::ProcessorCreatorSingleton<core::SumProcessor>::instance().create(layout));
    }
    static const engine::EngineConverterProcessorFactory& stages()
    {
        return engine::EngineConverterProcessorFactory::instance();
    }

    std::unique_ptr<engine::AudioOutport> mMonoConstant = std::make_unique<engine::AudioOutport>(8, 1);
    std::unique_ptr<engine::AudioOutport> mHighConstant = std::make_unique<engine::AudioOutport>(8, 2);
    std::unique_ptr<engine::AudioOutport> mStereoConstant = std::make_unique<engine::AudioOutport>(8, 2);
    std::unique_ptr<engine::Processor> mDown = stages().createChannelConverter({0, {1}, {0}});
    std::unique_ptr<engine::Processor> mMonoSum = sum({0, {0, 0}, {0}});
    std::unique_ptr<engine::Processor> mUp = stages().createChannelConverter({0, {0}, {1}});
    std::unique_ptr<engine::Processor> mUp1 = stages().createUpsampler({1, {1}, {1}}, false);
    std::unique_ptr<engine::Processor> mUp2 = stages().createUpsampler({2, {1}, {1}}, false);
    std::unique_ptr<engine::Processor> mHighSum = sum({2, {1, 1}, {1}});
    std::unique_ptr<engine::Processor> mDown2 = stages().createDownsampler({2, {1}, {1}}, false);
    std::unique_ptr<engine::Processor> mDown1 = stages().createDownsampler({1, {1}, {1}}, false);
    std::unique_ptr<engine::Processor> mStereoSum = sum({0, {1, 1, 1}, {1}});
};

class DeviceWiringEndToEndTest : public ::testing::Test {
protected:
    DeviceWiringEndToEndTest()
    {
        // The atoms take the plain atom node their processors need, not the idle node other tests give every
        // engine object.
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        mContext.blockFrames = BLOCK_FRAMES;
        mContext.sampleRate = SAMPLE_RATE;
        for (std::uint32_t shift = 1; shift <= 2; ++shift) {
            mOversampled[shift - 1].oversample(mContext, shift);
            mContext.oversampled[shift - 1] = &mOversampled[shift - 1];
        }
        mFamily->session.start();
        onDocumentThread([&] {
            // Made and initialised as the device that holds the contents makes its node.
            mContents =
                dynamic_cast<RootGenericModuleNode*>(core::EngineObject::initializedNodeOf(&object(CONTENTS)));
        });
    }
    ~DeviceWiringEndToEndTest() override
    {
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u) << "every node the document released is deleted once";
        core::RetiredProcessors::instance().deleteRetired();
    }

    template <typename Work>
    void onDocumentThread(Work work) const
    {
        mFamily->session.onDocumentThread(work);
    }
    template <typename T = ModelObject>
    T& object(std::int32_t id) const
    {
        return mFamily->object<T>(id);
    }
    void serve(const SmartPtr<ModelObject>& record) { mFamily->sendAndServe(*record); }

    /// The front end sets the constant of connection id and tells its settings object so.
    void setConstant(std::int32_t id, double value)
    {
        serve(change("double_value_change_request", id,
                     core::InportConnectionClass::UnconnectedValueAttributeDefinition::ID, "value", value));
        changed(id - CONNECTIONS - 1 + SETTINGS, id);
    }
    /// The front end tells settings that its connection id changed.
    void changed(std::int32_t settings, std::int32_t id)
    {
        serve(RecordBuilder("invoke_operation_request")
                  .set("object_id", settings)
                  .set("operation_id", core::ComponentSettingsClass::InportConnectionChangedOperationDefinition::ID)
                  .add("arguments", RecordBuilder("pointer_protocol_value").set("pointer_id", id).build())
                  .build());
    }

    /// The front end points connection id of settings at the component source and says so.
    void connect(std::int32_t settings, std::int32_t id, std::int32_t source)
    {
        serve(RecordBuilder("set_pointer_value_to_object_change_request")
                  .set("object_id", id)
                  .set("property_id", core::InportConnectionClass::ProcessableSourceComponentRelationshipDefinition::ID)
                  .set("to_object_id", source)
                  .build());
        changed(settings, id);
    }

    /// Publishes what the served records queued, then on a thread of its own as the audio thread: applies the
    /// batches and runs count blocks, calling each with the block's index after the block.
    void runBlocks(std::uint32_t count, const std::function<void(std::uint32_t)>& each)
    {
        onDocumentThread([&] {
            mRunning.manager.deliverComponentMessages();
            mRunning.manager.publish();
        });
        std::thread audio([&] {
            mRunning.manager.applyPublishedBatchesRtSafe();
            mContents->connectInport(0, &mInput);
            for (std::uint32_t block = 0; block < count; ++block) {
                fillInput(mInput, block, mSilent);
                const engine::ProcessableAndProcessFunc function = mContents->getProcessFunc();
                if (!function.isNull()) {
                    function(&mContext);
                }
                each(block);
            }
        });
        audio.join();
    }

    /// The contents' awake state after each of count blocks.
    std::vector<int> statesOver(std::uint32_t count)
    {
        std::vector<int> states;
        states.reserve(count);
        runBlocks(count, [&](std::uint32_t) { states.push_back(mContents->getAwakeState()); });
        return states;
    }

    /// Runs blocks and expects the contents' output equal to byHand's, plus added, in each.
    void expectOutputOf(ByHand& byHand, float added = 0.0f)
    {
        runBlocks(4, [&](std::uint32_t block) {
            SCOPED_TRACE("block " + std::to_string(block));
            const engine::Outport* outport = mContents->getOutport(0);
            ASSERT_NE(outport, nullptr);
            const auto* output = static_cast<const engine::AudioBuffer*>(outport->findBuffer());
            ASSERT_NE(output, nullptr);
            ASSERT_FALSE(output->isConstant()) << "the input reaches the output";
            const engine::AudioBuffer& expected = byHand.run(mContext);
            for (std::uint32_t i = 0; i < 2 * BLOCK_FRAMES; ++i) {
                ASSERT_EQ(output->getSamples()[i], expected.getSamples()[i] + added)
                    << "frame " << i / 2 << ", channel " << i % 2;
            }
        });
    }

    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(BLOCK_FRAMES), SAMPLE_RATE};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    engine::Context mContext;
    engine::Context mOversampled[2];
    engine::AudioOutport mInput{BLOCK_FRAMES, 2};
    bool mSilent = false;
    std::unique_ptr<FamilySession> mFamily =
        std::make_unique<FamilySession>(sharedSchemaModel(), newDeviceWiringDocument(schemaModel()), HOLDER_ID);
    RootGenericModuleNode* mContents = nullptr;
};

TEST_F(DeviceWiringEndToEndTest, SumAtomsFromTheDocumentGiveTheOutputOfTheirProcessorsChainedByHand)
{
    onDocumentThread([&] {
        for (const std::int32_t id : {MONO_SUM, HIGH_SUM, STEREO_SUM}) {
            EXPECT_NE(dynamic_cast<const core::AtomNode*>(object<core::EngineObject>(id).getNode()), nullptr)
                << "sum atom " << id << " runs the plain atom node";
        }
    });
    ByHand byHand(mInput);
    expectOutputOf(byHand);

    // A constant the front end changes is read after the relink its message asks for; the converters run on.
    setConstant(STEREO_CONSTANT, -0.5);
    byHand.setStereoConstant(-0.5f);
    expectOutputOf(byHand);
}

TEST_F(DeviceWiringEndToEndTest, ASumAtomTheFrontEndAddsGetsItsProcessorsAndJoinsTheChain)
{
    ByHand byHand(mInput);
    expectOutputOf(byHand);
    // A stereo sum of the old output and a constant 1.0 between the stereo sum and the out proxy.
    const SmartPtr<core::SumAtom> added =
        sumAtom(schemaModel(), ADDED_SUM, core::ChannelCount::STEREO, 2, core::Oversampling::OS1X);
    wire(schemaModel(), *added, ADDED_SUM, {{nullptr, 0.0}, {nullptr, 1.0}});
    serve(insertionOfData(CONTENTS, core::GenericModuleClass::ChildComponentsRelationshipDefinition::ID, *added, 3));
    connect(ADDED_SUM + SETTINGS, ADDED_SUM + CONNECTIONS, STEREO_SUM);
    serve(RecordBuilder("insert_item_with_id_change_request")
              .set("object_id", CONTENTS)
              .set("relationship_id", core::RootGenericModuleClass::ComponentsToExecuteRelationshipDefinition::ID)
              .set("insert_index", 4)
              .set("object_id_to_insert", ADDED_SUM)
              .build());
    connect(OUT_PROXY + SETTINGS, OUT_PROXY + CONNECTIONS, ADDED_SUM);
    onDocumentThread([&] {
        EXPECT_NE(dynamic_cast<const core::AtomNode*>(object<core::EngineObject>(ADDED_SUM).getNode()), nullptr);
    });
    expectOutputOf(byHand, 1.0f);
}

TEST_F(DeviceWiringEndToEndTest, SilenceThroughTheSumsSleepsAtTheTimeoutAndTheFrontEndsFloorWakesTheContents)
{
    constexpr int ASLEEP = RootGenericModuleNode::ASLEEP;
    constexpr int AWAKE = RootGenericModuleNode::AWAKE;
    constexpr int QUIET = RootGenericModuleNode::QUIET;
    using Root = core::RootGenericModuleClass;
    mSilent = true;
    for (const std::int32_t constant : {MONO_CONSTANT, HIGH_CONSTANT, STEREO_CONSTANT}) {
        setConstant(constant, 0.0);
    }
    serve(change("double_value_change_request", CONTENTS, Root::SleepLevelThresholdAttributeDefinition::ID, "value",
                 -96.0));
    serve(change("double_value_change_request", CONTENTS, Root::SleepLevelTimeoutAttributeDefinition::ID, "value",
                 0.05));
    // 2,400 samples of quiet: asleep on the 11th block, 1 + ceil(2400 / 256).
    std::vector<int> expected(10, QUIET);
    expected.insert(expected.end(), {ASLEEP, ASLEEP});
    EXPECT_EQ(statesOver(12), expected);
    EXPECT_TRUE(mContents->getProcessFunc().isNull());

    // At -200 dB one voice is never quiet: the message wakes the contents before any block.
    serve(change("double_value_change_request", CONTENTS, Root::SleepLevelThresholdAttributeDefinition::ID, "value",
                 -200.0));
    EXPECT_EQ(statesOver(12), std::vector<int>(12, AWAKE));
}

TEST_F(DeviceWiringEndToEndTest, TheFrontEndRemovingTheOutProxyLeavesTheContentsRunningWithoutOutput)
{
    ByHand byHand(mInput);
    expectOutputOf(byHand);
    // What the device that holds the contents reads from.
    const engine::Outport* held = mContents->getOutport(0);
    // As the front end takes a proxy away: it stops naming it, then takes it out of both lists.
    serve(RecordBuilder("set_pointer_value_to_null_change_request")
              .set("object_id", CONTENTS)
              .set("property_id", core::DeviceContentsClass::AudioProxyOutPortRelationshipDefinition::ID)
              .build());
    serve(removal(CONTENTS, core::RootGenericModuleClass::ComponentsToExecuteRelationshipDefinition::ID, 4));
    serve(removal(CONTENTS, core::GenericModuleClass::ProxyOutPortsRelationshipDefinition::ID, 0));
    std::vector<float> heard;
    runBlocks(4, [&](std::uint32_t) {
        const auto* buffer = static_cast<const engine::AudioBuffer*>(held->findBuffer());
        heard.push_back(buffer->isConstant() ? buffer->getSamples()[0] : NAN);
        heard.push_back(mContents->getOutport(0) == nullptr ? 0.0f : 1.0f);
    });
    EXPECT_THAT(heard, ::testing::Each(0.0f)) << "silence and no outport once the proxy went";
    // The fixture's end: the proxy's node was deleted once (ASan), none pending.
}

TEST_F(DeviceWiringEndToEndTest, AComponentTheFrontEndDeletesLeavesTheInportItFedReadingNothing)
{
    ByHand byHand(mInput);
    expectOutputOf(byHand);
    // The front end takes the mono sum out of both lists without first pointing the stereo sum's connection
    // elsewhere. Once the sum's node is deleted (after the blocks that apply the removal), a change of the stereo
    // sum's constant relinks the contents, which must not follow the old source (ASan).
    serve(removal(CONTENTS, core::RootGenericModuleClass::ComponentsToExecuteRelationshipDefinition::ID, 1));
    serve(deletion(CONTENTS, core::GenericModuleClass::ChildComponentsRelationshipDefinition::ID, 0));
    runBlocks(1, [](std::uint32_t) {});
    setConstant(STEREO_CONSTANT, -0.5);
    runBlocks(1, [](std::uint32_t) {});
    onDocumentThread([&] {
        const auto& sum = dynamic_cast<const core::ComponentNode&>(*object<core::EngineObject>(STEREO_SUM).getNode());
        const auto* settings = dynamic_cast<const core::ComponentSettingsNode*>(sum.getSettingsNode());
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->getEntry(0).source, nullptr) << "the deleted sum's node is named by no connection";
    });
}

} // namespace
} // namespace kst::model_test
