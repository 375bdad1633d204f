#include "engine/notes/NoteNodes.h"

#include "base/core/FixedBlockPool.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/notes/NoteBufferList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

namespace kst::core {
namespace {

using engine::MidiProvider;
using engine::NoteEvent;

/// Output slots of this file; the provider's slots are process-wide.
constexpr std::int32_t OPEN_SLOT = 40;
constexpr std::int32_t CLOSED_SLOT = 41;

/// 1,000 frames per second: a frame is a millisecond.
constexpr double RATE = 1000.0;
constexpr std::int64_t CALLBACK_TIME = 7'000'000'000;
constexpr std::uint32_t CALLBACK_FRAMES = 128;
constexpr std::uint32_t BLOCK_OFFSET = 64;

struct Sent {
    std::int32_t message;
    std::int64_t time;

    bool operator==(const Sent& other) const { return std::tie(message, time) == std::tie(other.message, other.time); }
};

std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    return out << std::hex << "{0x" << sent.message << std::dec << ", " << sent.time << "}";
}

/// An output that is always open and keeps what the sender hands it.
class RecordingOutput final : public engine::MidiSystem::MidiOutput {
public:
    RecordingOutput() : MidiOutput(engine::MidiSystem::getDummyMidiApi(), "Recording", nullptr) {}

    bool isOpen() const override { return true; }
    bool supportsTimestamps() const override { return true; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<engine::MidiSystem::ConnectedMidiPortInfo>&) override {}
    void close() override {}
    void closeAfterError() override {}
    void sendShortMessage(std::int32_t message, std::int64_t time) override { mSent.push_back({message, time}); }
    void sendSysex(std::uint8_t*, std::int32_t, std::int64_t) override {}

    /// What the sender handed over since the last call.
    std::vector<Sent> take()
    {
        MidiProvider::performSenderCommands();
        return std::exchange(mSent, {});
    }

private:
    std::vector<Sent> mSent;
};

class DirectMidiNoteDestinationNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        base::core::createFixedBlockPools();
        sOpen = install(OPEN_SLOT);
        sClosed = install(CLOSED_SLOT);
        MidiProvider::openOutputSlot(OPEN_SLOT, "Recording");
        sOpen->take();
    }

    static RecordingOutput* install(std::int32_t slot)
    {
        auto output = std::make_unique<RecordingOutput>();
        RecordingOutput* recording = output.get();
        if (!MidiProvider::installOutput(slot, std::move(output))) {
            return static_cast<RecordingOutput*>(MidiProvider::getOutput(slot));
        }
        return recording;
    }

    static engine::Context blockContext()
    {
        engine::Context context;
        context.sampleRate = RATE;
        context.blockFrames = 64;
        context.callbackFrames = CALLBACK_FRAMES;
        context.blockOffset = BLOCK_OFFSET;
        context.blockTimeNs = CALLBACK_TIME;
        return context;
    }

    /// The host time of a frame of the block: one callback later.
    static std::int64_t timeOf(std::int64_t frame)
    {
        return CALLBACK_TIME + (frame + CALLBACK_FRAMES + BLOCK_OFFSET) * 1'000'000;
    }

    static NoteEvent note(std::int32_t frame, std::int32_t type, std::int32_t channel, std::int32_t key, float velocity)
    {
        return NoteEvent(frame * 256, type, channel, key, velocity);
    }

    static NoteEvent wrapped(std::int32_t frame, std::int32_t channel, std::int32_t message)
    {
        return NoteEvent(frame * 256, NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, 0, message);
    }

    static inline RecordingOutput* sOpen = nullptr;
    static inline RecordingOutput* sClosed = nullptr;
    NoteEventBuffer mNotes{16};
    engine::Context mContext = blockContext();
};

TEST_F(DirectMidiNoteDestinationNodeTest, SendsOnlyToAnOutputSlotTheFrontEndHoldsOpen)
{
    mNotes.add(note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f));
    struct Case {
        std::int32_t deviceIndex;
        bool sends;
    };
    constexpr std::int32_t NO_DEVICE = DirectMidiNoteDestinationNode::NO_DEVICE;
    for (const Case& c : {Case{OPEN_SLOT, true}, Case{CLOSED_SLOT, false}, Case{NO_DEVICE, false},
                          Case{MidiProvider::MAX_MIDI_DEVICES, false}}) {
        SCOPED_TRACE(c.deviceIndex);
        DirectMidiNoteDestinationNode node(nullptr, c.deviceIndex);
        node.addSource(mNotes, DirectMidiNoteDestinationNode::EVENT_CHANNEL);
        node.sendNotes(&mContext);
        EXPECT_EQ(sOpen->take().size(), c.sends ? 1u : 0u);
        EXPECT_TRUE(sClosed->take().empty());
    }
}

TEST_F(DirectMidiNoteDestinationNodeTest, NotesBecomeStampedMessagesOnTheirOwnOrTheSourcesChannel)
{
    mNotes.add(note(0, NoteEvent::NOTE_ON, 2, 60, 1.0f));
    // Sent before the note on of its frame that precedes it in the buffer.
    mNotes.add(wrapped(0, 2, 0x0107B5));
    mNotes.add(note(10, NoteEvent::NOTE_ON, 2, 60, 0.5f));
    mNotes.add(note(20, NoteEvent::NOTE_OFF, 2, 60, 0.0f));
    mNotes.add(wrapped(20, 2, 0x00F8));
    mNotes.add(note(30, NoteEvent::PRESSURE_EXPRESSION, 2, 60, 1.0f));
    for (const std::int32_t forced : {DirectMidiNoteDestinationNode::EVENT_CHANNEL, 9}) {
        SCOPED_TRACE(forced);
        const std::int32_t c = forced == DirectMidiNoteDestinationNode::EVENT_CHANNEL ? 2 : 9;
        DirectMidiNoteDestinationNode node(nullptr, OPEN_SLOT);
        node.addSource(mNotes, forced);
        node.sendNotes(&mContext);
        const std::vector<Sent> expected = {
            {0x0107B0 | c, timeOf(0)},
            {0x7F3C90 | c, timeOf(0)},
            // The sounding key ends before it sounds again; 0.5 is velocity byte 64.
            {0x003C80 | c, timeOf(10)},
            {0x403C90 | c, timeOf(10)},
            // System messages keep their status; velocity 0 is byte 1.
            {0x0000F8, timeOf(20)},
            {0x013C80 | c, timeOf(20)},
        };
        EXPECT_EQ(sOpen->take(), expected);
    }
}

TEST_F(DirectMidiNoteDestinationNodeTest, ASourceOnAnotherChannelSendsOnlyThatChannelsEvents)
{
    mNotes.add(note(0, NoteEvent::NOTE_ON, 3, 60, 1.0f));
    mNotes.add(note(0, NoteEvent::NOTE_ON, 1, 61, 1.0f));
    NoteEventBuffer other(4);
    other.add(note(5, NoteEvent::NOTE_ON, 0, 62, 1.0f));
    DirectMidiNoteDestinationNode node(nullptr, OPEN_SLOT);
    node.addSource(mNotes, DirectMidiNoteDestinationNode::EVENT_CHANNEL);
    node.addSource(other, 15);
    node.sendNotes(&mContext);
    // Channel by channel within a source, sources in order.
    const std::vector<Sent> expected = {{0x7F3D91, timeOf(0)}, {0x7F3C93, timeOf(0)}, {0x7F3E9F, timeOf(5)}};
    EXPECT_EQ(sOpen->take(), expected);

    // The key stays held into the next block.
    node.sendNotes(&mContext);
    EXPECT_EQ(sOpen->take().size(), 6u);
}

TEST_F(DirectMidiNoteDestinationNodeTest, ASteadyStateBlockOfEveryNoteNodeMakesNoHeapCall)
{
    auto expressive = std::make_unique<engine::NoteEventRing>();
    auto direct = std::make_unique<engine::NoteEventRing>();
    constexpr std::int32_t INPUT = 23;
    engine::NoteInputMergeSet::set(INPUT, true);
    OnscreenKeyboardSourceNode onscreen(nullptr);
    ComputerKeyboardSourceNode computer(nullptr);
    ControlScriptNoteSourceNode script(nullptr, INPUT);
    OmniNoteSourceNode omni(nullptr);
    DirectMidiNoteDestinationNode destination(nullptr, OPEN_SLOT);
    destination.addSource(omni.getOutput(), DirectMidiNoteDestinationNode::EVENT_CHANNEL);
    auto list = std::make_unique<NoteBufferList>();
    const auto block = [&] {
        for (std::int32_t key = 0; key < 20; ++key) {
            expressive->write(NoteEvent(0, NoteEvent::NOTE_ON, 0, key, 1.0f));
            expressive->write(NoteEvent(0, NoteEvent::PRESSURE_EXPRESSION, 0, key, 0.5f));
            direct->write(NoteEvent(0, NoteEvent::NOTE_ON, 0, key + 40, 1.0f));
            engine::NoteInputRing::slot(INPUT).write({CALLBACK_TIME, 0x7F0090 | (key + 80) << 8});
        }
        onscreen.readExpressiveRing(*expressive, &mContext);
        computer.readDirectRing(*direct, &mContext);
        list->clear();
        list->add(computer.getOutput());
        list->add(onscreen.getOutput());
        script.processf(&mContext);
        if (script.isMerged()) {
            list->add(script.getOutput());
        }
        omni.merge(list->data(), list->size());
        destination.sendNotes(&mContext);
        omni.runNoteProcessor(&mContext);
        computer.clearNotes();
    };
    block();
    // Note ons of 20 keys from each of the three sources; their pressures are not sent.
    ASSERT_EQ(sOpen->take().size(), 60u);
    {
        const engine::tests::AllocationCounter heap;
        block();
        EXPECT_EQ(heap.getCount(), 0u);
    }
    // Each key sounds again: its note off, then its note on.
    EXPECT_EQ(sOpen->take().size(), 120u);
    engine::NoteInputMergeSet::set(INPUT, false);
}

} // namespace
} // namespace kst::core
