// The Quench atom's node and processors running components compiled by the real JIT: what compiled code is
// handed for unconnected and constant inputs, constant outputs spread as the engine's buffers hold them, an
// event output that grows, the process result on the keep-awake bit, a component installed into a module that fell
// asleep while it compiled, and voices that share mono state.
#include "engine/atoms/QuenchAtomNode.h"
#include "engine/atoms/QuenchAtomProcessor.h"
#include "engine/atoms/tests/QuenchAtomFixtures.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Inport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/TestComponentNodes.h"

#include "quench/ComponentInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using quench::ComponentInterface;
using quench::JitPort;

/// 8-byte records of a generic event port: 4 payload bytes after the time.
constexpr std::int32_t EVENT_CODE = 0x8000 + 4;

/// A Quench atom's node with voices processors of one port layout, run in the DSP tests' harness.
class QuenchRig {
public:
    QuenchRig(std::vector<std::int32_t> inports, std::vector<std::int32_t> outports, std::uint32_t voices)
        : mHarness({test::QUENCH_RATE, static_cast<std::uint32_t>(test::QUENCH_FRAMES), 0}), mNode(nullptr)
    {
        const auto& creator = engine::ProcessorCreatorSingleton<QuenchAtomProcessor>::instance();
        auto* description = new core::ProcessorDescription();
        description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
        description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
        description->creator = &creator;
        auto* processors = new core::ProcessorList();
        for (std::uint32_t voice = 0; voice < voices; ++voice) {
            processors->push_back(creator.create(description->portLayout(),
                                                 {static_cast<std::int32_t>(voices), static_cast<std::int32_t>(voice)}));
        }
        mNode.setVoiceCount(voices);
        core::ProcessorsArguments arguments(description, processors);
        mNode.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
        core::RetiredProcessors::instance().deleteRetired();
        // As the module wires them: every inport once, here to nothing.
        for (std::uint32_t inport = 0; inport < inports.size(); ++inport) {
            mNode.connectInport(inport, nullptr);
        }
    }

    ~QuenchRig() { core::RetiredProcessors::instance().deleteRetired(); }

    /// Instances of component for every voice, posted as the record posts them.
    void install(const ComponentInterface& component)
    {
        SmartPtr<QuenchInstanceList> list(new QuenchInstanceList());
        list->hasMonoState = component.getDescriptor().monoSize != 0;
        for (std::size_t voice = 0; voice < mNode.getProcessors().size(); ++voice) {
            list->instances.push_back(voice == 0 ? ComponentInterface::createInstance(component)
                                                 : ComponentInterface::createVoice(*list->instances.front()));
        }
        QuenchInstancesArguments arguments(list);
        mNode.handleMessage(QuenchAtomNode::INSTALL_MESSAGE, &arguments);
        core::RetiredProcessors::instance().deleteRetired();
    }

    QuenchAtomProcessor& voice(std::size_t index)
    {
        return *static_cast<QuenchAtomProcessor*>(mNode.getProcessors()[index]);
    }
    /// The voice's instance memory as the fixture's state.
    template <typename State>
    State& state(std::size_t index)
    {
        return *static_cast<State*>(voice(index).getComponent()->getInstanceMemory());
    }
    void connect(std::uint32_t inport, const engine::Outport& source) { mNode.connectInport(inport, &source); }
    /// One block of every voice.
    void runBlock() { mHarness.run(mNode, test::QUENCH_FRAMES); }

    engine::tests::ProcessorHarness& harness() { return mHarness; }
    QuenchAtomNode& node() { return mNode; }

private:
    engine::tests::ProcessorHarness mHarness;
    QuenchAtomNode mNode;
};

struct Probe {
    float inputMask;
    float first0;
    float first1;
    float constant;
    std::int32_t result;
    std::int32_t calls;
};

test::QuenchPorts probePorts()
{
    return {{JitPort{0, 1, 0, false}, JitPort{1, 1, 0, false}}, {JitPort{0, 1, 0, false}, JitPort{1, 1, 0, false}}};
}

engine::AudioBuffer& outputBuffer(QuenchAtomProcessor& processor, std::uint32_t outport)
{
    return *static_cast<engine::AudioOutport*>(processor.getOutport(outport))->getBuffer();
}

TEST(QuenchAtomProcessorTest, InputsReachTheComponentWithTheirMasksAndConstantOutputsAreSpreadAsPositiveZero)
{
    const SmartPtr<ComponentInterface> probe = test::compileQuench(test::quenchProgram("probe", probePorts()));
    ASSERT_NE(probe, nullptr);
    QuenchRig rig({0, 0}, {0, 0}, 1);
    rig.connect(1, rig.harness().addConstantSource({0.5f}));
    rig.install(*probe);
    ASSERT_FALSE(rig.voice(0).getProcessFunc().isNull());
    engine::AudioBuffer& constant = outputBuffer(rig.voice(0), 0);
    std::fill_n(constant.getSamples(), 8, 7.0f);
    constant.setStride(1);

    rig.runBlock();
    EXPECT_EQ(rig.harness().getProcessAllocations(), 0u);

    const Probe& seen = rig.state<Probe>(0);
    EXPECT_EQ(seen.calls, 1);
    // Input 0 unconnected: zeros and its bit; input 1 a constant 0.5: the value and its bit.
    EXPECT_EQ(seen.inputMask, 3.0f);
    EXPECT_EQ(seen.first0, 0.0f);
    EXPECT_EQ(seen.first1, 0.5f);
    EXPECT_EQ(constant.getStride(), 0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(constant.getSamples()[k], 0.0f) << k;
        EXPECT_FALSE(std::signbit(constant.getSamples()[k])) << k;
    }
    engine::AudioBuffer& frames = outputBuffer(rig.voice(0), 1);
    EXPECT_EQ(frames.getStride(), 1);
    EXPECT_EQ(frames.getSamples()[63], 63.0f);

    // A per-sample input clears its bit.
    rig.connect(1, rig.harness().addAudioSource(1, std::vector<float>(test::QUENCH_FRAMES * 2, 0.25f)));
    rig.runBlock();
    EXPECT_EQ(rig.state<Probe>(0).inputMask, 1.0f);
    EXPECT_EQ(rig.state<Probe>(0).first1, 0.25f);
}

TEST(QuenchAtomProcessorTest, TheProcessResultSetsClearsOrKeepsTheKeepAwakeBitAndAnUnknownOneIsCounted)
{
    const SmartPtr<ComponentInterface> probe = test::compileQuench(test::quenchProgram("probe", probePorts()));
    ASSERT_NE(probe, nullptr);
    QuenchRig rig({0, 0}, {0, 0}, 1);
    rig.install(*probe);
    struct Case {
        std::int32_t result;
        bool awakeBefore;
        bool awakeAfter;
        std::uint64_t badResults;
    };
    const Case cases[] = {
        {0, false, true, 0}, {1, true, false, 0}, {2, true, true, 0}, {2, false, false, 0},
        {5, true, true, 1},  {5, false, false, 2}, {-1, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        rig.node().applyProcessResult(c.awakeBefore ? 0 : 1);
        rig.state<Probe>(0).result = c.result;
        rig.runBlock();
        EXPECT_EQ(rig.node().keepsParentAwake(), c.awakeAfter);
        EXPECT_EQ(rig.node().getBadResultCount(), c.badResults);
    }
}

/// Device contents as far as sleep goes: a root module that sleeps after its timeout of quiet output.
class SleepingModule final : public core::RootGenericModuleNode {
public:
    bool isNativeContents() const override { return true; }
};

TEST(QuenchAtomProcessorTest, AComponentInstalledWhileItsModuleSleepsRunsFromTheNextBlockAndKeepsItAwake)
{
    const SmartPtr<ComponentInterface> probe = test::compileQuench(test::quenchProgram("probe", probePorts()));
    ASSERT_NE(probe, nullptr);
    QuenchRig rig({0, 0}, {0, 0}, 1);
    // After the nodes it runs, so that it goes first; it runs every block and leaves the module's sleep alone, as a
    // device's proxies do.
    node_test::LeafNode passive(0);
    SleepingModule module;
    module.setVoiceCount(1);
    // Without out-port proxies its output reads as silence.
    module.updateOutputProxies();
    module.addChildNode(core::RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &passive, 0);
    module.addChildNode(core::RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &rig.node(), 1);
    engine::Context context;
    context.blockFrames = test::QUENCH_FRAMES;
    context.sampleRate = test::QUENCH_RATE;
    const auto block = [&] {
        const engine::ProcessableAndProcessFunc function = module.getProcessFunc();
        if (!function.isNull()) {
            function(&context);
        }
    };
    // The compile outlasts the module's quiet timeout, as it does on a loaded machine.
    for (int k = 0; k < 1000 && !module.isSleeping(); ++k) {
        block();
    }
    ASSERT_TRUE(module.isSleeping());

    rig.install(*probe);
    EXPECT_FALSE(module.isSleeping());
    rig.state<Probe>(0).result = 0;
    block();
    EXPECT_EQ(rig.state<Probe>(0).calls, 1) << "the component waits for the module's input";
    // Ten times the quiet timeout: its result keeps the module awake.
    for (int k = 0; k < 400; ++k) {
        block();
    }
    EXPECT_FALSE(module.isSleeping());
    EXPECT_EQ(rig.state<Probe>(0).calls, 401);
}

TEST(QuenchAtomProcessorTest, AnEventOutputThatGrowsKeepsEveryRecordAndItsCount)
{
    const SmartPtr<ComponentInterface> echo =
        test::compileQuench(test::quenchProgram("echo", {{}, {}, {JitPort{0, 0, 8, false}}, {JitPort{0, 0, 8, false}}}));
    ASSERT_NE(echo, nullptr);
    QuenchRig rig({EVENT_CODE}, {EVENT_CODE}, 1);
    engine::EventOutport& source = rig.harness().addEventSource(EVENT_CODE);
    struct Record {
        std::int32_t time;
        std::int32_t value;
    };
    rig.connect(0, source);
    rig.install(*echo);
    auto* output = static_cast<engine::EventOutport*>(rig.voice(0).getOutport(0))->getBuffer();
    ASSERT_NE(output, nullptr);
    // As many events as the output holds: echoed twice, they fill it once and then grow it.
    const std::int32_t events = output->getCapacity();
    const std::int32_t perFrame = std::max(events / test::QUENCH_FRAMES, 1);
    for (std::int32_t k = 0; k < events; ++k) {
        rig.harness().addEvent(source, static_cast<std::uint64_t>(k / perFrame), Record{(k / perFrame) << 8, 1000 + k});
    }
    source.getBuffer()->reserve(static_cast<std::uint16_t>(events));

    rig.runBlock();

    ASSERT_EQ(output->getCount(), 2 * events);
    EXPECT_EQ(output->getCapacity(), 2 * events);
    EXPECT_EQ(rig.voice(0).getEventOutputViews()[0].capacity, output->getCapacity());
    for (std::int32_t k = 0; k < 2 * events; ++k) {
        Record record{};
        std::memcpy(&record, output->getRecord(static_cast<std::uint32_t>(k)), sizeof record);
        EXPECT_EQ(record.value, 1000 + k / 2) << k;
        EXPECT_EQ(record.time, (k / 2 / perFrame) << 8) << k;
    }
}

TEST(QuenchAtomProcessorTest, GrowingStopsAtTheBuffersLimitAndOverwritesTheLastRecord)
{
    auto buffer = engine::createEventBuffer(EVENT_CODE, engine::EventBufferBase::MAX_CAPACITY);
    QuenchAtomProcessor::EventBufferView view{};
    view.data = buffer->getRecord(0);
    view.buffer = buffer.get();
    view.capacity = buffer->getCapacity();
    view.count = view.capacity;
    view.elementSize = buffer->getElementSize();
    const std::uint64_t dropped = QuenchAtomProcessor::getDroppedEventCount();

    EXPECT_EQ(QuenchAtomProcessor::growEventBuffer(&view), buffer->getRecord(0));
    EXPECT_EQ(view.capacity, engine::EventBufferBase::MAX_CAPACITY);
    EXPECT_EQ(buffer->getCapacity(), engine::EventBufferBase::MAX_CAPACITY);
    EXPECT_EQ(view.count, engine::EventBufferBase::MAX_CAPACITY - 1);
    EXPECT_EQ(QuenchAtomProcessor::getDroppedEventCount(), dropped + 1);

    // Below the limit the capacity doubles, but never past it.
    auto small = engine::createEventBuffer(EVENT_CODE, 40000);
    view = {};
    view.buffer = small.get();
    view.capacity = small->getCapacity();
    view.count = view.capacity;
    QuenchAtomProcessor::growEventBuffer(&view);
    EXPECT_EQ(view.capacity, engine::EventBufferBase::MAX_CAPACITY);
    EXPECT_EQ(view.count, 40000);
}

TEST(QuenchAtomProcessorTest, VoicesWithMonoStateShareItAndRunInTurnWithoutItTheyMayRunInParallel)
{
    const SmartPtr<ComponentInterface> shared =
        test::compileQuench(test::quenchProgram("shared", {{}, {JitPort{0, 1, 0, false}}}, true));
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(shared->getDescriptor().monoSize, 0u);
    QuenchRig rig({}, {0}, 8);
    EXPECT_TRUE(rig.node().allowsParallelVoices());
    rig.install(*shared);
    EXPECT_TRUE(rig.node().hasComponent());
    EXPECT_FALSE(rig.node().allowsParallelVoices());
    const void* mono = rig.voice(0).getComponent()->getMonoCtx();
    for (std::size_t voice = 1; voice < 8; ++voice) {
        EXPECT_EQ(rig.voice(voice).getComponent()->getMonoCtx(), mono) << voice;
    }

    for (int block = 1; block <= 3; ++block) {
        rig.runBlock();
        for (std::size_t voice = 0; voice < 8; ++voice) {
            // The voices ran one after the other, each seeing the calls before it in this block.
            EXPECT_EQ(outputBuffer(rig.voice(voice), 0).getSamples()[0], static_cast<float>(8 * (block - 1) + voice + 1))
                << block << " " << voice;
        }
    }

    const SmartPtr<ComponentInterface> probe = test::compileQuench(test::quenchProgram("probe", probePorts()));
    ASSERT_NE(probe, nullptr);
    QuenchRig plain({0, 0}, {0, 0}, 8);
    plain.install(*probe);
    EXPECT_TRUE(plain.node().hasComponent());
    EXPECT_TRUE(plain.node().allowsParallelVoices());
}

TEST(QuenchAtomProcessorTest, AListForAnotherVoiceCountChangesNothingAndAnEmptyOneRemovesTheComponent)
{
    const SmartPtr<ComponentInterface> probe = test::compileQuench(test::quenchProgram("probe", probePorts()));
    ASSERT_NE(probe, nullptr);
    QuenchRig rig({0, 0}, {0, 0}, 2);
    rig.install(*probe);
    const ComponentInterface* installed = rig.voice(1).getComponent();
    ASSERT_NE(installed, nullptr);

    SmartPtr<QuenchInstanceList> one(new QuenchInstanceList());
    one->instances.push_back(ComponentInterface::createInstance(*probe));
    QuenchInstancesArguments wrongLength(one);
    rig.node().handleMessage(QuenchAtomNode::INSTALL_MESSAGE, &wrongLength);
    EXPECT_EQ(rig.voice(1).getComponent(), installed);
    EXPECT_TRUE(rig.node().hasComponent());

    SmartPtr<QuenchInstanceList> none(new QuenchInstanceList());
    none->instances.resize(2);
    QuenchInstancesArguments removal(none);
    rig.node().handleMessage(QuenchAtomNode::INSTALL_MESSAGE, &removal);
    EXPECT_EQ(rig.voice(0).getComponent(), nullptr);
    EXPECT_EQ(rig.voice(1).getComponent(), nullptr);
    EXPECT_FALSE(rig.node().hasComponent());
    EXPECT_TRUE(rig.voice(0).getProcessFunc().isNull());
    // What the node let go is destroyed on this, the document, thread.
    EXPECT_EQ(none->getRefCount(), 2);
    core::RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(none->getRefCount(), 1);
    EXPECT_NE(none->instances[1], nullptr);
}

} // namespace
} // namespace kst::common_atoms
