// The messages that the event records send their nodes, applied as the audio thread applies them: for each node
// class, which field each message sets, and what the four sequencers in the owning timeline's slots hear of it (a
// value change, a move, or nothing); the markers' node classes; a note clip's fade records, taken from the model
// when its node is made and replaced by message 8 without a heap call on the audio thread.
#include "engine/sequencer/tests/CoreModel.h"

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/sequencer/ValueEventNodes.h"

#include "engine/model/core/NoteClipEvent.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObjectNode;
using orrery::core::ModelObject;

// One beat in the raw units of a beat time, which keep 32 fractional bits: 1.5 beats is 3 * BEAT /
// 2 = 6442450944, the number the signature rows below write out.
constexpr std::int64_t BEAT = std::int64_t{1} << 32;

/// A sequencer in one of the timeline's slots: it writes what it hears of changed events.
class ChangeLog final : public core::EventTimelineObserver {
public:
    // Keeps a reference, so the log must outlive the observer. The four slots write to the same
    // log, and a single change heard by all of them gives four entries.
    explicit ChangeLog(std::vector<std::string>& log) : mLog(log) {}

    void detachTimeline() override {}
    void eventAdded(std::uint32_t, EngineObjectNode*) override {}
    void eventRemoved(std::uint32_t, EngineObjectNode*) override {}
    void allEventsChanged() override {}
    // Logs the kind of change but not the event, so a test must empty the log between messages to
    // know which one an entry belongs to.
    void eventChanged(core::EventNode&, bool valueChanged) override { mLog.push_back(valueChanged ? "value" : "moved"); }
    void setLoopSource(const core::CueMarkerTimelineNode*) override {}

private:
    std::vector<std::string>& mLog;
};

// Holds one timeline node with four observers and a list of event nodes, all made from objects of
// the same model. Tests take a node from eventNode(), send it messages and compare heard() with
// the expected entries. The nodes are raw pointers that the fixture owns; the model objects are
// held by smart pointers beside them.
class EventNodeMessagesTest : public ::testing::Test {
protected:
    EventNodeMessagesTest()
    {
        mTimelineObject = make("arrangement_cue_marker_timeline");
        // The cast to a reference throws if the class is no engine object, so a wrong class name
        // or registration fails here and not at a later use of the node.
        mTimeline = dynamic_cast<core::EngineObject&>(*mTimelineObject).createNode<core::CueMarkerTimelineNode>();
        for (int slot = 0; slot < 4; ++slot) {
            mObservers.push_back(std::make_unique<ChangeLog>(mLog));
            // Each observer must get a slot of its own; a refused one would leave fewer than four
            // entries in the log and make the later expectations misleading.
            EXPECT_TRUE(mTimeline->addObserver(*mObservers.back()));
        }
    }
    // Order matters: the timeline lets go of its children first, so it holds no pointer to a
    // deleted node, and is then deleted itself. The observers, the model objects and the model are
    // members and go after this body, so they outlive the nodes that refer to them.
    ~EventNodeMessagesTest() override
    {
        mTimeline->clearChildNodes(core::EventTimelineNode::EVENTS);
        for (EngineObjectNode* node : mEventNodes) {
            delete node;
        }
        delete mTimeline;
    }

    SmartPtr<ModelObject> make(const char* className) const { return mModel.make(className); }
    /// The node of a new event of the class, in the timeline's list; prepare sets the object up before.
    template <typename Node>
    Node& eventNode(const char* className, const std::function<void(ModelObject&)>& prepare = {})
    {
        // The object is stored before its node is made and stays until the fixture ends, so the
        // node does not outlive the object it came from.
        mEvents.push_back(make(className));
        if (prepare) {
            // Must run before createNode: what a node copies from its object at creation, such as
            // a clip's fade records, has to be set by then.
            prepare(*mEvents.back());
        }
        auto* node = dynamic_cast<core::EngineObject&>(*mEvents.back()).createNode<EngineObjectNode>();
        mEventNodes.push_back(node);
        // Goes in at the front, so the list holds the newest event first; the tests reach nodes by
        // reference and do not depend on that order. ChangeLog ignores additions, so this leaves
        // no entry in the log.
        mTimeline->addChildNode(core::EventTimelineNode::EVENTS, node, 0);
        auto* typed = dynamic_cast<Node*>(node);
        EXPECT_NE(typed, nullptr) << className;
        return *typed;
    }
    /// What the four slots heard since the last call, one entry per slot.
    std::vector<std::string> heard()
    {
        std::vector<std::string> lines;
        // Swapping empties mLog in place, so the observers' references to it stay valid and the
        // next call starts from nothing.
        lines.swap(mLog);
        return lines;
    }

    // Declared first because the constructor's make() needs it, and so destroyed last, after the
    // objects made from its model.
    const CoreModel mModel;
    // Declared ahead of mObservers, which refer to it.
    std::vector<std::string> mLog;
    SmartPtr<ModelObject> mTimelineObject;
    core::CueMarkerTimelineNode* mTimeline = nullptr;
    // Held by pointer so that the addresses given to the timeline stay the same when the vector
    // grows.
    std::vector<std::unique_ptr<ChangeLog>> mObservers;
    std::vector<SmartPtr<ModelObject>> mEvents;
    // Owned here: clearing the timeline's list does not delete them, the destructor does.
    std::vector<EngineObjectNode*> mEventNodes;
};

// Fills arguments on the stack and hands them straight to the node on the calling thread. They end
// with the call, so a test that must look at them afterwards, as the fade record swap does, builds
// its own.
void send(EngineObjectNode& node, std::uint32_t id, const std::function<void(engine::Arguments&)>& fill)
{
    engine::Arguments arguments;
    fill(arguments);
    node.handleMessage(id, &arguments);
}

// One entry per slot, so these also prove that no slot is skipped or told twice.
const std::vector<std::string> VALUE_TOLD{"value", "value", "value", "value"};
const std::vector<std::string> MOVE_TOLD{"moved", "moved", "moved", "moved"};
const std::vector<std::string> NONE_TOLD{};

// The rows run in order on shared nodes, and some lean on earlier ones: the last two expect the 7
// set by "integer 7" to survive a move and an unknown message. Sending true twice must tell the
// slots twice, since a node does not compare with its old value. For a signature, message 0 moves
// the event while message 5 sets its separate start time, which counts as a value change.
TEST_F(EventNodeMessagesTest, EachValueMessageSetsItsFieldAndTellsEverySlotThatTheValueChanged)
{
    auto& flag = eventNode<core::BoolValueEventNode>("bool_value_event");
    auto& count = eventNode<core::IntegerValueEventNode>("integer_value_event");
    auto& choice = eventNode<core::IndexedValueEventNode>("indexed_value_event");
    auto& signature = eventNode<core::TimeSignatureEventNode>("time_signature_event");
    auto& decimal = eventNode<core::DecimalValueEventNode>("decimal_value_event");
    const struct {
        const char* name;
        EngineObjectNode& node;
        std::uint32_t message;
        std::function<void(engine::Arguments&)> fill;
        // Reads the node through captured references, so it sees the state after the message and
        // not the one when the table was built.
        std::function<bool()> holds;
        std::vector<std::string> told;
    } rows[] = {
        {"bool false to true", flag, 4, [](auto& a) { a.addBool(true); }, [&] { return flag.getValue(); },
         VALUE_TOLD},
        {"bool true again", flag, 4, [](auto& a) { a.addBool(true); }, [&] { return flag.getValue(); }, VALUE_TOLD},
        {"integer 7", count, 4, [](auto& a) { a.addInt32(7); }, [&] { return count.getValue() == 7; }, VALUE_TOLD},
        {"indexed item 2", choice, 4, [](auto& a) { a.addInt32(2); }, [&] { return choice.getValue() == 2; },
         VALUE_TOLD},
        {"indexed no item", choice, 4, [](auto& a) { a.addInt32(-1); }, [&] { return choice.getValue() == -1; },
         VALUE_TOLD},
        {"signature time 1.5", signature, 0, [](auto& a) { a.addDouble(1.5); },
         [&] { return signature.getTime().getRaw() == 3 * BEAT / 2; }, MOVE_TOLD},
        {"signature start 1.5", signature, 5,
         [](auto& a) { a.addBeatTime(engine::BeatTime::fromRaw(6442450944)); },
         [&] { return signature.getStartTime().getRaw() == 6442450944 && signature.getTimeSignature().startTime ==
                                                                               6442450944; },
         VALUE_TOLD},
        {"signature word", signature, 4, [](auto& a) { a.addInt32(0x0C000023); },
         [&] { return signature.getWord() == 0x0C000023u && signature.getTimeSignature().value == 0x0C000023u; },
         VALUE_TOLD},
        {"signature measure 3", signature, 6, [](auto& a) { a.addInt32(3); },
         [&] { return signature.getMeasure() == 3 && signature.getTimeSignature().startMeasure == 3; }, VALUE_TOLD},
        {"signature ticks 120", signature, 7, [](auto& a) { a.addInt32(120); },
         [&] { return signature.getTicks() == 120 && signature.getTimeSignature().startTicks == 120; }, VALUE_TOLD},
        {"decimal value", decimal, 4, [](auto& a) { a.addDouble(0.75); }, [&] { return decimal.getValue() == 0.75; },
         VALUE_TOLD},
        {"decimal curve", decimal, 6, [](auto& a) { a.addDouble(-0.5); }, [&] { return decimal.getCurve() == -0.5; },
         VALUE_TOLD},
        {"a point's time", count, 0, [](auto& a) { a.addDouble(2.0); },
         [&] { return count.getTime().getRaw() == 2 * BEAT && count.getValue() == 7; }, MOVE_TOLD},
        {"an id the node does not know", count, 9, [](auto& a) { a.addInt32(99); },
         [&] { return count.getValue() == 7; }, NONE_TOLD},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        send(row.node, row.message, row.fill);
        EXPECT_TRUE(row.holds());
        // Also empties the log, which keeps one row's entries out of the next row's.
        EXPECT_EQ(heard(), row.told);
    }
}

TEST_F(EventNodeMessagesTest, AValueMessageWithoutItsValueOrOfAnotherTagChangesNothingAndTellsNobody)
{
    auto& count = eventNode<core::IntegerValueEventNode>("integer_value_event");
    auto& signature = eventNode<core::TimeSignatureEventNode>("time_signature_event");
    auto& clip = eventNode<core::AudioNoteClipEventNode>("audio_note_clip_event");
    // Sets a value other than zero first, so that a message wrongly read as 0 would show as a
    // change from 5.
    send(count, 4, [](auto& a) { a.addInt32(5); });
    // Drops the four entries of that valid message; the last check expects an empty log.
    heard();
    // Off just around the malformed messages, so that what the nodes do with them is tested and
    // not an assertion about them. The flag is global, so it goes back on before the checks and
    // before other tests run.
    base::core::assertionsEnabled = false;
    send(count, 4, [](auto&) {});
    // A double sent to an integer field: neither 9 nor a converted value may replace the 5.
    send(count, 4, [](auto& a) { a.addDouble(9.0); });
    send(signature, 5, [](auto& a) { a.addDouble(9.0); });
    // A bool in place of the integer mode; taken as a number it would give mode 1, while the check
    // below expects 0.
    send(clip, core::ClipEventNode::LAUNCH_MODE_MESSAGE, [](auto& a) { a.addBool(true); });
    // A count with no block before it: the 3 must not become the record count.
    send(clip, core::NoteClipEventNode::FADE_RECORDS_MESSAGE, [](auto& a) { a.addInt32(3); });
    base::core::assertionsEnabled = true;
    EXPECT_EQ(count.getValue(), 5);
    EXPECT_EQ(signature.getStartTime().getRaw(), 0);
    EXPECT_EQ(clip.getLaunchSettings().mode, 0);
    EXPECT_EQ(clip.getFadeRecords().count, 0);
    EXPECT_EQ(heard(), NONE_TOLD);
}

// The launch settings and the fade-in change silently; of these rows only the time message is
// heard. A negative fade-in pulls the sort time forward: at 8 beats, -0.5 gives 7.5 beats, and
// +0.5 puts it back to 8. NaN and -1e300 give no usable beat time and leave it at 8. The fade-in
// rows need the "at 8 beats" row before them.
TEST_F(EventNodeMessagesTest, ClipMessagesSetTheLaunchSettingsAndTheFadeInWithoutTellingTheSequencers)
{
    auto& clip = eventNode<core::AudioNoteClipEventNode>("audio_note_clip_event");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::uint32_t message;
        std::function<void(engine::Arguments&)> fill;
        std::function<bool()> holds;
    } rows[] = {
        {"launch mode continue immediately", 10, [](auto& a) { a.addInt32(2); },
         [&] { return clip.getLaunchSettings().mode == 2; }},
        {"the same launch mode", 10, [](auto& a) { a.addInt32(2); },
         [&] { return clip.getLaunchSettings().mode == 2; }},
        {"quantization", 6, [](auto& a) { a.addInt32(5); },
         [&] { return clip.getLaunchSettings().quantization == 5; }},
        {"follow action", 4, [](auto& a) { a.addInt32(3); },
         [&] { return clip.getLaunchSettings().followAction == 3; }},
        {"follow-action delay", 5, [](auto& a) { a.addDouble(4.5); },
         [&] { return clip.getLaunchSettings().followActionDelay == 4.5; }},
        {"loop-start reference", 7, [](auto& a) { a.addBool(true); },
         [&] { return clip.getLaunchSettings().useLoopStartAsQuantizationReference; }},
        {"at 8 beats", 0, [](auto& a) { a.addDouble(8.0); }, [&] { return clip.getSortTime().getRaw() == 8 * BEAT; }},
        {"fade-in -0.5", 9, [](auto& a) { a.addDouble(-0.5); },
         [&] { return clip.getFadeInTime() == -0.5 && clip.getSortTime().getRaw() == 8 * BEAT - BEAT / 2; }},
        {"fade-in +0.5", 9, [](auto& a) { a.addDouble(0.5); },
         [&] { return clip.getSortTime().getRaw() == 8 * BEAT; }},
        {"fade-in NaN", 9, [nan](auto& a) { a.addDouble(nan); },
         [&] { return clip.getSortTime().getRaw() == 8 * BEAT; }},
        {"fade-in beyond beat time", 9, [](auto& a) { a.addDouble(-1e300); },
         [&] { return clip.getSortTime().getRaw() == 8 * BEAT; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        send(clip, row.message, row.fill);
        EXPECT_TRUE(row.holds());
        // The one row that is heard is picked by its name, so renaming it in the table means
        // renaming it here.
        EXPECT_EQ(heard(), std::string(row.name) == "at 8 beats" ? MOVE_TOLD : NONE_TOLD);
    }
}

TEST_F(EventNodeMessagesTest, MarkersAndOnsetsGetTheirOwnNodeClassesAndTheirMovesReachTheSequencers)
{
    for (const char* marker : {"start_marker", "stop_marker", "launch_marker", "titled_cue_marker"}) {
        SCOPED_TRACE(marker);
        // Asking eventNode for a CueMarkerNode is itself the check of the node's class. The
        // earlier markers stay in the timeline, but just the new one gets the message, so four
        // entries are expected each time.
        send(eventNode<core::CueMarkerNode>(marker), 0, [](auto& a) { a.addDouble(1.0); });
        EXPECT_EQ(heard(), MOVE_TOLD);
    }
    auto& onset = eventNode<core::OnsetEventNode>("onset_event");
    send(onset, 0, [](auto& a) { a.addDouble(0.5); });
    EXPECT_EQ(heard(), MOVE_TOLD);
    // A request for the base class EventNode would accept a derived node as well, so the two casts
    // below are what shows that a simple marker gets neither special class.
    auto& simple = eventNode<core::EventNode>("simple_marker_event");
    EXPECT_EQ(dynamic_cast<core::CueMarkerNode*>(&simple), nullptr);
    EXPECT_EQ(dynamic_cast<core::OnsetEventNode*>(&simple), nullptr);
}

/// count whole fade records, record r filled with the byte r + 1, and extra bytes after them.
std::vector<std::uint8_t> fadeBytes(std::size_t count, std::size_t extra)
{
    // Bytes beyond the whole records keep 0xEE, a value the small record numbers used here do not
    // reach. With 40-byte records, fadeBytes(2, 5) is 85 bytes: 40 ones, 40 twos and 5 of 0xEE.
    std::vector<std::uint8_t> bytes(count * core::ClipFadeRecords::SIZE + extra, 0xEE);
    for (std::size_t record = 0; record < count; ++record) {
        std::memset(bytes.data() + record * core::ClipFadeRecords::SIZE, static_cast<int>(record + 1),
                    core::ClipFadeRecords::SIZE);
    }
    return bytes;
}

TEST_F(EventNodeMessagesTest, ANoteClipsNodeTakesItsWholeFadeRecordsAndMessageEightSwapsThemWithoutAHeapCall)
{
    const auto withFades = [](const std::vector<std::uint8_t>& bytes) {
        // Captures the bytes by value, so the returned function does not depend on the temporary
        // vector passed in.
        return [bytes](ModelObject& clip) { dynamic_cast<core::NoteClipEvent&>(clip).setEngineClipFadeEvents(bytes); };
    };
    auto& audio = eventNode<core::AudioNoteClipEventNode>("audio_note_clip_event", withFades(fadeBytes(2, 5)));
    // 39 bytes is one short of a record, so the node must end up with no records and a null
    // pointer, not a partial record.
    auto& notes = eventNode<core::InstrumentNoteClipEventNode>("instrument_note_clip_event", withFades(fadeBytes(0, 39)));
    // Fatal on failure because the next line reads the first byte of the second record, which has
    // to exist.
    ASSERT_EQ(audio.getFadeRecords().count, 2);
    EXPECT_EQ(static_cast<const std::uint8_t*>(audio.getFadeRecords().records)[core::ClipFadeRecords::SIZE], 2);
    EXPECT_EQ(notes.getFadeRecords().count, 0);
    EXPECT_EQ(notes.getFadeRecords().records, nullptr);

    // The record the document side makes: a block from malloc of whole records, and their count.
    const std::vector<std::uint8_t> next = fadeBytes(2, 20);
    void* block = std::malloc(2 * core::ClipFadeRecords::SIZE);
    // Leaves out the 20 extra bytes. The two records equal those the node already has, so the swap
    // is checked below by address and not by content.
    std::memcpy(block, next.data(), 2 * core::ClipFadeRecords::SIZE);
    const void* before = audio.getFadeRecords().records;
    {
        // The scope ends the arguments, and with them the block they then own, before the next
        // message is sent.
        engine::Arguments arguments;
        // The arguments own the block from here until the node takes it. The order is part of the
        // message: the block first, then the count.
        arguments.addOwnedBlock(block);
        arguments.addInt32(2);
        {
            // Counts in a scope of its own, so that filling the arguments and the checks after it
            // stay out of the count.
            const engine::tests::AllocationCounter counter;
            audio.handleMessage(core::NoteClipEventNode::FADE_RECORDS_MESSAGE, &arguments);
            EXPECT_EQ(counter.getCount(), 0u);
        }
        // The same address shows that the node took the block over and did not copy it.
        EXPECT_EQ(audio.getFadeRecords().records, block);
        EXPECT_EQ(audio.getFadeRecords().count, 2);
        EXPECT_EQ(arguments.getOwnedBlock(0), before) << "the old block leaves with the record, freed with it";
    }
    EXPECT_EQ(heard(), NONE_TOLD);

    // Emptied: a null block, whatever count it carries.
    engine::Arguments empty;
    empty.addOwnedBlock(nullptr);
    // The count of 7 contradicts the null block; the node must report 0, or a reader would go
    // through records that are not there.
    empty.addInt32(7);
    audio.handleMessage(core::NoteClipEventNode::FADE_RECORDS_MESSAGE, &empty);
    EXPECT_EQ(audio.getFadeRecords().records, nullptr);
    EXPECT_EQ(audio.getFadeRecords().count, 0);
}

// Needs no model or timeline, since cloneEventVector works on bytes alone. The count is the length
// divided by 40, rounded down: 39 bytes give 0 records, and 85 give 2 with 5 bytes dropped.
TEST(CloneEventVectorTest, OnlyWholeRecordsAreCopied)
{
    const struct {
        std::size_t bytes;
        std::int32_t records;
    } rows[] = {{0, 0}, {39, 0}, {40, 1}, {85, 2}, {400, 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        std::vector<std::uint8_t> bytes(row.bytes);
        for (std::size_t index = 0; index < bytes.size(); ++index) {
            // Numbers the bytes by position, wrapping at 256, so a record copied from the wrong
            // offset differs from the source.
            bytes[index] = static_cast<std::uint8_t>(index);
        }
        const core::ClipFadeRecords fades = core::cloneEventVector(bytes);
        EXPECT_EQ(fades.count, row.records);
        // The pointer is null exactly when there are no records, so either of the two tells a
        // caller that the list is empty.
        EXPECT_EQ(fades.records == nullptr, row.records == 0);
        if (fades.records != nullptr) {
            EXPECT_EQ(std::memcmp(fades.records, bytes.data(), row.records * core::ClipFadeRecords::SIZE), 0);
        }
        // The copy belongs to the caller and comes from malloc, so it goes back with free, which
        // accepts the null of the empty rows. The cast is needed because the records are exposed
        // as const.
        std::free(const_cast<void*>(fades.records));
    }
}

} // namespace
} // namespace kst::sequencer_test
