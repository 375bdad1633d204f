// The nodes of plug-in parameters as children of a contents node attached to a scripted plug-in in process: what
// reaches the plug-in's parameter change queue from the document, the lanes, modulation, the user and the plug-in
// itself, in 64-sample steps and under the queue's rules, when the node sleeps, and what is recorded as automation;
// and 64 atoms whose values and indices the document thread changes while the audio thread renders their nodes.
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/plugin/PluginDeviceParameterAtomRecord.h"
#include "engine/plugin/PluginRecords.h"
#include "engine/plugin/tests/IdleHostProxy.h"
#include "engine/plugin/tests/InProcessPluginHost.h"
#include "engine/plugin/tests/TestPluginAudioArea.h"

#include "engine/control/tests/ValueNodeRig.h"

#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/tests/SourceRig.h"

#include "engine/model/core/ModulationSourceAtom.h"

#include "engine/sequencer/AutomationLaneSequencerChains.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PluginDeviceParameterAtom.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;
using core::PluginDeviceContentsNode;
using core::PluginDeviceParameterAtomNode;
using core::ValueAtomNode;
using pluginhost::PluginParameterChange;
using FloatEvent = engine::InterpolatedAutomationEvent<float>;

// Four segments of 64 frames. The offsets the ramp tests expect (64, 128, 192 and the last frame,
// 255) and fractions such as 255/256 follow from this number, so changing it means working them
// out again.
constexpr std::uint32_t BLOCK = 256;
constexpr double RATE = 48'000.0;

/// One entry of the queue as the plug-in reads it.
struct Change {
    // The queue packs offset and flag into one field; here they are apart, so a failure shows
    // which of the two is wrong.
    std::uint16_t index;
    std::uint16_t offset;
    bool fromPlugin;
    float value;
    // Compares the floats exactly, without a tolerance. Expected values must therefore come from
    // the same float arithmetic as the node's, as in 0.25F + 0.5F * 0.4F.
    bool operator==(const Change&) const = default;
};

// Found by GoogleTest through the namespace of Change, so that a failed comparison prints entries
// such as {4 @64 0.25} instead of raw bytes; "own" marks a change that came from the plug-in.
std::ostream& operator<<(std::ostream& out, const Change& change)
{
    return out << "{" << change.index << " @" << change.offset << (change.fromPlugin ? " own " : " ") << change.value
               << "}";
}

class PluginDeviceParameterAtomNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static std::once_flag once;
        // GoogleTest calls SetUpTestSuite once for each suite, and the concurrency fixture below
        // inherits it, so it can run twice in one process. The flag keeps the pools from being
        // created again; the calls after it are repeated.
        std::call_once(once, [] { base::core::createFixedBlockPools(); });
        useTestPluginAudioArea();
        core::installPluginRecords();
        core::installAutomationLaneChainFactories();
    }

    // The order matters: the module's classes are registered before atom() looks them up, the host
    // has its rate and block size before the instance is made, and the instance's IO state is
    // taken before audio() reaches through it to attach the contents node.
    PluginDeviceParameterAtomNodeTest()
    {
        core::registerKestrelCoreModule(*mModel);
        core::NodeManager::setRunning(&mManager);
        inProcessPluginHost().setAudioSettings(static_cast<std::int32_t>(RATE), BLOCK, 1, "dummy", "dummy");
        pluginhost::test::PluginScript script;
        script.outputBuses = {{"Out", {0, 1}}};
        mInstance = new pluginhost::test::ScriptedPluginInstance(&inProcessPluginHost(), 1, std::move(script));
        mInstance->takeIOState();
        mInstance->recordAudioCalls(false);
        attach(*mContents, audio());
        mContext.blockFrames = BLOCK;
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
        mContext.playing = true;
    }
    // Runs before the members are destroyed, so atoms and nodes go while no manager is set as
    // running, and no pointer to mManager outlives it.
    ~PluginDeviceParameterAtomNodeTest() override { core::NodeManager::setRunning(nullptr); }

    pluginhost::PluginAudioContext& audio() { return *mInstance->getIOState()->getAudioContext(); }
    /// contents, active, playing the plug-in of context.
    static void attach(PluginDeviceContentsNode& contents, pluginhost::PluginAudioContext& context)
    {
        contents.refreshProcessFunc();
        contents.setDeviceActive(true);
        attachInProcess(contents, context);
    }

    /// A new atom of the leaf with the plug-in's index and gui value, kept by the test.
    core::PluginDeviceParameterAtom& atom(bool vst3, std::int32_t index, double guiValue)
    {
        SmartPtr<orrery::core::ModelObject> object(
            mModel
                ->getClass(vst3 ? "kestrel_core.vst3_plugin_device_parameter_atom"
                                : "kestrel_core.vst2_plugin_device_parameter_atom")
                ->newInstance());
        object->initializeProperties();
        // The vector holds a reference for the rest of the test, which keeps the returned atom
        // valid. Growth of the vector moves the smart pointers and not the atoms.
        mAtoms.push_back(object);
        // The cast to a reference throws std::bad_cast if the class name yields something other
        // than a parameter atom, so a wrong registration fails here and not later through a bad
        // pointer.
        auto& made = dynamic_cast<core::PluginDeviceParameterAtom&>(*object);
        made.setPluginParamIndex(index);
        made.setGuiValue(guiValue);
        return made;
    }
    /// The node of a new atom, the contents node's next child, started.
    PluginDeviceParameterAtomNode& parameter(bool vst3, std::int32_t index, double guiValue = 0.0)
    {
        core::PluginDeviceParameterAtom& made = atom(vst3, index, guiValue);
        auto* node = keep(
            vst3 ? core::newVst3PluginDeviceParameterAtomNode(made) : core::newVst2PluginDeviceParameterAtomNode(made));
        // Children are appended at mChildren, and they write to the queue in that order. The tests
        // of two nodes with one plug-in index rely on it. Code that adds a node to mContents by
        // hand must advance mChildren as well.
        mContents->addChildNode(PluginDeviceContentsNode::PARAMETERS_LIST, node, mChildren++);
        node->start();
        return *node;
    }

    /// Keeps a new parameter node until the test's contents nodes are gone: a child list does not own its nodes,
    /// which the engine deletes through their atoms.
    PluginDeviceParameterAtomNode* keep(core::EngineObjectNode* node)
    {
        // The cast is unchecked, so the caller must pass a node made by one of the parameter node
        // factories. The returned pointer stays valid when the vector grows, since the vector
        // moves just the owning pointers.
        mNodes.emplace_back(static_cast<PluginDeviceParameterAtomNode*>(node));
        return mNodes.back().get();
    }

    /// One chunk of the contents node; what its parameter children put into the queue.
    std::vector<Change> block(std::uint32_t frames = BLOCK)
    {
        run(frames);
        return queue();
    }
    // Renders without reading the queue. Reading builds a vector and so allocates, which is why
    // the allocation test calls this and queue() apart instead of block().
    void run(std::uint32_t frames = BLOCK)
    {
        mContext.blockFrames = frames;
        mContents->runIfChosen(&mContext);
        // Advances after rendering, so that the next chunk follows on where this one ended, also
        // after a shorter one.
        mContext.samplePosition += frames;
    }
    std::vector<Change> queue()
    {
        std::vector<Change> changes;
        const PluginParameterChange* entries = audio().getParameterChanges();
        // The entries are those of the chunk rendered last: the tests expect an empty list from a
        // chunk that sends nothing, even right after one that did.
        for (std::int32_t k = 0; k < *audio().getParameterChangeCount(); ++k) {
            changes.push_back({entries[k].pluginParameterIndex,
                               static_cast<std::uint16_t>(entries[k].sampleOffsetAndFlag &
                                                          PluginParameterChange::SAMPLE_OFFSET_MASK),
                               (entries[k].sampleOffsetAndFlag & PluginParameterChange::FROM_PLUGIN) != 0,
                               entries[k].normalizedValue});
        }
        return changes;
    }

    /// Message 2 as the atom sends it.
    static void guiValue(PluginDeviceParameterAtomNode& node, double value, bool presetOrOwn, bool pluginsValue)
    {
        // The arguments are read by position, so value, presetOrOwn and pluginsValue must be added
        // in this order. The two flags are independent: a preset or own value stays out of the
        // recorded automation, while a plug-in's value is marked as coming from the plug-in.
        engine::Arguments arguments;
        arguments.addDouble(value);
        arguments.addBool(presetOrOwn);
        arguments.addBool(pluginsValue);
        node.handleMessage(core::PARAMETER_GUI_VALUE_MESSAGE, &arguments);
    }
    static void flag(PluginDeviceParameterAtomNode& node, std::uint32_t messageId, bool value)
    {
        // The temporary that owns the arguments lives until the end of the full expression, so the
        // pointer from get() is valid throughout handleMessage.
        node.handleMessage(messageId, control_test::boolArguments(value).get());
    }
    /// The lanes' block as their rendering hands it over: one ramp from the chunk's start to value at its end.
    void laneRamp(PluginDeviceParameterAtomNode& node, float value)
    {
        // One member buffer serves all nodes and still exists when the next chunk renders. A
        // second call before that chunk rewrites the events handed over by the first.
        mLaneEvents.clear();
        // The event carries its target and length but no start value: the ramp leaves from where
        // the node's value stood. From 0 to 1 over 256 frames it passes 0.25 at frame 64.
        mLaneEvents.add(FloatEvent{0, value, true, static_cast<std::int32_t>(BLOCK)});
        node.takeFloatLaneValues(true, value, value, false, mLaneEvents);
    }

    // Members are destroyed in reverse order, so the model declared first outlives the atoms made
    // from its classes, and the nodes in mNodes go before the atoms they were made for.
    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    std::vector<SmartPtr<orrery::core::ModelObject>> mAtoms;
    core::NodeManager mManager;
    SmartPtr<pluginhost::test::ScriptedPluginInstance> mInstance;
    std::vector<std::unique_ptr<PluginDeviceParameterAtomNode>> mNodes;
    // Goes before the parameters' nodes it lists.
    std::unique_ptr<PluginDeviceContentsNode> mContents{new PluginDeviceContentsNode(nullptr, 0, 1)};
    std::size_t mChildren = 0;
    engine::EventBuffer<FloatEvent> mLaneEvents{32};
    engine::Context mContext;
};

TEST_F(PluginDeviceParameterAtomNodeTest, ValuesReachThePluginLimitedToItsRangeOnlyWhenTheyChange)
{
    const struct {
        const char* name;
        double value;
        std::vector<float> sent;
    } rows[] = {
        {"above the range", 1.2, {1.0F}},
        {"below the range", -0.5, {0.0F}},
        {"within", 0.25, {0.25F}},
        {"unchanged", 0.5, {}},
    };
    std::uint16_t index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row adds a further parameter that starts at 0.5. Those of earlier rows stay in the
        // list, but they have nothing left to send, so the queue holds just this row's change.
        auto& node = parameter(true, index, 0.5);
        // For 1.2 the queue gets 1.0 and for -0.5 it gets 0.0. The row that sets 0.5 again sends
        // nothing, which shows that the atom's starting value counts as already known to the
        // plug-in.
        guiValue(node, row.value, false, false);
        std::vector<Change> expected;
        for (const float value : row.sent) {
            expected.push_back({index, 0, false, value});
        }
        EXPECT_EQ(block(), expected);
        EXPECT_TRUE(block().empty()) << "a value goes once";
        EXPECT_TRUE(node.getProcessFunc().isNull()) << "the plain node sleeps once it sent what changed";
        ++index;
    }
}

TEST_F(PluginDeviceParameterAtomNodeTest, AnObsoleteParameterOrOneThePluginCannotHaveWritesNothing)
{
    auto& obsolete = parameter(true, 1);
    flag(obsolete, PluginDeviceParameterAtomNode::OBSOLETE_MESSAGE, true);
    auto& outOfRange = parameter(true, 2);
    // 0x10000 is 65536, one more than a 16-bit index can hold. Cut to 16 bits it would become 0
    // and change another parameter, so the node has to write nothing at all.
    outOfRange.handleMessage(PluginDeviceParameterAtomNode::PARAMETER_INDEX_MESSAGE,
                             control_test::int32Arguments(0x10000).get());
    // A negative index stands for a parameter without a place in the plug-in.
    auto& unset = parameter(true, -1);
    for (PluginDeviceParameterAtomNode* node : {&obsolete, &outOfRange, &unset}) {
        guiValue(*node, 0.75, false, false);
    }
    EXPECT_TRUE(block().empty());
    // The node keeps the index as it was given; the range matters where it writes to the queue.
    EXPECT_EQ(outOfRange.getParameterIndex(), 0x10000);
    // Back in use, the value goes.
    flag(obsolete, PluginDeviceParameterAtomNode::OBSOLETE_MESSAGE, false);
    guiValue(obsolete, 0.5, false, false);
    EXPECT_EQ(block(), (std::vector<Change>{{1, 0, false, 0.5F}}));
}

TEST_F(PluginDeviceParameterAtomNodeTest, ALanesRampReachesThePluginEverySixtyFourSamplesWithoutAllocating)
{
    auto& node = parameter(false, 4);
    core::AutomationLaneSequencerChainBase* chain = node.createAutomationLaneSequencerChain();
    ASSERT_NE(chain, nullptr) << "the float chain of the sequencer";
    EXPECT_EQ(chain->getLaneCount(), 3u);
    EXPECT_EQ(chain->getValueKind(), core::AutomationValueKind::DECIMAL);
    node.attachAutomationOutput(chain);
    // Renders once with the value at rest at 0.0, so the ramp that follows has a known start.
    block();
    laneRamp(node, 1.0F);
    {
        // Counts while it is in scope, so it encloses run() alone; the vectors of the comparison
        // are built after it is gone.
        const engine::tests::AllocationCounter counter;
        run();
        EXPECT_EQ(counter.getCount(), 0u);
    }
    // With a ramp from 0 to 1 over 256 frames, the value at frame n is n / 256. The chunk's last
    // frame gets a change of its own besides the segment starts, so the plug-in ends the chunk
    // close to the ramp's end and not at 0.75.
    EXPECT_EQ(queue(), (std::vector<Change>{{4, 64, false, 0.25F},
                                         {4, 128, false, 0.5F},
                                         {4, 192, false, 0.75F},
                                         {4, 255, false, 255.0F / 256.0F}}))
        << "the ramp starts where the value stood, so offset 0 sends nothing";
    // The next ramp starts where this one ended; a chunk of whole segments ends on its last frame.
    mLaneEvents.clear();
    // Written out because laneRamp covers a whole BLOCK. The ramp falls from 1 to 0 over 128
    // frames. Offset 0 sends 1.0 since the last value sent was 255/256; frame 64 gives 0.5 and
    // frame 127 gives 1 - 127/128 = 1/128.
    mLaneEvents.add(FloatEvent{0, 0.0F, true, 128});
    node.takeFloatLaneValues(true, 0.0F, 0.0F, false, mLaneEvents);
    EXPECT_EQ(block(128),
              (std::vector<Change>{{4, 0, false, 1.0F}, {4, 64, false, 0.5F}, {4, 127, false, 1.0F / 128.0F}}));
}

TEST_F(PluginDeviceParameterAtomNodeTest, AModulationMappingAddsItsControlRateValueToEverySegment)
{
    modulation_test::SourceRig source(1);
    engine::AudioOutport signal(BLOCK, 1);
    signal.getBuffer()->setConstant(0.4F);
    source.feed(0, signal);
    core::DeviceModulationMappingNode::Settings settings;
    settings.amount = 0.5F;
    core::DeviceModulationMappingNode mapping(nullptr, settings);
    source.node.addChildNode(core::ModulationSourceAtom::MAPPINGS_CHILD_LIST, &mapping, 0);
    auto& node = parameter(true, 8, 0.25);
    // The same mapping is a child of both nodes: it takes its signal on the source's side and adds
    // its value on the parameter's side.
    node.addChildNode(core::ValueAtom::MODULATION_MAPPINGS_CHILD_LIST, &mapping, 0);
    const auto modulatedBlock = [&] {
        // The source has to run before the contents node, so that the parameter adds the mapping's
        // value for this chunk and not the previous one's.
        source.node.runIfChosen(&mContext);
        return block();
    };
    // 0.25 of the parameter's own plus 0.5 * 0.4 gives 0.45. The sum is the same in the later
    // segments, so one change at offset 0 is all that is sent.
    EXPECT_EQ(modulatedBlock(), (std::vector<Change>{{8, 0, false, 0.25F + 0.5F * 0.4F}}));
    EXPECT_TRUE(modulatedBlock().empty()) << "an unchanged sum sends nothing";
    EXPECT_FALSE(node.getProcessFunc().isNull()) << "a modulated node keeps running";
    signal.getBuffer()->setConstant(0.8F);
    EXPECT_EQ(modulatedBlock(), (std::vector<Change>{{8, 0, false, 0.25F + 0.5F * 0.8F}}));
    // The mapping is a local variable, whereas the node lives until the fixture is destroyed.
    // Without this the node's list would keep a pointer to a mapping that is gone.
    node.clearChildNodes(core::ValueAtom::MODULATION_MAPPINGS_CHILD_LIST);
}

TEST_F(PluginDeviceParameterAtomNodeTest, ThePluginsGainFollowsALanesRampSegmentBySegment)
{
    pluginhost::test::PluginScript script;
    script.gain = 1.0F;
    script.gainParameter = 0;
    script.inputBuses = {{"In", {0, 1}}};
    script.outputBuses = {{"Out", {0, 1}}};
    const SmartPtr<pluginhost::test::ScriptedPluginInstance> plugin =
        new pluginhost::test::ScriptedPluginInstance(&inProcessPluginHost(), 2, std::move(script));
    plugin->takeIOState();
    plugin->recordAudioCalls(false);
    engine::AudioOutport input(BLOCK, 2);
    // With a constant input of 1 the output samples are the gain itself, so the gain can be read
    // straight from the buffer.
    input.getBuffer()->setConstant(1.0F);
    // Declared after the plug-in and the input it uses, so it is destroyed before them, and it
    // also goes before its parameter node, which the fixture keeps.
    PluginDeviceContentsNode contents(nullptr, 0, 1);
    contents.connectInport(PluginDeviceContentsNode::AUDIO_PORT, &input);
    engine::Arguments channels;
    channels.addInt32(0);
    channels.addInt32(1);
    contents.handleMessage(PluginDeviceContentsNode::MAIN_INPUT_CHANNELS_MESSAGE, &channels);
    attach(contents, *plugin->getIOState()->getAudioContext());
    core::PluginDeviceParameterAtom& made = atom(false, 0, 1.0);
    auto* node = keep(core::newVst2PluginDeviceParameterAtomNode(made));
    contents.addChildNode(PluginDeviceContentsNode::PARAMETERS_LIST, node, 0);
    node->start();
    node->attachAutomationOutput(node->createAutomationLaneSequencerChain());
    // A first chunk at the full gain of 1.0, from which the ramp to 0 then starts.
    contents.runIfChosen(&mContext);
    laneRamp(*node, 0.0F);
    contents.runIfChosen(&mContext);
    const float* output = static_cast<const engine::AudioBuffer*>(
                              contents.getOutport(PluginDeviceContentsNode::AUDIO_PORT)->findBuffer())
                              ->getSamples();
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        // The gain steps at each change and holds until the next. Frame 100 lies in segment 100 /
        // 64 = 1 and expects 1 - 0.25 = 0.75; the last frame has its own change, 1 - 255/256 =
        // 1/256.
        const float expected = frame == BLOCK - 1 ? 1.0F / 256.0F : 1.0F - 0.25F * static_cast<float>(frame / 64);
        // The channels are interleaved in pairs, so the factor of 2 picks the first channel.
        ASSERT_EQ(output[2 * frame], expected) << frame;
    }
}

TEST_F(PluginDeviceParameterAtomNodeTest, ThePluginsOwnValueGoesBackOnceMarkedToAVst3PluginAndNotAtAllToAVst2One)
{
    auto& vst3 = parameter(true, 0, 0.1);
    auto& vst2 = parameter(false, 1, 0.1);
    for (PluginDeviceParameterAtomNode* node : {&vst3, &vst2}) {
        guiValue(*node, 0.4, true, true);
    }
    // Just the VST3 parameter, index 0, appears, with the mark of the plug-in's own value.
    EXPECT_EQ(block(), (std::vector<Change>{{0, 0, true, 0.4F}}));
    EXPECT_TRUE(block().empty());
    for (PluginDeviceParameterAtomNode* node : {&vst3, &vst2}) {
        // The pending plug-in value is used up on both nodes, also on the VST2 one that wrote
        // nothing. Otherwise it would still be pending when the user's value arrives.
        EXPECT_EQ(node->getPluginValue(), PluginDeviceParameterAtomNode::NO_PLUGIN_VALUE);
        // The VST2 node counts the value as sent although it did not queue it, because the plug-in
        // already has it. The comparison goes through float since the double 0.4 and 0.4F differ.
        EXPECT_EQ(node->getLastSent(), static_cast<double>(0.4F));
        // The user's next value is the user's.
        guiValue(*node, 0.6, false, false);
    }
    EXPECT_EQ(block(), (std::vector<Change>{{0, 0, false, 0.6F}, {1, 0, false, 0.6F}}));
}

TEST_F(PluginDeviceParameterAtomNodeTest, WhileThePluginHoldsAnEditGestureItsValueStandsOverTheLanes)
{
    auto& node = parameter(true, 2, 0.5);
    node.attachAutomationOutput(node.createAutomationLaneSequencerChain());
    flag(node, PluginDeviceParameterAtomNode::PLUGIN_EDITING_MESSAGE, true);
    laneRamp(node, 0.0F);
    // The gesture alone already holds the lanes back, even before the plug-in has given a value.
    EXPECT_TRUE(block().empty()) << "no value of the plug-in yet";
    guiValue(node, 0.7, false, true);
    laneRamp(node, 0.0F);
    // One marked change although the lanes handed over a ramp for the same chunk; none of the
    // ramp's segments gets through.
    EXPECT_EQ(block(), (std::vector<Change>{{2, 0, true, 0.7F}}));
    laneRamp(node, 0.0F);
    EXPECT_TRUE(block().empty());
    flag(node, PluginDeviceParameterAtomNode::PLUGIN_EDITING_MESSAGE, false);
    laneRamp(node, 0.0F);
    // The value is 0.0 at once and not the start of a fall from 0.7: the lanes' value moved on to
    // its end while the gesture stood over it.
    EXPECT_EQ(block().front(), (Change{2, 0, false, 0.0F})) << "released, the lanes play again";
}

TEST_F(PluginDeviceParameterAtomNodeTest, TheQueueKeepsOneChangeAnOffsetAndDropsEarlierAndNearlyEqualOnes)
{
    // Two atoms that name the same plug-in parameter write one after the other.
    auto& first = parameter(true, 5);
    auto& second = parameter(true, 5);
    guiValue(first, 0.25, false, false);
    guiValue(second, 0.75, false, false);
    // Both children write index 5 at offset 0. The second comes later in the list, so its 0.75
    // replaces the 0.25 instead of adding an entry.
    EXPECT_EQ(block(), (std::vector<Change>{{5, 0, false, 0.75F}})) << "the same offset takes the later value";

    auto& resting = parameter(true, 6);
    auto& creeping = parameter(true, 6, 0.25);
    creeping.attachAutomationOutput(creeping.createAutomationLaneSequencerChain());
    block();
    guiValue(resting, 0.25, false, false);
    // The ramp starts at 0.25 and rises by 0.0000008 in all, so each of its values lies less than
    // 0.000001 from the 0.25 that the resting node has put into the queue before it.
    laneRamp(creeping, 0.2500008F);
    EXPECT_EQ(block(), (std::vector<Change>{{6, 0, false, 0.25F}})) << "later values within a millionth are dropped";

    auto& ramping = parameter(true, 7);
    auto& late = parameter(true, 7);
    ramping.attachAutomationOutput(ramping.createAutomationLaneSequencerChain());
    block();
    laneRamp(ramping, 1.0F);
    // The ramping child comes first and has written up to offset 255 when this one offers 0.5 at
    // offset 0. Appending it would put the offsets of index 7 out of order and leave 0.5 as the
    // last entry.
    guiValue(late, 0.5, false, false);
    EXPECT_EQ(block().back(), (Change{7, 255, false, 255.0F / 256.0F})) << "an earlier offset is dropped";
}

TEST_F(PluginDeviceParameterAtomNodeTest, TheUsersChangesAreRecordedAsAutomationAndPresetsOrThePluginsAreNot)
{
    control_test::PoolOwnerNode document;
    control_test::RecordingTrackNode track;
    auto& made = atom(true, 7, 0.5);
    made.setAllowAutomation(true);
    auto* node = keep(core::newVst3PluginDeviceParameterAtomNode(made));
    mContents->addChildNode(PluginDeviceContentsNode::PARAMETERS_LIST, node, mChildren++);
    // The owner and the track are local variables and mContents outlives them, so the owner is
    // taken away again at the end of the test.
    mContents->setOwner(&document);
    node->handleMessage(ValueAtomNode::TRACK_NODE_MESSAGE, control_test::nodeArguments(&track).get());
    node->attachAutomationOutput(node->createAutomationLaneSequencerChain());
    // Leaves no event, yet it moves the value: the next recorded event gives 0.3 as the value
    // before it.
    guiValue(*node, 0.3, true, true);
    node->setValueFromUserInput(nullptr, 64 << 8, 0.8);
    // Adds no event of its own; the list below has one for the user's input and one for the 0.9
    // that follows.
    node->setDocumentValue();
    guiValue(*node, 0.9, false, false);
    // An event holds its position, kind, new value and previous value. The input's position comes
    // back as it was given, while the change through the document is recorded at 0. Values went
    // through float, hence the casts.
    EXPECT_EQ(track.events,
              (std::vector<control_test::RecordingTrackNode::Event>{
                  {64 << 8, core::AutomationRecorder::VALUE_CHANGED, static_cast<double>(0.8F),
                   static_cast<double>(0.3F)},
                  {0, core::AutomationRecorder::VALUE_CHANGED, static_cast<double>(0.9F), static_cast<double>(0.8F)}}));
    // Must come before the owner is removed, while the node can still reach it through the
    // contents node.
    node->releaseUserInputBuffer();
    mContents->setOwner(nullptr);
}

TEST_F(PluginDeviceParameterAtomNodeTest, TheProcessorIsTheParametersOwnEmptyOne)
{
    core::PluginDeviceParameterAtom& made = atom(false, 0, 0.0);
    ASSERT_NE(made.getProcessorCreator(), nullptr);
    // The name is in the mangled form of the Itanium C++ ABI, where each number counts the letters
    // after it, so renaming the class or its namespaces means adapting the string.
    EXPECT_STREQ(made.getProcessorCreator()->getTypeName(), "N3kst4core34PluginDeviceParameterAtomProcessorE");
    EXPECT_FALSE(made.isVst3Parameter());
    EXPECT_TRUE(atom(true, 0, 0.0).isVst3Parameter());
}

// Adds nothing to its base; the separate suite name lets a test filter choose or leave out the
// threaded test.
class PluginDeviceParameterAtomNodeConcurrencyTest : public PluginDeviceParameterAtomNodeTest {};

TEST_F(PluginDeviceParameterAtomNodeConcurrencyTest, TheDocumentSetsValuesAndIndicesOf64ParametersWhileTheyRender)
{
    constexpr std::int32_t PARAMETERS = 64;
    constexpr std::int32_t ROUNDS = 300;
    // Each value names its parameter and round, so that an entry read under another parameter's index shows.
    const auto valueOf = [](std::int32_t round, std::int32_t parameter) {
        // Round 2 of parameter 5 gives (2 * 64 + 5) / 19200 = 133 / 19200. The largest is 19199 /
        // 19200, so none is limited to 1. Rounding through float lets the final values be compared
        // exactly.
        return static_cast<double>(static_cast<float>(round * PARAMETERS + parameter) /
                                   static_cast<float>(ROUNDS * PARAMETERS));
    };
    const node_test::NodeEditsEnabled edits;
    std::vector<core::PluginDeviceParameterAtom*> atoms;
    for (std::int32_t k = 0; k < PARAMETERS; ++k) {
        const bool vst3 = k % 2 == 0;
        core::PluginDeviceParameterAtom& made = atom(vst3, k, 0.0);
        auto* node = keep(vst3 ? core::newVst3PluginDeviceParameterAtomNode(made)
                               : core::newVst2PluginDeviceParameterAtomNode(made));
        // Ties the node to its atom, so that the atom's setters below reach it through the
        // manager's batches instead of by direct messages.
        made.adoptEmbeddedNode(node);
        mContents->addChildNode(PluginDeviceContentsNode::PARAMETERS_LIST, node, mChildren++);
        atoms.push_back(&made);
    }
    std::atomic<int> published{0};
    // The renderer notes a mismatch here, and the test's own thread reports it after the join.
    std::atomic<bool> wrongEntry{false};
    std::atomic<std::int64_t> entriesSeen{0};
    std::thread renderer([&] {
        std::size_t applied = 0;
        // Runs until all rounds are both published and applied, so the last batch is rendered
        // before the thread ends. The acquire pairs with the release after publishBatch.
        while (applied < static_cast<std::size_t>(ROUNDS) || published.load(std::memory_order_acquire) < ROUNDS) {
            // Batches are applied between chunks and not during one, so a chunk sees the value and
            // index of a round together. Several batches may be applied at once, in which case
            // intermediate rounds do not reach the queue.
            applied += mManager.applyPublishedBatchesRtSafe();
            run();
            const PluginParameterChange* entries = audio().getParameterChanges();
            entriesSeen.fetch_add(*audio().getParameterChangeCount());
            for (std::int32_t k = 0; k < *audio().getParameterChangeCount(); ++k) {
                // Undoes valueOf: 133 / 19200 becomes 133 again, and 133 % 64 = 5 names the
                // parameter. The index is k or k + 64, so its remainder must name the same one.
                const auto named = static_cast<std::int32_t>(
                    std::lround(entries[k].normalizedValue * ROUNDS * PARAMETERS)) % PARAMETERS;
                // The index is the parameter's own or its moved one.
                if (entries[k].pluginParameterIndex % PARAMETERS != named) {
                    wrongEntry.store(true);
                }
            }
        }
    });
    for (std::int32_t round = 0; round < ROUNDS; ++round) {
        const core::NodeManager::CurrentScope scope(&mManager);
        // Value and index of all parameters go into one batch; published singly, a chunk could
        // render a new value with an old index.
        mManager.beginBatch();
        for (std::int32_t k = 0; k < PARAMETERS; ++k) {
            atoms[static_cast<std::size_t>(k)]->setGuiValue(valueOf(round, k));
            // Moves the index back and forth by 64, between k in even rounds and k + 64 in odd
            // ones.
            atoms[static_cast<std::size_t>(k)]->setPluginParamIndex(k + (round % 2) * PARAMETERS);
        }
        mManager.publishBatch();
        published.fetch_add(1, std::memory_order_release);
    }
    renderer.join();
    EXPECT_FALSE(wrongEntry.load());
    // How many rounds share a chunk depends on timing, so there is just a lower bound: the last
    // round alone changes each of the 64 parameters from its starting 0.0.
    EXPECT_GE(entriesSeen.load(), PARAMETERS) << "the values reached the queue while they changed";
    RecordProperty("entriesSeen", static_cast<int>(entriesSeen.load()));
    run();
    const auto& children = *mContents->getChildContainer(PluginDeviceContentsNode::PARAMETERS_LIST);
    for (std::int32_t k = 0; k < PARAMETERS; ++k) {
        SCOPED_TRACE(k);
        const auto& node = static_cast<const PluginDeviceParameterAtomNode&>(*children.at(static_cast<std::size_t>(k)));
        // Child k is parameter k, as they were added in that order. Round 299 is odd, so the index
        // ends at k + 64.
        EXPECT_EQ(node.getLastSent(), valueOf(ROUNDS - 1, k));
        EXPECT_EQ(node.getParameterIndex(), k + ((ROUNDS - 1) % 2) * PARAMETERS);
    }
}

} // namespace
} // namespace kst::plugin_test
