// The project's block as the document node runs it, over a real node manager, a scripted device and a project
// engine: controller events at their frames through test controls, user values applied and recycled in their
// order, offline blocks, the status block byte for byte under a clock the test owns, the oversampled contexts,
// and a steady-state block without a heap call.
#include "engine/process/tests/ProjectModel.h"

#include "engine/process/KestrelEngine.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "tools/frontend/tests/RecordValues.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/notes/NoteNodes.h"
#include "engine/transport/TransportNodes.h"
#include "engine/midi_mappings/HardwareMappingNodes.h"
#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/GenericModuleBase.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/ValueAtom.h"

#include "engine/node/tests/TestValueNode.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/TimeSignature.h"
#include "engine/media/MediaQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kst::process_test {
namespace {

using core::KestrelDocumentNode;
using engine::tests::ScriptedIoDevice;
using Event = engine_configuration::HardwareControllerEvent;

static_assert(std::endian::native == std::endian::little, "the expected status bytes are built by copying");

// Events at frames 0 to 255 belong to a block; frame 256 is the first of the next.
constexpr std::uint32_t FRAMES = 256;
constexpr std::int64_t BLOCK_TIME_NS = 1000000000;
constexpr std::int32_t CONTROLLER_ID = 7;

/// The host time of frame of the block that starts at blockTimeNs, rounded up so that it truncates to frame.
std::int64_t timeOfFrame(std::int64_t frame, std::int64_t blockTimeNs = BLOCK_TIME_NS)
{
    // At 48 kHz frame 10 lies 208,333.33 ns into the block. 208,334 ns converts back to 10.00003
    // and truncates to 10, while 208,333 ns would give 9.99998 and land on frame 9.
    return blockTimeNs + static_cast<std::int64_t>(std::ceil(static_cast<double>(frame) * 1.0e9 /
                                                             ProjectModel::SAMPLE_RATE));
}

// The clock of the load measurement: each block reads its start, then its end.
std::int64_t gClockNs[2];
int gClockReads = 0;
std::int64_t testClock() noexcept
{
    // Even reads get the start and odd reads the end, so a block must read the clock exactly
    // twice; block() resets the count before each run.
    return gClockNs[gClockReads++ % 2];
}

// What one handleEvent call delivered, with the number of the block it came in. The time counts
// 256ths of a frame, so frame 10 appears as 2560.
struct Received {
    int block;
    std::int32_t kind;
    std::int32_t time;
    double value;
};

/// An indexed control that records what reaches it.
class RecordingControl final : public core::HardwareControlMappingsNode {
public:
    // Holds the block number by reference, so that each record takes the number current when the
    // event arrives.
    RecordingControl(std::vector<Received>& received, const int& block)
        : HardwareControlMappingsNode(nullptr), mReceived(received), mBlock(block)
    {
    }
    void handleEvent(std::int32_t kind, std::int32_t time, double value) override
    {
        mReceived.push_back({mBlock, kind, time, value});
    }

private:
    std::vector<Received>& mReceived;
    const int& mBlock;
};

/// A value node that records when it applies its user input and whether it still holds a buffer.
class RecordingValue final : public node_test::TestValueNode {
public:
    RecordingValue(std::vector<std::string>& applied, const char* name) : mApplied(applied), mName(name) {}
    // Replaces the applying of the value by a log entry, and leaves the buffer alone: handing it
    // back is the root's work, which the tests check through getUserInputBuffer().
    void setDocumentValue() override { mApplied.push_back(mName); }

private:
    std::vector<std::string>& mApplied;
    // Not copied, so the name must outlive the node; the tests pass string literals.
    const char* mName;
};

/// A project with one controller and the tracks asked for, built under a project engine on a scripted device; the
/// block's context is the test's, and so is the load measurement's clock.
class BlockProject {
public:
    explicit BlockProject(std::size_t tracks = 0)
    {
        // The engine is made before the document's nodes are built, since these are to be built
        // under a project engine.
        mEngine.emplace(mDevice, nullptr);
        mEngine->init();
        // The engine has no manager of its own here: the project's stays the one that runs.
        core::NodeManager::setRunning(&mProject.manager());
        SmartPtr<ModelObject> controller = mProject.make("hardware_controller_mappings");
        mProject.document().insertIntoHardwareControllers(controller.get(), 0);
        // Appears as processingDelay in the block's context, and multiplied by the factor in the
        // oversampled ones.
        mProject.document().setTotalProcessingDelay(100);
        auto* group = dynamic_cast<core::TrackGroup*>(mProject.document().getTrackGroup());
        // A document without a track group is accepted only when no tracks were asked for;
        // otherwise a test would run without its tracks unawares.
        EXPECT_TRUE(group != nullptr || tracks == 0);
        for (std::size_t index = 0; group != nullptr && index < tracks; ++index) {
            group->insertIntoOwnedMainTracks(mProject.make("track").get(), index);
        }
        // The controller and tracks are inserted before the nodes are built, so the root is made
        // for a document that already has them. The test of the room for initial values depends on
        // this order.
        mRoot = &mProject.build();
        mRoot->setClock(testClock);
        auto* helper = dynamic_cast<core::EngineSharedMemoryHelperNode*>(
            mRoot->getFixedChild(KestrelDocumentNode::SHARED_MEMORY_HELPER));
        EXPECT_NE(helper, nullptr);
        // A filler that differs from the zeros expected of unused fields: a status block that was
        // never written, or written only in part, shows.
        mStatus.fill(0xAB);
        if (helper != nullptr) {
            // Makes the helper write the status into the test's array, where the bytes can be
            // compared.
            helper->setSlotAddress(mStatus.data());
        }

        auto& controllerNode = dynamic_cast<core::HardwareControllerMappingsNode&>(
            *mRoot->getChildList(core::KestrelDocument::HARDWARE_CONTROLLERS).at(0));
        controllerNode.setControllerId(CONTROLLER_ID);
        // A plain new, because the controller's node adopts the control; mControl merely points to
        // it.
        mControl = new RecordingControl(mReceived, mBlock);
        controllerNode.adoptIndexedControl(mControl);
        // Reserved so that recording an event or a value does not itself grow a vector while the
        // steady-state test counts heap calls.
        mReceived.reserve(64);
        mApplied.reserve(64);

        mContext.sampleRate = ProjectModel::SAMPLE_RATE;
        mContext.inverseSampleRate = 1.0 / ProjectModel::SAMPLE_RATE;
        mContext.blockFrames = FRAMES;
        mContext.blockTimeNs = BLOCK_TIME_NS;
    }

    void event(std::int32_t kind, std::int64_t timeNs, double value)
    {
        EXPECT_TRUE(mRoot->getHardwareControllerEvents().write({kind, CONTROLLER_ID, 0, timeNs, value}));
    }

    /// One block of the context as it stands; its load measurement starts at startUs and takes elapsedUs.
    void block(std::int64_t startUs = 0, std::int64_t elapsedUs = 0)
    {
        // Microseconds become the nanoseconds the clock returns. The end is the start plus
        // elapsedUs, so the load is exact and does not depend on the machine's speed.
        gClockNs[0] = startUs * 1000;
        gClockNs[1] = (startUs + elapsedUs) * 1000;
        gClockReads = 0;
        mRoot->processf(&mContext);
        // Raised after the run, so the first block after a reset records its events as block 0.
        ++mBlock;
    }

    // Members are destroyed in reverse order: the engine goes before the device it was made on,
    // and both before the project.
    ProjectModel mProject;
    SmartPtr<ScriptedIoDevice> mDevice{new ScriptedIoDevice(false, ProjectModel::SAMPLE_RATE, FRAMES)};
    std::optional<core::KestrelEngine> mEngine;
    KestrelDocumentNode* mRoot = nullptr;
    RecordingControl* mControl = nullptr;   // owned by the controller's node
    std::vector<Received> mReceived;
    std::vector<std::string> mApplied;
    // RecordingControl refers to this counter, so resetting it to 0 starts a new numbering for the
    // same control.
    int mBlock = 0;
    engine::Context mContext;
    std::array<unsigned char, core::ENGINE_STATUS_BLOCK_SIZE> mStatus{};
};

// Joins the project to gtest's fixture, so each TEST_F gets a newly built one. Tests that need
// tracks or a project for each case make a BlockProject themselves.
class KestrelDocumentNodeBlockTest : public ::testing::Test, protected BlockProject {};

TEST_F(KestrelDocumentNodeBlockTest, ControllerEventsLandAtTheirFramesInRingOrder)
{
    // Frame 300 is 44 frames into the second block, hence 44 * 256. In the last case frame 5 would
    // fit the first block, but it stands behind frame 256 in the ring and must not overtake it; in
    // the second block it is already late and lands at 0.
    const struct Case {
        const char* name;
        std::vector<std::int64_t> frames;   // of the first block; each event's value is its place in the ring
        std::vector<Received> expected;     // over two blocks
    } cases[] = {
        {"one past the block's end waits for the next", {300}, {{1, 4, 44 * 256, 0.0}}},
        {"one before the block lands at frame 0", {-48}, {{0, 4, 0, 0.0}}},
        {"a later event stops the batch: the ones behind it wait too", {10, 256, 5},
         {{0, 4, 10 * 256, 0.0}, {1, 4, 0, 1.0}, {1, 4, 0, 2.0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        mReceived.clear();
        // The ring is empty again after each case's two blocks, so resetting the records and the
        // counter is enough to reuse the project.
        mBlock = 0;
        for (std::size_t i = 0; i < test.frames.size(); ++i) {
            event(Event::ABSOLUTE_VALUE, timeOfFrame(test.frames[i]), static_cast<double>(i));
        }
        block();
        // At 48 kHz frame 256 starts at 5,333,333.33 ns. From the truncated start, frame 300 is
        // 916,667 ns away, just over 44 frames; from the rounded-up start it would be 916,666 ns,
        // which truncates to 43.
        mContext.blockTimeNs = timeOfFrame(FRAMES) - 1;   // the block's first frame, truncated
        block();
        mContext.blockTimeNs = BLOCK_TIME_NS;
        // An ASSERT, because the loop below indexes both vectors by the expected size.
        ASSERT_EQ(mReceived.size(), test.expected.size());
        for (std::size_t i = 0; i < test.expected.size(); ++i) {
            EXPECT_EQ(mReceived[i].block, test.expected[i].block) << i;
            EXPECT_EQ(mReceived[i].kind, test.expected[i].kind) << i;
            EXPECT_EQ(mReceived[i].time, test.expected[i].time) << i;
            EXPECT_EQ(mReceived[i].value, test.expected[i].value) << i;
        }
    }
}

TEST_F(KestrelDocumentNodeBlockTest, SeventeenEventsAllArriveInOneBlockInRingOrderAndUnknownKindsAreDropped)
{
    for (std::int32_t i = 0; i < 17; ++i) {
        // Runs through the kinds 0 to 5, each at its own frame, so a wrong order, kind or time can
        // be told from the record alone.
        event(i % 6, timeOfFrame(i), i);
    }
    // Kind 6 is one past those used above. A known event follows it, so that skipping the unknown
    // one can be told from stopping at it.
    event(6, timeOfFrame(17), 17.0);
    event(Event::BEGIN_TOUCH, timeOfFrame(18), 18.0);
    block();
    // The 17 events of the loop and the one behind the unknown kind.
    ASSERT_EQ(mReceived.size(), 18u);
    for (std::int32_t i = 0; i < 17; ++i) {
        EXPECT_EQ(mReceived[i].kind, i % 6);
        EXPECT_EQ(mReceived[i].time, i * 256);
        EXPECT_EQ(mReceived[i].value, i);
    }
    EXPECT_EQ(mReceived[17].value, 18.0) << "the unknown kind is skipped, the event behind it is not";
    EXPECT_EQ(mRoot->getUnknownControllerEventCount(), 1u);
}

TEST_F(KestrelDocumentNodeBlockTest, UserValuesApplyDecimalThenIntegerThenBooleanAndGoBackAtTheBlocksEnd)
{
    RecordingValue boolean(mApplied, "boolean");
    RecordingValue decimal(mApplied, "decimal");
    RecordingValue integer(mApplied, "integer");
    RecordingValue secondDecimal(mApplied, "second decimal");
    core::UserInputPools& pools = mRoot->getUserInputPools();
    // Changed in another order than they apply.
    pools.boolean.bufferFor(boolean);
    pools.integer.bufferFor(integer);
    pools.decimal.bufferFor(decimal);
    pools.decimal.bufferFor(secondDecimal);
    block();
    // Kinds go in a fixed order whatever was changed first; within a kind the order of the changes
    // holds, so the first decimal stays ahead of the second.
    EXPECT_EQ(mApplied, (std::vector<std::string>{"decimal", "second decimal", "integer", "boolean"}));
    // After the block a value must no longer point to a buffer, since that buffer is back in its
    // pool and may be lent to another value.
    for (const RecordingValue* value : {&boolean, &decimal, &integer, &secondDecimal}) {
        EXPECT_EQ(value->getUserInputBuffer(), nullptr);
    }
    EXPECT_EQ(pools.decimal.getLentCount() + pools.integer.getLentCount() + pools.boolean.getLentCount(), 0u);
    mApplied.clear();
    // With nothing lent since, a second block has nothing to apply.
    block();
    EXPECT_TRUE(mApplied.empty()) << "nothing is applied twice";
}

TEST_F(KestrelDocumentNodeBlockTest, ValuesAddedAfterRefreshEachHaveABufferWithoutTheAudioThreadMakingAChunk)
{
    using core::UserInputKind;
    core::KestrelDocument& document = mProject.document();
    core::UserInputPools& pools = mRoot->getUserInputPools();
    const UserInputKind kinds[] = {UserInputKind::DECIMAL, UserInputKind::INTEGER, UserInputKind::BOOLEAN};
    // How many values of a kind can hold a buffer at once: the chunks of its pool times the
    // entries of a chunk.
    const auto room = [&](UserInputKind kind) {
        return pools.getChunkCount(kind) * core::USER_INPUT_CHUNK_ENTRIES;
    };
    // Later indexed by the numeric value of the kind, so the order here, decimal, integer,
    // boolean, must match that of the enumeration.
    const std::uint32_t before[] = {document.getValueAtomCount(kinds[0]), document.getValueAtomCount(kinds[1]),
                                    document.getValueAtomCount(kinds[2])};
    // A module arrives with its parameters, more of each kind than the refresh reserved for. No strong path of
    // the schema leads from the document to a module yet: the module enters the tree as the framework tells a
    // subtree that was attached below the document.
    const SmartPtr<ModelObject> module = mProject.make("group_module");
    auto& parameters = dynamic_cast<core::GenericModuleBase&>(*module);
    const struct {
        const char* className;
        UserInputKind kind;
        std::uint32_t count;
    } added[] = {{"decimal_value_atom", UserInputKind::DECIMAL, 70},
                 {"indexed_value_atom", UserInputKind::INTEGER, 33},
                 {"boolean_value_atom", UserInputKind::BOOLEAN, 40}};
    for (const auto& a : added) {
        // The premise of the test: the values to be added do not fit the present room. If chunks
        // grow larger, the counts above must grow too, or no new chunk would be needed.
        ASSERT_LT(room(a.kind), before[static_cast<std::uint32_t>(a.kind)] + a.count) << a.className;
        for (std::uint32_t i = 0; i < a.count; ++i) {
            parameters.insertIntoChildComponents(mProject.make(a.className).get(),
                                                 parameters.getChildComponentsCount());
        }
    }
    // The call tells the document of the module's values, so its counts and the pools' room can
    // follow before a block runs.
    mProject.edit([&] { ModelObject::notifyAttachedRecursively(module.get(), &document); });
    for (const auto& a : added) {
        // Each kind must rise by exactly its own count, 70, 33 and 40, so a value counted under
        // the wrong kind shows.
        EXPECT_EQ(document.getValueAtomCount(a.kind), before[static_cast<std::uint32_t>(a.kind)] + a.count);
    }

    // A block in which every value of the document changes.
    std::deque<RecordingValue> values;
    std::size_t changed = 0;
    for (const UserInputKind kind : kinds) {
        // Checked before any buffer is taken: the room must have grown with the arrival of the
        // module, not with the first change.
        EXPECT_GE(room(kind), document.getValueAtomCount(kind));
        for (std::uint32_t i = 0; i < document.getValueAtomCount(kind); ++i, ++changed) {
            // A deque does not move its elements when it grows at the end, so the values already
            // given a buffer keep their addresses; a vector would move them.
            RecordingValue& value = values.emplace_back(mApplied, "value");
            core::withUserInputPool(pools, kind, [&](auto& pool) { pool.bufferFor(value); });
        }
    }
    block();
    // Every value changed must be applied, those in the newly added chunks included.
    EXPECT_EQ(mApplied.size(), changed);
    for (const UserInputKind kind : kinds) {
        EXPECT_EQ(pools.getAudioChunkCount(kind), 0u) << static_cast<int>(kind);
    }

    // The module's values leave with it; the pools keep their room.
    const std::size_t decimalRoom = room(UserInputKind::DECIMAL);
    // The counts must return to where they began, so that a module added and removed again leaves
    // nothing behind in them.
    mProject.edit([&] { ModelObject::notifyDetachedRecursively(module.get(), &document, true); });
    for (const UserInputKind kind : kinds) {
        EXPECT_EQ(document.getValueAtomCount(kind), before[static_cast<std::uint32_t>(kind)]);
    }
    // Room is not given back when values leave, so values arriving later can use it again.
    EXPECT_EQ(room(UserInputKind::DECIMAL), decimalRoom);
}

TEST(KestrelDocumentNodeRoomTest, TheValuesInTheDocumentWhenItsNodeIsMadeHaveTheirRoomAlready)
{
    // Made with the node, so that none of them takes a chunk on the audio thread when it first changes. Forty
    // tracks bring more values of each kind than the one chunk every pool starts with.
    using core::UserInputKind;
    BlockProject project(40);
    const core::UserInputPools& pools = project.mRoot->getUserInputPools();
    for (const UserInputKind kind : {UserInputKind::DECIMAL, UserInputKind::INTEGER, UserInputKind::BOOLEAN}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::uint32_t values = project.mProject.document().getValueAtomCount(kind);
        // Shows that one chunk would not do; without this the next check would hold even if
        // nothing had been reserved.
        ASSERT_GT(values, core::USER_INPUT_CHUNK_ENTRIES);
        EXPECT_GE(pools.getChunkCount(kind) * core::USER_INPUT_CHUNK_ENTRIES, values);
    }
}

TEST_F(KestrelDocumentNodeBlockTest, AnOfflineBlockLeavesInputsNotesAndDeviceAloneAndRunsTheRest)
{
    // One ring for the whole process, not one of this project: a note left unread would still be
    // there for the next reader.
    engine::NoteEventRing& keyboard = engine::ExpressiveNoteEventRing::get();
    keyboard.write(engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, 62, 1.0f));
    block();
    const auto* omni = dynamic_cast<const core::OmniNoteSourceNode*>(mRoot->getFixedChild(KestrelDocumentNode::OMNI_SOURCE));
    ASSERT_NE(omni, nullptr);
    // Leaves a note in the output on purpose: the offline block has to clear it, as the last check
    // shows.
    ASSERT_EQ(omni->getOutput().getCount(), 1u) << "a live block hands the keyboard's note on";

    // Switched after a live block, so the test covers the change from live to offline and not just
    // an offline start.
    mEngine->exchangeMode(engine::Engine::MODE_OFFLINE);
    mContext.displayTick = true;   // an offline block never publishes, whatever the flag says
    keyboard.write(engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, 60, 1.0f));
    RecordingValue decimal(mApplied, "decimal");
    mRoot->getUserInputPools().decimal.bufferFor(decimal);
    event(Event::ABSOLUTE_VALUE, timeOfFrame(3), 0.5);

    // One millisecond of measured time, so the load checked below cannot be zero if the
    // measurement runs.
    block(0, 1000);

    engine::NoteEvent unread;
    // The read that proves the note was left also takes it out, so it does not stay in the shared
    // ring.
    EXPECT_TRUE(keyboard.tryRead(unread)) << "the keyboard's ring waits for a block in real time";
    EXPECT_TRUE(mDevice->getOutputWrites().empty());
    EXPECT_EQ(mApplied, std::vector<std::string>{"decimal"});
    EXPECT_EQ(mReceived.size(), 1u) << "controller events still reach their controls";
    EXPECT_GT(mEngine->getAverageLoad(), 0.0) << "the load is still measured";
    // The filler of the constructor is still in place, although displayTick was set.
    EXPECT_EQ(mStatus[0], 0xAB) << "no status block offline";
    EXPECT_EQ(omni->getOutput().getCount(), 0u) << "the last live block's notes are not handed on again";
}

TEST_F(KestrelDocumentNodeBlockTest, ALiveSourceLightsItsNoteLedFromItsOutput)
{
    SmartPtr<ModelObject> led = mProject.make("note_led_atom");
    SmartPtr<ModelObject> made = mProject.make("omni_note_source");
    frontend::tests::definitionOf<orrery::core::OneToOneRelationshipDefinition>(*made, "note_led")
        .replaceValue(*made, led.get());
    core::OmniNoteSourceNode* omni = nullptr;
    // The node is made after the LED was put into the relationship, so that creating it can find
    // the LED's node.
    mProject.action([&] { omni = dynamic_cast<core::EngineObject&>(*made).createNode<core::OmniNoteSourceNode>(); });
    ASSERT_NE(omni->getLed(), nullptr);
    // The source must hold the LED's own node and not a second one, or it would light something
    // the front end does not show.
    EXPECT_EQ(omni->getLed(), dynamic_cast<core::EngineObject&>(*led).getNode());
    // The front end shows the LED.
    engine::Arguments shown;
    shown.addBool(true);
    omni->getLed()->handleMessage(core::AnalysisAtomNode::PUBLISHING_MESSAGE, &shown);
    ASSERT_FALSE(omni->getLed()->getProcessFunc().isNull()) << "the LED reads the source's output";

    core::NoteEventBuffer played(4);
    // merge takes an array of buffers and its length; one buffer stands in for the inputs of a
    // live source.
    const core::NoteEventBuffer* const buffers[] = {&played};
    played.add(engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, 62, 1.0f));
    omni->merge(buffers, 1);
    // The LED is updated by the note processor and not by merge, so both calls are needed, in this
    // order.
    omni->runNoteProcessor(&mContext);
    EXPECT_TRUE(omni->getLed()->getNotes().contains(0, 62));
    // Without this the note on would be merged a second time, ahead of the note off.
    played.clear();
    played.add(engine::NoteEvent(0, engine::NoteEvent::NOTE_OFF, 0, 62, 0.0f));
    omni->merge(buffers, 1);
    omni->runNoteProcessor(&mContext);
    EXPECT_FALSE(engine::hasActiveNotes(omni->getLed()->getNotes()));
}

TEST_F(KestrelDocumentNodeBlockTest, AControlScriptSourceReadsItsSlotAndJoinsTheOmniSourceOnlyWhenIncluded)
{
    constexpr std::int32_t INPUT = 3;
    using Script = core::ControlScriptNoteSourceClass;
    SmartPtr<ModelObject> made = mProject.make("control_script_note_source");
    auto& source = dynamic_cast<core::ControlScriptNoteSource&>(*made);
    // Both values are set before the source enters the document, so its node has to take them from
    // the stored attributes; no later change message brings them.
    Script::ControlSurfaceNoteInputIdAttributeDefinition::in(*source.getClassDefinition()).setValueSilently(source, INPUT);
    Script::IncludeInAllInputsAttributeDefinition::in(*source.getClassDefinition()).setValueSilently(source, false);
    mProject.action([&] { mProject.document().insertIntoControlScriptNoteSources(made.get(), 0); });
    mProject.chunk();
    // Looked up after the action and chunk() have run, as the source gets its node by entering the
    // document.
    const auto* node = dynamic_cast<const core::ControlScriptNoteSourceNode*>(source.getNode());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getInputId(), INPUT);
    const auto* omni = dynamic_cast<const core::OmniNoteSourceNode*>(mRoot->getFixedChild(KestrelDocumentNode::OMNI_SOURCE));
    ASSERT_NE(omni, nullptr);
    // The merge set belongs to the process and not to the project, hence the reset at the end of
    // the test.
    engine::NoteInputMergeSet::set(INPUT, true);
    const auto playKey = [&](std::int32_t key) {
        // Packs a MIDI note on for the first channel: status in the low byte, then key, then
        // velocity 100. Key 60 gives 0x643C90. The shifts bind tighter than the bitwise or, so no
        // brackets are needed.
        engine::NoteInputRing::slot(INPUT).write({timeOfFrame(10), 0x90 | key << 8 | 100 << 16});
        block();
    };

    playKey(60);
    ASSERT_EQ(node->getOutput().getCount(), 1u) << "the node reads its slot";
    EXPECT_EQ(node->getOutput()[0].key, 60);
    EXPECT_EQ(omni->getOutput().getCount(), 0u) << "the stored flag keeps it out from the first block";

    mProject.action([&] { source.setIncludeInAllInputs(true); });
    mProject.chunk();
    // Another key than before, so a note left over from the first block cannot pass for this one.
    playKey(61);
    ASSERT_EQ(omni->getOutput().getCount(), 1u) << "included from the next block";
    EXPECT_EQ(omni->getOutput()[0].key, 61);
    engine::NoteInputMergeSet::set(INPUT, false);
}

/// The status block the test expects, little-endian like the machine.
struct ExpectedStatus {
    float load;
    std::int32_t busy;
    float jitter;
    std::int32_t deviceTimestamps;

    std::array<unsigned char, core::ENGINE_STATUS_BLOCK_SIZE> bytes() const
    {
        // Read from the running queue and not assumed to be zero, because the queue is shared by
        // the whole process and other tests may have left figures in it.
        const engine::MediaQueueStatistics& media = engine::MediaQueue::getInstance().getStatistics();
        const std::int64_t readFigure = media.getThroughput();
        const std::int64_t memory = media.getMemoryInUse();
        const std::int32_t readUnderrun = media.getReadUnderrunCountdown() > 0 ? 1 : 0;
        const std::int32_t writeUnderrun = media.getWriteOverrunCountdown() > 0 ? 1 : 0;
        // Starts at zero, so the bytes no field below covers, such as 32 to 35 and 40 to 51, are
        // expected to be zero too.
        std::array<unsigned char, core::ENGINE_STATUS_BLOCK_SIZE> block{};
        std::memcpy(&block[0], &load, 4);
        std::memcpy(&block[4], &busy, 4);
        std::memcpy(&block[8], &jitter, 4);
        // An eight-byte value at offset 12 is not aligned, so it is copied in as bytes and not
        // stored through a pointer.
        std::memcpy(&block[12], &readFigure, 8);
        std::memcpy(&block[20], &memory, 8);
        std::memcpy(&block[28], &readUnderrun, 4);
        std::memcpy(&block[36], &writeUnderrun, 4);
        std::memcpy(&block[52], &deviceTimestamps, 4);
        return block;   // sample writer, MIDI clock, Link and Quench figures are 0 here
    }
};

TEST(KestrelDocumentNodeStatusTest, TheStatusBlockShowsTheMeanLoadAndTheJitterOfTheLastSixteenBlocks)
{
    // 480 frames at 48 kHz: a budget of 10 ms a block.
    const struct Case {
        const char* name;
        std::vector<std::int64_t> startsUs;
        // Taken against the 10 ms budget and averaged over 16 places: 5 ms is 0.5, so eight blocks
        // give 8 * 0.5 / 16 = 0.25, and three blocks at full load give 3 / 16 = 0.1875.
        std::int64_t elapsedUs;
        // Goes in through the context's outputTimeValid and is expected back as the last field of
        // the status.
        bool deviceTimestamps;
        ExpectedStatus expected;
    } cases[] = {
        {"sixteen blocks at half load, evenly spaced",
         {10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000, 90000, 100000, 110000, 120000, 130000, 140000,
          150000, 160000},
         5000, true, {0.5f, 0, 0.0f, 1}},
        {"eight blocks count eight empty places", {10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000}, 5000,
         false, {0.25f, 0, 0.0f, 0}},
        {"one interval half again as long", {10000, 20000, 35000, 45000}, 10000, false, {0.25f, 0, 0.5f, 0}},
        {"jitter stops at 1", {10000, 20000, 45000}, 10000, false, {0.1875f, 0, 1.0f, 0}},
        {"a single block forms no jitter", {10000}, 10000, false, {0.0625f, 0, 0.0f, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new project for each case, so the sixteen places start empty; blocks of an earlier
        // case would otherwise count in the mean.
        BlockProject project;
        project.mContext.blockFrames = 480;
        project.mContext.displayTick = true;
        project.mContext.outputTimeValid = test.deviceTimestamps;
        for (const std::int64_t start : test.startsUs) {
            // Jitter comes from the distances between the starts: 10, 15 and 10 ms give 0.5, while
            // 10 and 25 ms would give 1.5 and are held at 1.
            project.block(start, test.elapsedUs);
        }
        // Floats are compared bit for bit. This works because the expected loads, such as 0.25 or
        // 0.0625, are exact binary fractions; a new case should keep to such values.
        EXPECT_EQ(project.mStatus, test.expected.bytes());
        EXPECT_EQ(project.mEngine->getAverageLoad(), test.expected.load);
    }
}

TEST_F(KestrelDocumentNodeBlockTest, MarkingBusyShowsForFiftyDisplayTicks)
{
    mEngine->markBusy();
    std::vector<int> busy;
    for (int tick = 0; tick < 60; ++tick) {
        // Blocks of 1,024 frames each begin a display tick.
        mEngine->processBlock(1024);
        // The count runs in display ticks and not in blocks, so each pass has to begin one for the
        // 50 below to mean anything.
        ASSERT_TRUE(mEngine->getContext().displayTick);
        // Runs on the engine's own context, in which processBlock has just set the display tick,
        // and not on the fixture's.
        mRoot->processf(&mEngine->getContext());
        std::int32_t shown;
        // The busy flag lies at byte 4, behind the load.
        std::memcpy(&shown, &mStatus[4], 4);
        busy.push_back(shown);
    }
    // Ten ticks beyond the fifty, to see the flag go out and stay out.
    std::vector<int> expected(60, 0);
    std::fill_n(expected.begin(), 50, 1);
    EXPECT_EQ(busy, expected);
}

TEST_F(KestrelDocumentNodeBlockTest, TheCpuLoadBufferRingTakesEachBlocksMicrosecondsUpTo32767)
{
    auto* cpuLoad = dynamic_cast<core::CyclicBufferAnalysisComponentNode*>(
        mRoot->getFixedChild(KestrelDocumentNode::CPU_LOAD_BUFFER));
    ASSERT_NE(cpuLoad, nullptr);
    // The layout the node writes to: the place written last, then the samples. The -1 everywhere
    // marks what has not been written.
    struct Ring {
        std::int32_t position;
        std::int16_t values[3];
    } ring{-1, {-1, -1, -1}};
    // These 7 microseconds must not turn up later either: the first value in the ring is the 10 of
    // the first step.
    block(0, 7);
    EXPECT_EQ(ring.position, -1) << "nothing while the front end shows no buffer";
    // Three places, so the fourth step already wraps around.
    cpuLoad->setSharedBuffer(&ring, 3);
    cpuLoad->setPublishing(true);
    // 40,000 does not fit a signed 16-bit value and is held at 32,767. The last step goes back to
    // place 0 and overwrites the 10, leaving the other two.
    const struct {
        std::int64_t elapsedUs;
        std::int32_t position;
        std::int16_t values[3];
    } steps[] = {
        {10, 0, {10, -1, -1}},
        {20, 1, {10, 20, -1}},
        {40000, 2, {10, 20, 32767}},
        {5, 0, {5, 20, 32767}},
    };
    std::int64_t start = 0;
    for (const auto& step : steps) {
        // Starts are 100 ms apart, further than the longest block of 40 ms, so no block begins
        // before the one ahead has ended.
        block(start += 100000, step.elapsedUs);
        EXPECT_EQ(ring.position, step.position);
        EXPECT_EQ(std::vector<std::int16_t>(ring.values, ring.values + 3),
                  std::vector<std::int16_t>(step.values, step.values + 3));
    }
}

TEST_F(KestrelDocumentNodeBlockTest, OversampledContextsScaleTheBlockAndLinkNothingOfTheirOwn)
{
    // The block's context and its oversampled copies are filled by running a block, so one has to
    // run before they are examined.
    block();
    const engine::Context& base = mRoot->getBlockContext();
    EXPECT_EQ(base.processingDelay, 100);
    ASSERT_NE(base.timeSignature, nullptr);
    EXPECT_EQ(base.timeSignature->value, engine::TimeSignature::getDefault().value);
    ASSERT_NE(base.tempo, nullptr);
    EXPECT_EQ(*base.tempo, core::TransportNode::FIRST_BLOCK_TEMPO) << "the first block's own tempo";
    for (std::uint32_t k = 1; k <= engine::Context::MAX_OVERSAMPLING_SHIFT; ++k) {
        SCOPED_TRACE(k);
        const engine::Context* oversampled = base.atShift(k);
        ASSERT_NE(oversampled, nullptr);
        // Each shift doubles the rate: at shift 1 a block has 512 frames and the delay of 100
        // becomes 200, so both still cover the same stretch of time.
        const std::uint32_t factor = 1u << k;
        EXPECT_EQ(oversampled->blockFrames, FRAMES * factor);
        EXPECT_EQ(oversampled->sampleRate, ProjectModel::SAMPLE_RATE * factor);
        EXPECT_EQ(oversampled->inverseSampleRate, 1.0 / (ProjectModel::SAMPLE_RATE * factor));
        EXPECT_EQ(oversampled->oversamplingShift, k);
        EXPECT_EQ(oversampled->processingDelay, static_cast<std::int32_t>(100 * factor));
        // Only the base context links to the oversampled ones, so a shift has to be looked up from
        // the base and not from one of these.
        for (const engine::Context* own : oversampled->oversampled) {
            EXPECT_EQ(own, nullptr);
        }
    }
}

TEST(KestrelDocumentNodeSteadyStateTest, ASteadyStateBlockWithTracksMakesNoHeapCall)
{
    BlockProject project(3);
    RecordingValue decimal(project.mApplied, "decimal");
    RecordingValue boolean(project.mApplied, "boolean");
    core::UserInputPools& pools = project.mRoot->getUserInputPools();
    project.mContext.displayTick = true;
    core::ProcessingList tracks;
    tracks.reserve();
    project.mRoot->collectProcessingEntries(&project.mContext, tracks);
    // With a single entry there would be nothing to share out, and the parallel run would tell no
    // more than the serial one.
    ASSERT_GT(tracks.size(), 1u) << "the parallel pass needs more than one entry";
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        project.mEngine->setParallelProcessing(parallel);
        std::size_t allocations = 0;
        for (int i = 0; i < 4; ++i) {
            // Clearing keeps the capacity reserved in the constructor, so the records written
            // during the block need no memory of their own.
            project.mApplied.clear();
            project.mReceived.clear();
            project.event(Event::ABSOLUTE_VALUE, timeOfFrame(i), 0.25);
            // Lent before the counter starts: taking a buffer is the work of the thread that
            // changes a value and not part of the block.
            pools.decimal.bufferFor(decimal);
            pools.boolean.bufferFor(boolean);
            // Counts from here to the end of the block. The names recorded meanwhile are short
            // enough for the string's own storage in the common libraries; a long one could bring
            // a heap call of the test's.
            engine::tests::AllocationCounter counter;
            project.block(i * 10000, 1000);
            // Overwritten on each pass, so the last of the four blocks decides; the ones before it
            // may still allocate while things settle.
            allocations = counter.getCount();
        }
        EXPECT_EQ(allocations, 0u);
        // Confirms that the block counted did its work, applying both values, so that zero heap
        // calls do not come from an idle block.
        EXPECT_EQ(project.mApplied.size(), 2u);
    }
}

} // namespace
} // namespace kst::process_test
