// The node of a plug-in device's contents, built directly, around scripted plug-ins in process: what reaches the
// plug-in (inputs, parameter batches, the transport), what comes back (audio with its fades, notes from a hostile
// queue), suspension, the restart and unload handshakes answered through the real node manager, and a context
// that fails.
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/tests/InProcessPluginHost.h"
#include "engine/plugin/tests/TestPluginAudioArea.h"
#include "engine/plugin/PluginDeviceNode.h"
#include "engine/plugin/PluginRecords.h"
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/plugin/PluginMultioutDeviceChainContainerNode.h"
#include "engine/plugin/PluginOutputNestedDeviceChainNode.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/node/NodeManager.h"
#include "engine/node/TrackNodeLink.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"
#include "engine/graph/TimeSignature.h"
#include "engine/node/EngineObjectNode.h"

#include "engine/plugin/tests/IdleHostProxy.h"

#include "pluginhost/Plugin.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/RemotePluginHostProxy.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Exception.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/tests/BesideTestProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;
using core::PluginDeviceContentsNode;
using pluginhost::PluginMidiEvent;
using pluginhost::test::PluginScript;
using pluginhost::test::ScriptedPluginInstance;

// One block is 256 frames, about 5.3 ms at RATE. The block counts and sample positions below are
// worked out from these two values, so changing either one moves the expected numbers.
constexpr std::uint32_t BLOCK = 256;
constexpr double RATE = 48'000.0;

/// Stands for the contents: takes the node's messages in place of the record, which has no handler for them yet.
class Listener final : public core::EngineObjectInterface {
public:
    explicit Listener(orrery::core::ModelObject& object) : mObject(object) {}

    // Keeps the message id with its first argument when that is an INT32, and -1 otherwise. A
    // message without arguments, or one that starts with an object such as a returned batch,
    // therefore shows as -1. The null and count tests come first because the tag of an argument
    // that isn't there can't be read.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        messages.emplace_back(messageId, arguments != nullptr && arguments->getCount() > 0 &&
                                                 arguments->getTag(0) == engine::Arguments::INT32
                                             ? arguments->getInt32(0)
                                             : -1);
    }
    orrery::core::ModelObject& getModelObject() noexcept override { return mObject; }
    // Does nothing because the fixture's unique_ptr owns the listener; deleting it here would free
    // it twice.
    void deleteAfterNodeRelease() override {}

    // Filled while deliverComponentMessages runs, which the tests call from their own thread, so
    // there is no lock around it.
    std::vector<std::pair<std::uint32_t, std::int32_t>> messages;

private:
    // A plain reference: the fixture declares the model object before the listener, so the object
    // is destroyed after it.
    orrery::core::ModelObject& mObject;
};

/// A context whose plug-in's host has died: every call fails as a broken pipe does.
class DeadContext final : public pluginhost::PluginAudioContext {
public:
    using PluginAudioContext::PluginAudioContext;
    // Starting succeeds, so the failure first shows in process(), in the middle of a block.
    void startProcessing() override {}
    std::int32_t process(std::int32_t, bool, bool) override { throw base::core::IOException("Broken pipe"); }
    void stopProcessing() override {}
};

/// A side chain's node: outport 0 only.
class SideChainSource final : public core::EngineObjectNode {
public:
    // Null for the other indices, so a caller has to cope with an outport that isn't there.
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &output : nullptr; }
    engine::AudioOutport output{BLOCK, 1};
};

// Is both a node and a track link, because the transport owner message carries an EngineObjectNode
// pointer while the two flags are read through TrackNodeLink. The flags are plain fields a test
// changes between blocks; the next block's transport record shows the new values.
class TrackFlags final : public core::EngineObjectNode, public core::TrackNodeLink {
public:
    core::AutomationRecorder* getAutomationRecorder() noexcept override { return nullptr; }
    bool isRecordArmed() noexcept override { return armed; }
    bool isMonitoring() noexcept override { return monitoring; }
    bool armed = false;
    bool monitoring = false;
};

// Drives a node without an engine around it. A test sends messages straight to the node, runs
// blocks with block(), and collects the node's answers with delivered(), which has mManager hand
// them to mListener. Nodes are locals of the tests, so they are destroyed before the manager, the
// listener and the model object they refer to.
class PluginDeviceContentsNodeTest : public ::testing::Test {
protected:
    // The concurrency suite derives from this fixture and inherits this function, so it runs once
    // for each of the two suites. The once_flag keeps the block pools from being created a second
    // time, while the audio area is chosen on each run.
    static void SetUpTestSuite()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            base::core::createFixedBlockPools();
        });
        useTestPluginAudioArea();
    }

    // The order matters: the module must be registered before its class can be looked up by name,
    // and the object must exist before the listener takes a reference to it.
    PluginDeviceContentsNodeTest()
    {
        core::installPluginRecords();
        core::registerKestrelCoreModule(*mModel);
        mObject = mModel->getClass(base::core::String("kestrel_core.vst2_plugin_device_contents"))->newInstance();
        mListener = std::make_unique<Listener>(*mObject);
        // The node's messages go through the running manager, so it is set before a test can build
        // a node.
        core::NodeManager::setRunning(&mManager);
        // The in-process host gets the same rate and block size as mContext; the plug-ins' channel
        // memory and the blocks the node runs have to agree on the frame count.
        host().setAudioSettings(static_cast<std::int32_t>(RATE), BLOCK, 1, "dummy", "dummy");
        mContext.blockFrames = BLOCK;
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
    }
    // Runs before the members are destroyed, so the running manager's pointer never refers to a
    // dead mManager.
    ~PluginDeviceContentsNodeTest() override { core::NodeManager::setRunning(nullptr); }

    /// A plug-in with the script, its buses given as channel counts.
    SmartPtr<ScriptedPluginInstance> plugin(PluginScript script, std::int32_t inputs, std::int32_t outputs)
    {
        // Numbers the channels from 0, so a count of 4 gives the bus {0, 1, 2, 3}.
        auto channels = [](std::int32_t count) {
            std::vector<std::int32_t> numbers;
            for (std::int32_t channel = 0; channel < count; ++channel) {
                numbers.push_back(channel);
            }
            return numbers;
        };
        // A count of 0 leaves the script's own buses as they are, rather than adding an empty bus.
        if (inputs > 0) {
            script.inputBuses = {{"In", channels(inputs)}};
        }
        if (outputs > 0) {
            script.outputBuses = {{"Out", channels(outputs)}};
        }
        SmartPtr<ScriptedPluginInstance> instance = new ScriptedPluginInstance(&host(), 1, std::move(script));
        instance->takeIOState();
        return instance;
    }

    // Makes a node that has no plug-in yet; a test attaches a context afterwards. It is marked
    // device-active here because blocks don't start an inactive device's plug-in. An autoSuspend
    // of 0 forbids suspension, and alignmentDelay is in samples.
    std::unique_ptr<PluginDeviceContentsNode> node(std::int32_t alignmentDelay = 0, std::int32_t autoSuspend = 1)
    {
        auto made = std::make_unique<PluginDeviceContentsNode>(mListener.get(), alignmentDelay, autoSuspend);
        made->refreshProcessFunc();
        made->setDeviceActive(true);
        return made;
    }

    /// A node attached to the instance that feeds input into its channels 0 and 1.
    std::unique_ptr<PluginDeviceContentsNode> wiredNode(ScriptedPluginInstance& instance, const engine::Outport& input,
                                                        std::int32_t autoSuspend = 1, bool noteOutput = false)
    {
        auto made = node(0, autoSuspend);
        // The node is given the outport's address, so the input must outlive the node; the tests
        // declare it first for that reason.
        made->connectInport(PluginDeviceContentsNode::AUDIO_PORT, &input);
        // Left goes to the plug-in's channel 0 and right to channel 1. In this message -1 stands
        // for no channel.
        send(*made, PluginDeviceContentsNode::MAIN_INPUT_CHANNELS_MESSAGE, {0, 1});
        attach(*made, contextOf(instance), noteOutput);
        return made;
    }
    static void attach(PluginDeviceContentsNode& node, pluginhost::PluginAudioContext& context, bool noteOutput = false)
    {
        attachInProcess(node, context, noteOutput);
    }
    // Packs the values as INT32 arguments. The node handles the message within this call, on the
    // calling thread, so the arguments can live on the stack.
    static void send(PluginDeviceContentsNode& node, std::uint32_t id, std::vector<std::int32_t> values = {})
    {
        engine::Arguments arguments;
        for (const std::int32_t value : values) {
            arguments.addInt32(value);
        }
        node.handleMessage(id, &arguments);
    }
    // Separate from send() because the argument's tag must be a bool; send() would tag the value
    // as an INT32.
    static void sendBool(PluginDeviceContentsNode& node, std::uint32_t id, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        node.handleMessage(id, &arguments);
    }

    // Runs one block, then moves the position, so the node sees the position of the block's first
    // sample. Two nodes that must render the same block can't both use this, since the second
    // would get the next block's position.
    void block(PluginDeviceContentsNode& node)
    {
        node.runIfChosen(&mContext);
        mContext.samplePosition += BLOCK;
    }
    // Swapping empties the listener's list, so each call returns only what was answered since the
    // last one. Calling it and ignoring the result drops earlier answers before a comparison.
    std::vector<std::pair<std::uint32_t, std::int32_t>> delivered()
    {
        mManager.deliverComponentMessages();
        std::vector<std::pair<std::uint32_t, std::int32_t>> messages;
        messages.swap(mListener->messages);
        return messages;
    }
    // The reference belongs to the instance's I/O state, so the instance must be kept for as long
    // as the context is in use.
    static pluginhost::PluginAudioContext& contextOf(ScriptedPluginInstance& instance)
    {
        return *instance.getIOState()->getAudioContext();
    }

    // Members are destroyed from the last to the first: the listener goes before the object it
    // refers to, and the object before the model that made it.
    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    SmartPtr<orrery::core::ModelObject> mObject;
    std::unique_ptr<Listener> mListener;
    core::NodeManager mManager;
    static pluginhost::PluginHost& host() { return inProcessPluginHost(); }
    engine::Context mContext;
};

float smooth(float p)
{
    return p * p * (3.0F - 2.0F * p);
}

// Compares each frame with a fade computed here. The steady level is 0.5 of input times a gain of
// 0.5, so 0.25. At 48000 Hz, 20 ms are 960 frames or 3.75 blocks, so five blocks cover the whole
// fade and some of the steady level after it.
TEST_F(PluginDeviceContentsNodeTest, TheOutputIsThePluginsGainFadedInOverTwentyMillisecondsAfterStart)
{
    PluginScript script;
    script.gain = 0.5F;
    const auto instance = plugin(script, 2, 2);
    engine::AudioOutport input(BLOCK, 2);
    input.getBuffer()->setConstant(0.5F);
    auto made = wiredNode(*instance, input);
    // A restart while nothing processes leaves the fade at 0, where a start fades in from.
    send(*made, PluginDeviceContentsNode::RESTART_MESSAGE);
    // Drops the restart's answer; it is checked in the restart test.
    delivered();
    attach(*made, contextOf(*instance));
    made->start();
    // The step of the fade for each frame, 1/960.
    const float rate = 1.0F / static_cast<float>(RATE * 0.02);
    const engine::AudioBuffer& output =
        *static_cast<engine::AudioBuffer*>(made->getOutport(PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
    // The list of recorded calls would grow inside the block and spoil the count of allocations.
    instance->recordAudioCalls(false);
    std::uint32_t frame = 0;
    for (int blocks = 0; blocks < 5; ++blocks) {
        {
            // Scoped to the block alone, so what the comparisons below allocate is not counted.
            const engine::tests::AllocationCounter counter;
            block(*made);
            ASSERT_EQ(counter.getCount(), 0u) << "the block allocates nothing";
        }
        for (std::uint32_t k = 0; k < BLOCK; ++k, ++frame) {
            // The position is advanced before it is used, so frame 0 already has 1/960 and frame
            // 959 is the first with 1. The minimum keeps later frames at the full level; without
            // it the curve would fall again past 1.
            const float expected = 0.25F * smooth(std::min(static_cast<float>(frame + 1) * rate, 1.0F));
            ASSERT_NEAR(output.getSamples()[2 * k], expected, 1e-5F) << frame;
            ASSERT_NEAR(output.getSamples()[2 * k + 1], expected, 1e-5F) << frame;
        }
    }
    // Exactly 1, without a tolerance: the position is held at the end value, not left at a rounded
    // sum of steps.
    EXPECT_EQ(made->getFadePosition(), 1.0F);
}

// Left is 0.25 and right 0.75, so a channel's value tells where it came from: 0.5 can only be the
// mono mix, (0.25 + 0.75) / 2, and -1 only the side chain.
TEST_F(PluginDeviceContentsNodeTest, InputChannelsTakeTheStereoInputItsMonoMixOrZerosAndTheSideChainWins)
{
    engine::AudioOutport stereo(BLOCK, 2);
    float* samples = stereo.getBuffer()->getSamples();
    for (std::uint32_t k = 0; k < BLOCK; ++k) {
        samples[2 * k] = 0.25F;
        samples[2 * k + 1] = 0.75F;
    }
    // The samples were written directly, so the buffer is told its stride: two floats a frame,
    // left and right interleaved.
    stereo.getBuffer()->setStride(2);
    SideChainSource side;
    side.output.getBuffer()->setConstant(-1.0F);
    const struct {
        const char* name;
        // The plug-in channels for left and right. With second at -1 only one channel is fed, and
        // it takes the mix of both sides.
        std::int32_t first, second;
        bool connected;
        std::vector<std::int32_t> sideChannels;
        std::vector<float> expected;   // channels 0 to 3 at frame 5
    } rows[] = {
        {"stereo into 2 and 3", 2, 3, true, {-1, -1}, {0, 0, 0.25F, 0.75F}},
        {"mono mix into 2", 2, -1, true, {-1, -1}, {0, 0, 0.5F, 0}},
        {"nothing connected", 2, 3, false, {-1, -1}, {0, 0, 0, 0}},
        {"side chain over 3", 2, 3, true, {3, -1}, {0, 0, 0.25F, -1.0F}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto instance = plugin({}, 4, 2);
        pluginhost::PluginAudioContext& context = contextOf(*instance);
        auto made = node();
        // A null outport stands for an input with nothing connected; the chosen channels must then
        // be written with zeros.
        made->connectInport(PluginDeviceContentsNode::AUDIO_PORT, row.connected ? &stereo : nullptr);
        made->setSideChain(&side);
        send(*made, PluginDeviceContentsNode::MAIN_INPUT_CHANNELS_MESSAGE, {row.first, row.second});
        send(*made, PluginDeviceContentsNode::SIDE_CHAIN_CHANNELS_MESSAGE, row.sideChannels);
        attach(*made, context);
        // The context is bound before its channel pointers are read. Filling the channels with
        // zeros first keeps whatever the memory held from passing for a result on channels 0 and
        // 1, which no row feeds.
        context.bindToAudioThread(0);
        for (float* channel : context.getInputChannels()) {
            std::fill_n(channel, BLOCK, 0.0F);
        }
        block(*made);
        for (std::size_t channel = 0; channel < 4; ++channel) {
            // Each input is constant over the block, so one frame stands for all of them.
            EXPECT_FLOAT_EQ(context.getInputChannels()[channel][5], row.expected[channel]) << channel;
        }
    }
}

// Each row differs from the first in one setting, so it shows that this setting alone keeps the
// plug-in running. The same block count is used throughout, with the check made on both sides of
// the limit.
TEST_F(PluginDeviceContentsNodeTest, SilenceSuspendsThePluginAfterTwoSecondsUnlessSomethingKeepsItAwake)
{
    // 2 * 48000 / 256 = 375 with no remainder, so the limit falls exactly on a block's end and the
    // test can tell "reached" from "passed": 375 blocks leave the node awake, the 376th suspends
    // it.
    const std::int32_t limitBlocks = static_cast<std::int32_t>(2 * RATE / BLOCK);   // 375 blocks: exactly 2 × rate
    const struct {
        const char* name;
        std::int32_t autoSuspend;
        bool keepAwake, noteOutput, tail;
        bool suspended;
    } rows[] = {
        {"silence", 1, false, false, false, true},
        {"auto suspend 0", 0, false, false, false, false},
        {"keep awake", 1, true, false, false, false},
        {"note output", 1, false, true, false, false},
        {"a ringing tail", 1, false, false, true, false},
    };
    engine::AudioOutport input(BLOCK, 2);
    input.getBuffer()->setConstant(0.0F);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PluginScript script;
        // With a gain of 0 the plug-in's output is silent even for the loud block, so in the tail
        // row it is the tail, not the output level, that has to hold off suspension.
        script.gain = 0.0F;
        // So large that the tail can't run out during the blocks below.
        script.soundTail = row.tail ? 1 << 30 : 0;
        const auto instance = plugin(script, 2, 2);
        // Nothing here looks at the recorded calls, and a row runs more than 375 blocks.
        instance->recordAudioCalls(false);
        auto made = wiredNode(*instance, input, row.autoSuspend, row.noteOutput);
        sendBool(*made, PluginDeviceContentsNode::KEEP_AWAKE_MESSAGE, row.keepAwake);
        if (row.tail) {
            // One loud block starts the tail.
            input.getBuffer()->setConstant(0.5F);
            block(*made);
            input.getBuffer()->setConstant(0.0F);
        }
        for (std::int32_t blocks = 0; blocks < limitBlocks; ++blocks) {
            block(*made);
        }
        EXPECT_FALSE(made->isSleeping()) << "exactly two seconds do not suspend";
        block(*made);
        EXPECT_EQ(made->isSleeping(), row.suspended);
        // Suspension also stops the plug-in's processing, so the two states are opposites here.
        EXPECT_EQ(made->isProcessingStarted(), !row.suspended);
    }
}

// Puts a node to sleep, applies one cause of waking, and checks two things: the node has a process
// function again before another block runs, and the next block starts the plug-in before it does
// anything else with it.
TEST_F(PluginDeviceContentsNodeTest, ASuspendedNodeWakesOnNewSettingsAndInputActivity)
{
    const struct {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing. The context is
        // passed to all of them, though only the first row attaches it again.
        void (*wake)(PluginDeviceContentsNode& node, pluginhost::PluginAudioContext& context);
    } rows[] = {
        {"a new context", [](PluginDeviceContentsNode& node, pluginhost::PluginAudioContext& context) {
             attach(node, context);
         }},
        {"auto suspend 0", [](PluginDeviceContentsNode& node, pluginhost::PluginAudioContext&) {
             send(node, PluginDeviceContentsNode::AUTO_SUSPEND_MESSAGE, {0});
         }},
        {"keep awake", [](PluginDeviceContentsNode& node, pluginhost::PluginAudioContext&) {
             sendBool(node, PluginDeviceContentsNode::KEEP_AWAKE_MESSAGE, true);
         }},
        {"input activity", [](PluginDeviceContentsNode& node, pluginhost::PluginAudioContext&) {
             node.setInputActivity(0, true);
         }},
    };
    // Only the node's context gets this rate. A single block of 256 samples is already past the
    // limit of 200.
    mContext.sampleRate = 100.0;   // two seconds: 200 samples
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PluginScript script;
        script.gain = 0.0F;
        const auto instance = plugin(script, 0, 2);
        auto made = node();
        attach(*made, contextOf(*instance));
        // Bounded, so a node that doesn't fall asleep fails the assertion below instead of looping
        // forever.
        for (int blocks = 0; blocks < 2 && !made->isSleeping(); ++blocks) {
            block(*made);
        }
        ASSERT_TRUE(made->isSleeping());
        // A sleeping node has no process function, which is how running blocks skips it; waking
        // has to put the function back.
        EXPECT_TRUE(made->getProcessFunc().isNull());
        row.wake(*made, contextOf(*instance));
        EXPECT_FALSE(made->isSleeping());
        EXPECT_FALSE(made->getProcessFunc().isNull());
        // The number of calls so far is also the index of the first call made after waking, which
        // must be START and not a process call.
        const std::size_t calls = instance->audioCalls().size();
        block(*made);
        ASSERT_GT(instance->audioCalls().size(), calls);
        EXPECT_EQ(instance->audioCalls()[calls].kind, ScriptedPluginInstance::AudioCall::START)
            << "started again through the device-active comparison";
    }
}

// Both batches are sent before a block runs, so the node has to merge them. Parameter 5 keeps only
// its later value, 0.75, and takes the later place in the queue; 7 stays first; the 3.0 for
// parameter 9 is limited to 1.0; index 70000 is left out. The result is 7, 5, 9.
TEST_F(PluginDeviceContentsNodeTest, TheLaterOfTwoBatchesSetsAParameterAndBothComeBack)
{
    const auto instance = plugin({}, 0, 2);
    pluginhost::PluginAudioContext& context = contextOf(*instance);
    auto made = node();
    attach(*made, context);
    auto batch = [](std::vector<core::PluginParameterBatch::Entry> entries) {
        SmartPtr<core::PluginParameterBatch> made = new core::PluginParameterBatch();
        made->entries = std::move(entries);
        return made;
    };
    // The list of batches lives only as long as this loop, while the block that applies them comes
    // after it. The node therefore has to hold its own reference to each batch.
    for (const auto& sent : {batch({{5, 0.25F}, {7, 0.5F}}), batch({{5, 0.75F}, {70000, 0.5F}, {9, 3.0F}})}) {
        engine::Arguments arguments;
        arguments.addCountedObject(sent.get());
        made->handleMessage(PluginDeviceContentsNode::BATCH_MESSAGE, &arguments);
    }
    block(*made);
    // Read from the context after the block, so this is the queue as the plug-in was given it.
    const std::int32_t count = *context.getParameterChangeCount();
    std::vector<std::pair<std::int32_t, float>> changes;
    for (std::int32_t index = 0; index < count; ++index) {
        const pluginhost::PluginParameterChange& change = context.getParameterChanges()[index];
        // The field equals the flag alone, so its offset part is 0: the changes apply from the
        // block's first sample.
        EXPECT_EQ(change.sampleOffsetAndFlag, pluginhost::PluginParameterChange::FROM_PLUGIN);
        changes.emplace_back(change.pluginParameterIndex, change.normalizedValue);
    }
    const std::vector<std::pair<std::int32_t, float>> expected = {{7, 0.5F}, {5, 0.75F}, {9, 1.0F}};
    EXPECT_EQ(changes, expected) << "index 70000 does not fit the queue";
    const auto messages = delivered();
    // Both batches come back, including the first, one of whose values was replaced. Their value
    // in the list is -1, as the argument is an object, so only the ids are compared.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, PluginDeviceContentsNode::BATCH_APPLIED_MESSAGE);
    EXPECT_EQ(messages[1].first, PluginDeviceContentsNode::BATCH_APPLIED_MESSAGE);
}

// Three cases in turn: nothing processing, where both requests are answered without a block; a
// restart during processing, which waits for the fade-out; and an unload during processing, which
// stops the plug-in inside the message itself.
TEST_F(PluginDeviceContentsNodeTest, RestartAndUnloadAreAnsweredOnceProcessingHasStopped)
{
    // While asleep (nothing processing): at once.
    {
        // No context is attached, so there is nothing to fade or stop, yet both requests must
        // still be answered: whoever asked waits for the answer.
        auto made = node();
        send(*made, PluginDeviceContentsNode::RESTART_MESSAGE);
        const std::vector<std::pair<std::uint32_t, std::int32_t>> ready = {
            {PluginDeviceContentsNode::READY_TO_RESTART_MESSAGE, PluginDeviceContentsNode::NOT_PROCESSING}};
        EXPECT_EQ(delivered(), ready);
        // The number is the request's own and comes back in the answer, so the asker can match the
        // two.
        send(*made, PluginDeviceContentsNode::UNLOAD_MESSAGE, {41});
        const std::vector<std::pair<std::uint32_t, std::int32_t>> unloaded = {
            {PluginDeviceContentsNode::UNLOADED_MESSAGE, 41}};
        EXPECT_EQ(delivered(), unloaded) << "also without a plug-in";
    }
    // While processing: fades out first, then stops.
    PluginScript script;
    // Full gain on an input of 0.5 makes the output audible, so that there is something to fade
    // out.
    script.gain = 1.0F;
    const auto instance = plugin(script, 2, 2);
    engine::AudioOutport input(BLOCK, 2);
    input.getBuffer()->setConstant(0.5F);
    auto made = wiredNode(*instance, input);
    made->start();
    block(*made);
    ASSERT_TRUE(made->isProcessingStarted());
    send(*made, PluginDeviceContentsNode::RESTART_MESSAGE);
    EXPECT_TRUE(made->isRestartPending());
    // The cap of ten blocks, about 53 ms, ends the loop if the restart never finishes; the
    // expectation after it then fails.
    for (int blocks = 0; blocks < 10 && made->isRestartPending(); ++blocks) {
        block(*made);
        // Checked after each block: the restart stops being pending only once the node has let go
        // of its context, never earlier.
        EXPECT_TRUE(made->isRestartPending() || made->getAudioContext() == nullptr);
    }
    EXPECT_FALSE(made->isRestartPending());
    EXPECT_EQ(made->getAudioContext(), nullptr);
    // FADED_OUT, where the idle node answered NOT_PROCESSING: the answer tells how the stop came
    // about.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> ready = {
        {PluginDeviceContentsNode::READY_TO_RESTART_MESSAGE, PluginDeviceContentsNode::FADED_OUT}};
    EXPECT_EQ(delivered(), ready);
    EXPECT_EQ(instance->audioCalls().back().kind, ScriptedPluginInstance::AudioCall::STOP);
    // A new context fades in again.
    attach(*made, contextOf(*instance));
    // Five blocks are 1280 samples, more than the 960 of the fade.
    for (int blocks = 0; blocks < 5; ++blocks) {
        block(*made);
    }
    EXPECT_EQ(made->getFadePosition(), 1.0F);
    send(*made, PluginDeviceContentsNode::UNLOAD_MESSAGE, {42});
    // No block ran since the unload was sent, so the stop was made while the message was handled,
    // without a fade.
    EXPECT_EQ(instance->audioCalls().back().kind, ScriptedPluginInstance::AudioCall::STOP);
    const std::vector<std::pair<std::uint32_t, std::int32_t>> unloaded = {
        {PluginDeviceContentsNode::UNLOADED_MESSAGE, 42}};
    EXPECT_EQ(delivered(), unloaded);
    // Taken after the stop, so a further block that still reached the plug-in would raise the
    // count.
    const std::size_t calls = instance->audioCalls().size();
    block(*made);
    EXPECT_EQ(instance->audioCalls().size(), calls) << "no plug-in call after the unload";
}

// The history rings are filled by hand and the record is compared with positions worked out for a
// delay of 100 samples. Beat times are fixed point with 32 fractional bits, so 1 << 32 is one
// beat. The second part stops the transport while the history keeps moving, and checks that the
// reported position does not.
TEST_F(PluginDeviceContentsNodeTest, TheTransportRecordIsDelayedAndHeldWhileStopped)
{
    constexpr std::int32_t DELAY = 100;
    // Six blocks are pushed in all, 1536 samples, so nothing is overwritten in the rings.
    engine::HistoryRing<std::int64_t> beats(4096);
    engine::HistoryRing<std::uint8_t> flags(4096);
    engine::HistoryRing<double> tempo(4096);
    mContext.mBeatTimeHistory = &beats;
    mContext.mTransportFlagsHistory = &flags;
    mContext.mTempoHistory = &tempo;
    mContext.mIsLoopEnabled = true;
    // The loop runs from beat 4 to beat 8, the two values expected in the record.
    mContext.mLoopStart = std::int64_t{4} << 32;
    mContext.mLoopEnd = std::int64_t{8} << 32;
    // This signature begins at beat 1, not 0, so the bar lines fall on beats 1, 4, 7, 10 and so
    // on. A bar start counted from beat 0 would give a different result.
    engine::TimeSignature signature{std::int64_t{1} << 32, engine::TimeSignatureWord::make(4, false, 3, 2).getWord(),
                                    0, 0, false};
    mContext.timeSignature = &signature;
    const auto instance = plugin({}, 0, 2);
    pluginhost::PluginAudioContext& context = contextOf(*instance);
    auto made = node(DELAY);
    attach(*made, context);
    TrackFlags track;
    track.armed = true;
    engine::Arguments owner;
    // The cast picks the node base, the one the message's argument is made for.
    owner.addEngineObject(static_cast<core::EngineObjectNode*>(&track));
    made->handleMessage(PluginDeviceContentsNode::TRANSPORT_OWNER_MESSAGE, &owner);
    // The record is packed: its fields are read as values (unary +), never bound to references.
    // Sample s of the history is beat s / 16, playing, at 120 beats a minute.
    auto push = [&](bool playing) {
        for (std::uint32_t k = 0; k < BLOCK; ++k) {
            const std::int64_t s = mContext.samplePosition + k;
            // Dividing after the shift keeps the fraction: sample 156 becomes 9.75 beats. The node
            // takes positions from this ring and not from the tempo; 120 beats a minute at 48000
            // Hz would be 24000 samples a beat, not 16.
            beats.push((s << 32) / 16);
            flags.push(playing ? 1 : 0);
            tempo.push(120.0);
        }
    };
    // Fills the history of the block before the tested one, because a delay of 100 samples reaches
    // back into it.
    push(true);
    // Moved by hand, as no block ran for the samples just pushed.
    mContext.samplePosition = BLOCK;
    push(true);
    mContext.mTimeInSeconds = 1.0;
    block(*made);   // the block of samples 256 to 511
    // Refers to the record in the context itself, so after each later block the same reference
    // shows the new values.
    const pluginhost::PluginTransportInfo& info = *context.getTransportInfo();
    EXPECT_EQ(+info.sampleRate, RATE);
    EXPECT_EQ(+info.tempo, 120.0);
    // The newest sample in the ring is 511 and the chunk starts 355 before it: sample 156, or 9.75
    // beats. The sample position agrees, 256 - 100 = 156.
    const double start = (2 * BLOCK - 1 - (BLOCK + DELAY - 1)) / 16.0;   // the delayed chunk's first sample
    EXPECT_DOUBLE_EQ(+info.positionInBeats, start);
    // The time is moved back by the same delay: 100 / 48000 is about 2.08 ms before 1.0 s.
    EXPECT_DOUBLE_EQ(+info.timeInSeconds, 1.0 - DELAY / RATE);
    EXPECT_EQ(+info.samplePosition, std::uint64_t{BLOCK - DELAY});
    EXPECT_EQ(+info.alignmentDelay, DELAY);
    EXPECT_EQ(+info.flags, 1 | 1 << 4 | PluginDeviceContentsNode::TRACK_ARMED_FLAG);
    EXPECT_EQ(+info.timeSignatureNumerator, 3);
    EXPECT_EQ(+info.timeSignatureDenominator, 4);
    // For 9.75: floor(8.75 / 3) = 2 whole bars of three beats after beat 1, so the bar starts at
    // beat 7.
    EXPECT_DOUBLE_EQ(+info.barStartInBeats, 1.0 + std::floor((start - 1.0) / 3.0) * 3.0);
    EXPECT_EQ(+info.loopStartInBeats, 4.0);
    EXPECT_EQ(+info.loopEndInBeats, 8.0);
    // Stopped for long enough that the delayed chunk holds no playing sample: the last position repeats.
    for (int blocks = 0; blocks < 3; ++blocks) {
        push(false);
        block(*made);
    }
    EXPECT_EQ(+info.flags & 1, 0);
    EXPECT_GT(+info.positionInBeats, start);
    // push() goes on writing rising beat times while stopped, so an unchanged position shows that
    // the node holds it rather than copying the ring.
    const double held = info.positionInBeats;
    push(false);
    block(*made);
    EXPECT_EQ(+info.positionInBeats, held);
    // Only the track's flags are checked after this, so no new history is pushed for the block.
    track.monitoring = true;
    block(*made);
    EXPECT_EQ(+info.flags & (PluginDeviceContentsNode::TRACK_ARMED_FLAG | PluginDeviceContentsNode::TRACK_MONITORING_FLAG),
              PluginDeviceContentsNode::TRACK_ARMED_FLAG | PluginDeviceContentsNode::TRACK_MONITORING_FLAG);
}

// Builds a note record as a plug-in would write it into the queue. The event is zeroed first, and
// the fields are copied as bytes because data is a byte array with no alignment promised for wider
// types. Nothing is checked, so records that are out of range can be made.
PluginMidiEvent noteRecord(std::int16_t kind, std::int16_t offset, std::uint16_t channel, std::uint16_t key,
                           float velocity)
{
    PluginMidiEvent event{};
    event.kind = kind;
    event.sampleOffset = offset;
    std::memcpy(event.data + PluginMidiEvent::NOTE_CHANNEL, &channel, 2);
    std::memcpy(event.data + PluginMidiEvent::NOTE_KEY, &key, 2);
    std::memcpy(event.data + PluginMidiEvent::NOTE_VALUE, &velocity, 4);
    return event;
}

// Places the three raw MIDI bytes at the start of data, status byte first.
PluginMidiEvent midiRecord(std::int16_t offset, std::array<std::uint8_t, 3> bytes)
{
    PluginMidiEvent event{};
    event.kind = PluginMidiEvent::MIDI_MESSAGE;
    event.sampleOffset = offset;
    std::copy(bytes.begin(), bytes.end(), event.data);
    return event;
}

// An expression has its channel, key and value where a note has them, so it starts as a note
// record. The type byte is written last, since noteRecord() zeroes the whole event.
PluginMidiEvent expressionRecord(std::int16_t offset, std::uint16_t channel, std::uint16_t key, std::uint8_t type,
                                 float value)
{
    PluginMidiEvent event = noteRecord(PluginMidiEvent::NOTE_EXPRESSION, offset, channel, key, value);
    event.data[PluginMidiEvent::EXPRESSION_TYPE] = type;
    return event;
}

// The node must turn an unreliable queue into ordered, in-range events. Five results matter: note
// 60 on at offset 10; its release, moved from 3 up to 10; note 64 on, with 9000 limited to 255;
// the MIDI note 70, raised from 30 to 255 because time can't go back; and the pressure of note 64.
TEST_F(PluginDeviceContentsNodeTest, NoteOutputTakesHeldNotesInOrderAndDropsWhatAHostileHostWrites)
{
    PluginScript script;
    script.noteOutput = true;
    script.noteOutputRecords = {
        noteRecord(PluginMidiEvent::NOTE_ON, 10, 0, 60, 0.5F),
        noteRecord(PluginMidiEvent::NOTE_OFF, 4, 1, 61, 0.5F),   // never held: ignored
        noteRecord(PluginMidiEvent::NOTE_OFF, 3, 0, 60, 0.25F),  // offset made non-decreasing
        noteRecord(PluginMidiEvent::NOTE_ON, 9000, 3, 64, 1.0F), // offset clamped to the block
        noteRecord(PluginMidiEvent::NOTE_ON, 20, 16, 60, 1.0F),  // channel past 15
        noteRecord(PluginMidiEvent::NOTE_ON, 20, 0, 128, 1.0F),  // key past 127
        noteRecord(PluginMidiEvent::SYSTEM_EXCLUSIVE, 20, 0, 0, 0.0F),
        midiRecord(30, {0x92, 70, 100}),                            // MIDI bytes: a note on
        midiRecord(30, {0x45, 0xFF, 0xFF}),                         // no status byte: ignored
        expressionRecord(30, 3, 64, 2, 0.5F),                       // tuning: no MIDI form, ignored
        expressionRecord(30, 3, 64, 4, 0.5F),                       // pressure of the held key
    };
    // The count is taken from the plug-in's side, so the node has to limit its reading itself.
    script.noteOutputCount = 1 << 30;   // far past the queue
    const auto instance = plugin(script, 0, 2);
    auto made = node();
    attach(*made, contextOf(*instance), true);
    block(*made);
    const auto& notes = *static_cast<const engine::EventBuffer<engine::NoteEvent>*>(
        made->getOutport(PluginDeviceContentsNode::NOTE_PORT)->findBuffer());
    ASSERT_GE(notes.getCount(), 5u);
    // Event times count 1/256 of a sample: offset 10 is 2560, and the block's last sample, 255, is
    // 65280.
    const std::int32_t last = static_cast<std::int32_t>(BLOCK - 1) * 256;
    EXPECT_EQ(notes[3].eventType, engine::NoteEvent::NOTE_ON);
    // The status byte 0x92 is a note on for channel 2, counting from 0, and 70 is its key.
    EXPECT_EQ(std::make_pair(notes[3].channel, notes[3].key), std::make_pair(2, 70));
    EXPECT_EQ(notes[3].time, last);
    EXPECT_EQ(notes[4].eventType, engine::NoteEvent::PRESSURE_EXPRESSION);
    EXPECT_EQ(std::make_pair(notes[4].channel, notes[4].key), std::make_pair(3, 64));
    // The pressure belongs to note 64 on channel 3, which is held at this point; the node may
    // spread it over several events, so the count above is only a lower bound.
    for (std::uint32_t index = 5; index < notes.getCount(); ++index) {
        EXPECT_EQ(notes[index].eventType, engine::NoteEvent::PRESSURE_EXPRESSION) << "its ramp, nothing else";
    }
    EXPECT_EQ(notes[0].eventType, engine::NoteEvent::NOTE_ON);
    EXPECT_EQ(notes[0].time, 10 * 256);
    EXPECT_EQ(notes[1].eventType, engine::NoteEvent::NOTE_OFF);
    EXPECT_EQ(notes[1].time, 10 * 256);
    EXPECT_EQ(notes[1].value, 0.25F);
    EXPECT_EQ(notes[2].time, last);
    EXPECT_EQ(notes[2].channel, 3);
    // The notes with channel 16 and key 128 are counted as dropped. The release of a note never
    // held, the system exclusive record and the bytes without a status are passed over without
    // counting.
    EXPECT_EQ(made->getDroppedNoteCount(), 2u);
}

// The context throws out of its process call. The node has to catch that, give zeros, report it
// once and stay detached, then play again as soon as a working context is attached.
TEST_F(PluginDeviceContentsNodeTest, AFailedContextLeavesEveryLaterBlockSilentUntilANewOne)
{
    PluginScript script;
    script.fillsOutputs = true;
    const auto instance = plugin(script, 0, 2);
    // Built on the working instance's I/O state, so it has the same channels and differs only in
    // how its calls end.
    const SmartPtr<DeadContext> dead = new DeadContext(BLOCK, *instance->getIOState());
    auto made = node();
    attach(*made, *dead);
    block(*made);
    EXPECT_TRUE(made->isDetached());
    EXPECT_TRUE(made->isSleeping());
    const auto& output =
        *static_cast<engine::AudioBuffer*>(made->getOutport(PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
    // Silence is a constant buffer of 0, not leftovers of an earlier block.
    EXPECT_TRUE(output.isConstant());
    EXPECT_EQ(output.getSamples()[0], 0.0F);
    // The stamp is cleared even though the call ended with an exception; left set, it would look
    // like a call still running.
    EXPECT_EQ(made->getOwnHangStamp(), 0);
    // A second block on the failed context, run to show that it adds no second message.
    block(*made);
    const std::vector<std::pair<std::uint32_t, std::int32_t>> failed = {
        {PluginDeviceContentsNode::PROCESSING_FAILED_MESSAGE, -1}};
    EXPECT_EQ(delivered(), failed) << "once for the failed context, however many blocks follow";
    attach(*made, contextOf(*instance));
    block(*made);
    EXPECT_FALSE(made->isDetached());
    // The very first sample is at full level, so a context attached after a failure starts without
    // the fade-in that follows a restart.
    EXPECT_EQ(output.getSamples()[0], 1.0F) << "the plug-in's output again";
}

// Each chain takes its own pair of the eight outputs, and the node adds the chains' results: left
// is 1 + 3 + 4 = 8, right is 2 + 4 + 4 = 10. The third pair names output 4 twice, so that output
// feeds both sides.
TEST_F(PluginDeviceContentsNodeTest, OutputChainsSumTheirPairsOfThePluginsOutputsIntoTheMainOutput)
{
    PluginScript script;
    script.fillsOutputs = true;   // output channel c holds c + 1
    const auto instance = plugin(script, 0, 8);
    core::PluginMultioutDeviceChainContainerNode chains(nullptr);
    chains.refresh();
    const std::pair<std::int32_t, std::int32_t> pairs[] = {{0, 1}, {2, 3}, {4, 4}};
    // Each chain is refreshed before it joins the container, and is not deleted here once it has
    // been added.
    for (std::size_t index = 0; index < std::size(pairs); ++index) {
        auto* chain =
            new core::PluginOutputNestedDeviceChainNode(nullptr, {}, nullptr, {}, pairs[index].first, pairs[index].second);
        chain->refresh();
        chains.addChildNode(0, chain, index);
    }
    chains.start();
    // Declared after the chains, so the node that points to them is destroyed first.
    auto made = node();
    made->setOutputChains(&chains);
    attach(*made, contextOf(*instance));
    // The first block wakes the chains that hear signal; the second runs them.
    block(*made);
    block(*made);
    const auto& output =
        *static_cast<engine::AudioBuffer*>(made->getOutport(PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
    EXPECT_FLOAT_EQ(output.getSamples()[0], 1 + 3 + 4.0F) << "output 4's 5 reaches its chain as 4";
    EXPECT_FLOAT_EQ(output.getSamples()[1], 2 + 4 + 4.0F);
    // The outputs were heard, so no silent time has been counted towards suspension.
    EXPECT_EQ(made->getSilentSamples(), 0);
    chains.stop();
}

// Compares buffer addresses, not samples. The empty slot hands on the buffers it was given, so
// equal addresses show what the node connects to the chain's inputs and what it takes as its own
// outputs.
TEST_F(PluginDeviceContentsNodeTest, TheOutputFxChainTakesThePluginsOutputsAndGivesTheNodesOutputs)
{
    PluginScript script;
    script.fillsOutputs = true;
    const auto instance = plugin(script, 0, 2);
    engine::EventOutport notesIn(std::make_unique<engine::EventBuffer<engine::NoteEvent>>(4));
    core::NestedDeviceChainSlotNode slot(nullptr, nullptr);   // an empty slot passes its inputs on
    slot.refresh();
    auto made = node();
    made->connectInport(PluginDeviceContentsNode::NOTE_PORT, &notesIn);
    made->setOutputFxChain(&slot);
    attach(*made, contextOf(*instance));
    block(*made);
    EXPECT_EQ(made->getOutport(PluginDeviceContentsNode::AUDIO_PORT)->findBuffer(),
              made->getPluginOutport(PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
    EXPECT_EQ(made->getOutport(PluginDeviceContentsNode::NOTE_PORT)->findBuffer(), notesIn.findBuffer())
        << "a plug-in without notes passes the device's on";
    // Attached again, now with note output. The expectation holds without another block, so the
    // routing follows the attachment and not the processing.
    attach(*made, contextOf(*instance), true);
    EXPECT_EQ(made->getOutport(PluginDeviceContentsNode::NOTE_PORT)->findBuffer(),
              made->getPluginOutport(PluginDeviceContentsNode::NOTE_PORT)->findBuffer());
    // Takes the chain away from the node before the test ends.
    made->setOutputFxChain(nullptr);
}

// Uses the real contents object in place of the listener, since the root module and the hang stamp
// both belong to it.
TEST_F(PluginDeviceContentsNodeTest, TheContentsGiveTheNodeItsRootModuleAndItsHangStamp)
{
    auto& contents = dynamic_cast<core::PluginDeviceContents&>(*mObject);
    const SmartPtr<orrery::core::ModelObject> root =
        mModel->getClass(base::core::String("kestrel_core.plugin_root_generic_module"))->newInstance();
    // The module's properties are set up before the contents take it, so the node built below
    // meets a complete object.
    root->initializeProperties();
    contents.setPluginRootGenericModule(root.get());
    PluginScript script;
    script.fillsOutputs = true;
    const auto instance = plugin(script, 0, 2);
    {
        // In its own scope, so the node and its root module's node are gone before the contents
        // give up the module.
        PluginDeviceContentsNode made(&contents, 0, 1);
        made.refresh();
        made.initialize();
        made.refreshProcessFunc();
        made.setDeviceActive(true);
        ASSERT_NE(made.getRootModule(), nullptr);
        // The model object leads to the same node the contents' node holds, so there is one node
        // for the root module, not two.
        EXPECT_EQ(core::EngineObject::nodeOf(root.get()), made.getRootModule());
        attach(made, contextOf(*instance));
        made.start();
        block(made);
        EXPECT_TRUE(made.isProcessingStarted());
        EXPECT_EQ(contents.getProcessingStartTimeMs().load(), 0) << "stamped around the call only";
        made.stop();
    }
    contents.setPluginRootGenericModule(nullptr);
}

// The node needs preallocated blocks for note expressions and gets them with the message. Followed
// through: on without blocks stays off; on with blocks keeps them; off with new blocks hands those
// back; on without blocks uses the kept ones. Forced MPE is remembered throughout and returns
// whenever note expressions are off.
TEST_F(PluginDeviceContentsNodeTest, NoteExpressionsUseTheBlocksHandedOverAndGiveBackWhatTheyDoNotNeed)
{
    auto made = node();
    // Sends the switch and tells whether the blocks are still in the holder afterwards. False
    // means that the node took them, or that none were sent.
    const auto sendExpressions = [&](bool on, bool withBlocks) {
        const SmartPtr<core::PluginNoteExpressionBlocks> holder = new core::PluginNoteExpressionBlocks();
        if (withBlocks) {
            holder->blocks = engine::NoteToMidiConverter::makeNoteExpressionBlocks();
        }
        engine::Arguments arguments;
        arguments.addBool(on);
        arguments.addCountedObject(holder.get());
        made->handleMessage(PluginDeviceContentsNode::SUPPORTS_NOTE_EXPRESSIONS_MESSAGE, &arguments);
        return holder->blocks != nullptr;
    };
    sendBool(*made, PluginDeviceContentsNode::FORCE_MPE_MESSAGE, true);
    EXPECT_TRUE(made->getConverter().isMpeMode());
    EXPECT_FALSE(sendExpressions(true, false));
    EXPECT_FALSE(made->getConverter().isNoteExpressionMode()) << "no blocks: the mode stays off";
    EXPECT_FALSE(sendExpressions(true, true)) << "the first blocks are kept";
    EXPECT_TRUE(made->getConverter().isNoteExpressionMode());
    EXPECT_FALSE(made->getConverter().isMpeMode()) << "note expressions take the place of MPE";
    EXPECT_TRUE(sendExpressions(false, true)) << "later blocks come back";
    EXPECT_FALSE(made->getConverter().isNoteExpressionMode());
    EXPECT_TRUE(made->getConverter().isMpeMode());
    EXPECT_FALSE(sendExpressions(true, false));
    EXPECT_TRUE(made->getConverter().isNoteExpressionMode()) << "on again with the kept blocks";
}

// The settings are stored in the contents before the node exists, so they can only reach it when
// it is made; no message is sent. Both MPE and note expressions are switched on, to show which one
// wins.
TEST_F(PluginDeviceContentsNodeTest, TheContentsNodeIsMadeWithTheContentsSettings)
{
    auto& contents = dynamic_cast<core::PluginDeviceContents&>(*mObject);
    contents.setTransportTimeAlignmentDelay(64);
    contents.setForceMpe(true);
    contents.setMpePitchBendRange(24);
    contents.setSupportsVst3NoteExpressions(true);
    // The factory returns a raw pointer to the base type; the test takes ownership, then casts to
    // look at the settings.
    const std::unique_ptr<core::EngineObjectNode> node(core::newPluginDeviceContentsNode(contents));
    auto* made = dynamic_cast<PluginDeviceContentsNode*>(node.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getAlignmentDelay(), 64);
    EXPECT_EQ(made->getAutoSuspend(), 2) << "\"from_plugin\" allows suspension";
    EXPECT_EQ(made->getConverter().getPitchBendRange(), 24);
    EXPECT_TRUE(made->getConverter().isNoteExpressionMode()) << "its state made with the node";
    EXPECT_FALSE(made->getConverter().isMpeMode()) << "note expressions take the place of forced MPE";
}

// The flag is sent to the device node, never to the contents, so it passes only if the device node
// forwards it.
TEST_F(PluginDeviceContentsNodeTest, ThePluginDevicesActiveFlagStartsAndStopsProcessingInItsContents)
{
    const auto instance = plugin({}, 0, 2);
    auto owned = node();
    // The reference is taken while the node is still owned here, because release() below leaves
    // owned empty.
    PluginDeviceContentsNode& contents = *owned;
    owned->setDeviceActive(false);
    core::DeviceNodeParts parts;
    parts.contents = owned.release();   // the device node's from now on
    parts.effectiveActive = false;
    parts.hasAudioOutput = true;
    core::PluginDeviceNode device(nullptr, parts);
    attach(contents, contextOf(*instance));
    block(contents);
    EXPECT_FALSE(contents.isProcessingStarted()) << "a device switched off";
    // On, then off: the second pass shows that clearing the flag stops a plug-in that is already
    // running.
    for (const bool active : {true, false}) {
        engine::Arguments arguments;
        arguments.addBool(active);
        device.handleMessage(core::DeviceNode::EFFECTIVE_ACTIVE_MESSAGE, &arguments);
        block(contents);
        EXPECT_EQ(contents.isProcessingStarted(), active);
    }
}

// The plug-in has a gain of 0 throughout, so only the input activity reported to the device node
// can keep it awake. The rows cover activity from the start, activity that must wake a sleeping
// node, and activity reported before the device has any contents to pass it to.
TEST_F(PluginDeviceContentsNodeTest, AnInputThatPlaysKeepsAQuietPluginAwakeThroughItsDeviceNode)
{
    // One block is 256 samples and two are 512, so a silent node sleeps in its second block and
    // the row with three silent blocks is sure to find it asleep.
    mContext.sampleRate = 200.0;   // two seconds: 400 samples, more than one block and less than two
    // The device's input as its chain reports it before each block: silent blocks first, then blocks of sound
    // and notes, as a track whose first note starts where its chain's input does.
    const struct {
        const char* name;
        int silentBlocks;
        bool contentsByMessage;
    } rows[] = {
        {"playing from the first block", 0, false},
        {"playing after a silent stretch", 3, false},
        {"playing before the contents are given", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PluginScript script;
        script.gain = 0.0F;   // the plug-in's own output stays quiet throughout
        const auto instance = plugin(script, 0, 2);
        auto owned = node();
        PluginDeviceContentsNode& contents = *owned;
        core::DeviceNodeParts parts;
        parts.effectiveActive = true;
        parts.hasAudioOutput = true;
        if (!row.contentsByMessage) {
            parts.contents = owned.release();   // the device node's from now on
        }
        core::PluginDeviceNode device(nullptr, parts);
        device.refresh();
        if (row.contentsByMessage) {
            // Reported while the device has no contents; it has to remember this and pass it on
            // when the contents arrive.
            device.updateInputActivity(true, true);
            engine::Arguments arguments;
            // The message hands the node over, so the test gives up its ownership at the same
            // moment.
            arguments.addEngineObject(owned.release());
            device.handleMessage(core::DeviceNode::CONTENTS_MESSAGE, &arguments);
        }
        attach(contents, contextOf(*instance));
        for (int blocks = 0; blocks < row.silentBlocks; ++blocks) {
            device.updateInputActivity(false, false);
            block(contents);
        }
        EXPECT_EQ(contents.isSleeping(), row.silentBlocks > 0) << "suspended by a silent input only";
        // Four blocks are 1024 samples, well past the limit of 400, so a node that ignored the
        // activity would fall asleep within the loop.
        for (int blocks = 0; blocks < 4; ++blocks) {
            device.updateInputActivity(true, true);
            block(contents);
            EXPECT_FALSE(contents.isSleeping()) << "block " << blocks << " of a playing input";
            EXPECT_FALSE(device.getProcessFunc().isNull()) << "the device runs its contents again";
            EXPECT_TRUE(contents.isProcessingStarted());
            // At most one block of silence is ever counted: the activity resets the count rather
            // than only delaying the suspension.
            EXPECT_LE(contents.getSilentSamples(), static_cast<std::int64_t>(BLOCK));
        }
    }
}

// Waits for one reply. The handler is called on another thread while the test polls done, so
// created must be stored before done is set: whoever sees done as true can then read created.
class CreatedInstance final : public pluginhost::PluginHostAsyncReplyHandler {
public:
    void onReply(const SmartPtr<pluginhost::PluginHostReply>& reply) override
    {
        // The cast is unchecked; this handler is passed only to createPluginInstance, so no other
        // kind of reply is expected.
        created = static_cast<pluginhost::CreatePluginInstanceReply*>(reply.get());
        done = true;
    }
    // An error only ends the wait. created stays null, and the test's assertion reports it.
    void onError(const base::core::String&) override { done = true; }
    void releaseTarget() override {}
    SmartPtr<pluginhost::CreatePluginInstanceReply> created;
    std::atomic<bool> done{false};
};

class NoProxyManager final : public pluginhost::RemotePluginHostProxyManager {
public:
    void proxyDied(pluginhost::RemotePluginHostProxy&, const base::core::String&, bool) override {}
};

// Renders the same input through a local instance and through a separate host process with the
// same gain and buses, then compares every bit. Both nodes are wired alike, so a difference could
// only come from the way through the other process.
TEST_F(PluginDeviceContentsNodeTest, TheSameRenderThroughAHostProcessIsBitIdentical)
{
    // The process id in the name keeps test programs that run side by side from using each other's
    // file.
    const std::string fixture = "/tmp/engine-plugin-node-test-" + std::to_string(::getpid()) + ".fixture";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host process reads it.
    std::ofstream(fixture) << "product Gain\ninput Main 2\noutput Main 2\ngain 0.5\n";
    pluginhost::RemotePluginHostSettings settings;
    settings.executable = base::core::tests::besideTestProgram(PLUGINHOST_SCRIPTED_HOST).c_str();
    settings.sampleRate = static_cast<std::int32_t>(RATE);
    settings.internalBlockSize = BLOCK;
    const SmartPtr<pluginhost::RemotePluginHostProxy> proxy =
        new pluginhost::RemotePluginHostProxy(new NoProxyManager(), settings, 1);
    const SmartPtr<CreatedInstance> replies = new CreatedInstance();
    const std::int32_t id =
        proxy->createPluginInstance(pluginhost::PluginApi::VST2, fixture.c_str(), {}, {}, replies, nullptr);
    // Polls for at least ten seconds before giving up; a slow start of the host process only
    // lengthens the wait.
    for (int wait = 0; wait < 10'000 && !replies->done; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::unlink(fixture.c_str());
    ASSERT_TRUE(replies->created) << "the host process made the instance";
    const SmartPtr<pluginhost::PluginAudioContext> remote = proxy->createAudioContext(id, *replies->created->getIOState());

    PluginScript script;
    script.gain = 0.5F;
    const auto local = plugin(script, 2, 2);
    engine::AudioOutport input(BLOCK, 2);
    auto inProcess = wiredNode(*local, input);
    auto inHost = node();
    inHost->connectInport(PluginDeviceContentsNode::AUDIO_PORT, &input);
    send(*inHost, PluginDeviceContentsNode::MAIN_INPUT_CHANNELS_MESSAGE, {0, 1});
    attach(*inHost, *remote);
    inProcess->start();
    inHost->start();
    const auto bufferOf = [](PluginDeviceContentsNode& node) {
        return static_cast<engine::AudioBuffer*>(node.getOutport(PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
    };
    std::vector<float> rendered[2];
    for (int blocks = 0; blocks < 8; ++blocks) {
        float* samples = input.getBuffer()->getSamples();
        // The phase runs on from block to block, so the input has no jumps, and left and right
        // differ so that swapped channels would show.
        for (std::uint32_t k = 0; k < BLOCK; ++k) {
            samples[2 * k] = std::sin(0.01F * static_cast<float>(blocks * BLOCK + k));
            samples[2 * k + 1] = 0.3F * std::cos(0.02F * static_cast<float>(blocks * BLOCK + k));
        }
        input.getBuffer()->setStride(2);
        std::size_t which = 0;
        for (PluginDeviceContentsNode* made : {inProcess.get(), inHost.get()}) {
            // Called directly instead of through block(), because both nodes must see the same
            // position; it is moved once, after both have run.
            made->runIfChosen(&mContext);
            const float* output = bufferOf(*made)->getSamples();
            // Appends the 512 floats of the stereo block, copied at once because the next block
            // overwrites the buffer. Eight blocks give 4096 floats for each node.
            rendered[which].insert(rendered[which].end(), output, output + 2 * BLOCK);
            ++which;
        }
        mContext.samplePosition += BLOCK;
    }
    // A failed call to the host would have detached the node and left silence.
    EXPECT_FALSE(inHost->isDetached());
    ASSERT_EQ(rendered[0].size(), rendered[1].size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would differ here.
    EXPECT_EQ(std::memcmp(rendered[0].data(), rendered[1].data(), rendered[0].size() * sizeof(float)), 0);
    // Index 522 is the left sample of frame 5 in the second block, where the input is sin(2.61),
    // about 0.51. This rules out two silent renders that merely agree.
    EXPECT_NE(rendered[1][2 * BLOCK + 10], 0.0F);
    // The node lets go of the remote context before the proxy is shut down, so no block or
    // destructor uses it afterwards.
    send(*inHost, PluginDeviceContentsNode::UNLOAD_MESSAGE, {1});
    delivered();
    proxy->shutdown();
}

// The same fixture under a second suite name.
class PluginDeviceContentsNodeConcurrencyTest : public PluginDeviceContentsNodeTest {};

// The audio thread both sends the messages and runs the blocks, so the two never overlap on the
// node. The test's own thread acts as the document thread: it takes the answers and reads the hang
// stamp while blocks are running, and those are the accesses that meet.
TEST_F(PluginDeviceContentsNodeConcurrencyTest, MessagesBetweenBlocksWhileTheDocumentThreadTakesAnswersAndReadsTheStamp)
{
    PluginScript script;
    script.gain = 0.5F;
    const auto instance = plugin(script, 2, 2);
    instance->recordAudioCalls(false);
    engine::AudioOutport input(BLOCK, 2);
    input.getBuffer()->setConstant(0.25F);
    // Auto suspend is 0, so the node never falls asleep on its own during the rounds.
    auto made = wiredNode(*instance, input, 0);
    made->start();
    constexpr int ROUNDS = 400;
    std::vector<SmartPtr<core::PluginParameterBatch>> batches;
    // All batches are made before the thread starts and the vector isn't changed afterwards, so
    // the audio thread can read it without a lock. Only every fifth one is sent, 80 of the 400.
    for (int round = 0; round < ROUNDS; ++round) {
        batches.push_back(new core::PluginParameterBatch());
        batches.back()->entries = {{round % 8, 0.5F}};
    }
    std::atomic<bool> done{false};
    std::atomic<int> unloads{0};
    std::atomic<int> batchesSent{0};
    std::thread audio([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            // What the node manager applies between two chunks.
            switch (round % 5) {
            // The five cases follow one another: attach, host died and attach, restart, unload,
            // batch. Each batch thus arrives right after an unload, when no plug-in is attached.
            case 0: attach(*made, contextOf(*instance)); break;
            case 1: {
                engine::Arguments died;
                died.addPointer(idleHostProxy());
                made->handleMessage(PluginDeviceContentsNode::HOST_DIED_MESSAGE, &died);
                attach(*made, contextOf(*instance));
                break;
            }
            case 2: send(*made, PluginDeviceContentsNode::RESTART_MESSAGE); break;
            case 3:
                // The round serves as the request number. Each unload must be answered, whatever
                // state the restart before it left the node in.
                send(*made, PluginDeviceContentsNode::UNLOAD_MESSAGE, {round});
                unloads.fetch_add(1);
                break;
            default: {
                engine::Arguments batch;
                batch.addCountedObject(batches[static_cast<std::size_t>(round)].get());
                made->handleMessage(PluginDeviceContentsNode::BATCH_MESSAGE, &batch);
                batchesSent.fetch_add(1);
                break;
            }
            }
            for (int blocks = 0; blocks < 3; ++blocks) {
                // mContext is changed here on the audio thread, and the other thread leaves it
                // alone until the join.
                block(*made);
            }
        }
        done.store(true);
    });
    std::vector<std::pair<std::uint32_t, std::int32_t>> answers;
    std::int64_t stamps = 0;
    while (!done.load()) {
        // The stamp is set only during a plug-in call, so whether it is ever seen depends on
        // timing. That is why the count is recorded at the end and not asserted.
        stamps += made->getOwnHangStamp() != 0 ? 1 : 0;
        mManager.deliverComponentMessages();
    }
    audio.join();
    // Takes the answers sent after the loop's last delivery; without this the final unloads could
    // be lost from the count.
    mManager.deliverComponentMessages();
    int unloaded = 0;
    int applied = 0;
    // The listener's list is read directly, as it has gathered the answers of all the deliveries
    // above.
    for (const auto& [id, value] : mListener->messages) {
        unloaded += id == PluginDeviceContentsNode::UNLOADED_MESSAGE ? 1 : 0;
        applied += id == PluginDeviceContentsNode::BATCH_APPLIED_MESSAGE ? 1 : 0;
    }
    // One answer for each unload, none lost and none doubled, over 80 unloads.
    EXPECT_EQ(unloaded, unloads.load());
    // Only an upper bound, because a batch sent while no plug-in is attached need not be applied.
    EXPECT_LE(applied, batchesSent.load()) << "a batch comes back once, when it was applied";
    // With the audio thread finished no call is under way, so the stamp must be back at 0.
    EXPECT_EQ(made->getOwnHangStamp(), 0);
    RecordProperty("stampsSeen", static_cast<int>(stamps));
}

} // namespace
} // namespace kst::plugin_test
