// Random edits of a direct MIDI destination's and an engine device destination's "sources", and random MIDI
// channels of those sources, from the document thread while an audio thread applies the batches, sends the
// direct destination's notes and merges the device destination's, and the MIDI provider's sender thread hands
// the messages to the output: after every batch each destination's node lists its model's sources and exactly
// the device destination's sources are attached to it; the output never sounds a key twice without a note off
// between, nothing is dropped, and only the channels set are marked.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"
#include "engine/process/tests/SourceListEdits.h"

#include "engine/model/core/DestinationIoBus.h"
#include "engine/model/core/DirectMidiNoteDestination.h"
#include "engine/model/core/SelectableNoteSource.h"
#include "engine/notes/NoteNodes.h"
#include "engine/notes/tests/RecordingMidiOutput.h"

#include "base/core/FixedBlockPool.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/midi/MidiProvider.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kst::process_test {
namespace {

constexpr std::size_t SOURCES = 8;
/// The output slot of this file; the provider's slots are process-wide.
constexpr std::int32_t SLOT = 481;

/// Each source plays one key of its own on the channel of its index, on at frame 1 and again at frame 3.
struct FedNotes {
    explicit FedNotes(std::int32_t index)
    {
        for (const std::int32_t frame : {1, 3}) {
            outport.getEvents<engine::NoteEvent>()->add(
                engine::NoteEvent(frame * 256, engine::NoteEvent::NOTE_ON, index, 60 + index, 1.0f));
        }
    }

    engine::EventOutport outport{std::make_unique<core::NoteEventBuffer>(4)};
};

/// The MIDI provider's sender: performs the queued commands over and over until stopped, at the latest when it
/// goes.
class SenderThread {
public:
    SenderThread()
        : mThread([this] {
              while (mRunning.load(std::memory_order_acquire)) {   // pairs with the release in stop()
                  engine::MidiProvider::performSenderCommands();
                  mPasses.fetch_add(1, std::memory_order_release);   // pairs with the acquire in awaitPasses
                  std::this_thread::yield();
              }
          })
    {
    }
    ~SenderThread() { stop(); }
    SenderThread(const SenderThread&) = delete;
    SenderThread& operator=(const SenderThread&) = delete;

    /// Returns once count passes began after the call, or the thread stopped.
    void awaitPasses(std::uint64_t count) const
    {
        const std::uint64_t target = mPasses.load(std::memory_order_acquire) + count;
        while (mPasses.load(std::memory_order_acquire) < target && mRunning.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }

    void stop()
    {
        mRunning.store(false, std::memory_order_release);
        if (mThread.joinable()) {
            mThread.join();
        }
    }

private:
    std::atomic<bool> mRunning{true};
    std::atomic<std::uint64_t> mPasses{0};
    std::thread mThread;
};

TEST(NoteRoutingConcurrencyTest, SourceAndChannelEditsWhileNotesAreSentKeepListsAttachmentsAndOutputSound)
{
    base::core::createFixedBlockPools();
    core::tests::RecordingMidiOutput& output = core::tests::RecordingMidiOutput::installIn(SLOT);
    ProjectModel project;
    std::vector<SmartPtr<ModelObject>> sources;
    std::vector<std::unique_ptr<FedNotes>> fed;
    for (std::size_t i = 0; i < SOURCES; ++i) {
        sources.push_back(project.make("track_note_source"));
        fed.push_back(std::make_unique<FedNotes>(static_cast<std::int32_t>(i)));
    }
    const SmartPtr<ModelObject> direct = project.make("direct_midi_note_destination");
    core::DirectMidiNoteDestinationClass::MidiDeviceIndexAttributeDefinition::in(*direct->getClassDefinition())
        .setValueSilently(*direct, SLOT);
    project.document().insertIntoDirectMidiNoteDestinations(direct.get(), 0);
    const SmartPtr<ModelObject> device = project.make("engine_device_midi_note_destination");
    core::KestrelDocumentNode& root = project.build();
    core::EngineDeviceMidiNoteDestinationNode* deviceNode = nullptr;
    project.action([&] {
        for (std::size_t i = 0; i < SOURCES; ++i) {
            auto& source = dynamic_cast<core::SelectableNoteSource&>(*sources[i]);
            source.createNode<core::SelectableNoteSourceNode>()->setNoteOutport(&fed[i]->outport);
        }
        deviceNode = dynamic_cast<core::EngineObject&>(*device).createNode<core::EngineDeviceMidiNoteDestinationNode>();
    });
    project.chunk();
    auto* directNode = dynamic_cast<core::DirectMidiNoteDestinationNode*>(
        dynamic_cast<core::EngineObject&>(*direct).getNode());
    ASSERT_NE(directNode, nullptr);
    ASSERT_TRUE(directNode->isOpened());
    output.take();
    std::array<core::DestinationIoBus*, 2> destinations{&dynamic_cast<core::DestinationIoBus&>(*direct),
                                                         &dynamic_cast<core::DestinationIoBus&>(*device)};

    std::mt19937 random(119);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    std::uint64_t marked = 0;   // the audio thread's until it is joined
    const std::int64_t droppedBefore = engine::MidiProvider::getDroppedSenderCommandCount();
    SenderThread sender;
    {
        engine::Context context;
        context.sampleRate = ProjectModel::SAMPLE_RATE;
        context.blockFrames = 64;
        context.callbackFrames = 64;
        const PrepareBlockThread audio(root, [&] {
            directNode->sendNotes(&context);
            deviceNode->processf(&context);
            marked |= deviceNode->takeChangedChannels();
            context.blockTimeNs += 1'000'000;
            // A pass that began after the block's commands were queued has sent them: the queue never fills.
            sender.awaitPasses(2);
        });
        // The channels the model takes (0..15; it refuses others before the node sees them).
        constexpr std::array<std::int32_t, 3> CHANNELS = {2, 5, 15};
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                for (int edit = std::uniform_int_distribution<int>(1, 4)(random); edit > 0; --edit) {
                    core::DestinationIoBus& destination = *destinations[pick(destinations.size())];
                    // Three in ten edits a channel, the rest the list as a front end does.
                    if (std::uniform_int_distribution<int>(0, 9)(random) < 3) {
                        dynamic_cast<core::SelectableNoteSource&>(*sources[pick(SOURCES)])
                            .setMidiChannel(CHANNELS[pick(CHANNELS.size())]);
                    } else {
                        editSourcesAtRandom(destination, sources, random, 30, 400);
                    }
                }
            });
            audio.waitForAppliedBatches();
            for (core::DestinationIoBus* destination : destinations) {
                ASSERT_TRUE(nodeFollowsModel(*destination)) << "after batch " << batch;
            }
            for (const SmartPtr<ModelObject>& source : sources) {
                const auto* node =
                    static_cast<const core::SelectableNoteSourceNode*>(dynamic_cast<core::EngineObject&>(*source).getNode());
                const bool listed = destinations[1]->indexOfSources(source.get()) < destinations[1]->getSourcesCount();
                ASSERT_EQ(node->getAttachedDestination(), listed ? deviceNode : nullptr) << "after batch " << batch;
            }
            project.tick();
        }
    }
    sender.stop();
    EXPECT_EQ(engine::MidiProvider::getDroppedSenderCommandCount(), droppedBefore);
    // The sources start on channel 0 and the edits give 2, 5 and 15: no other channel is marked.
    EXPECT_NE(marked, 0u);
    EXPECT_EQ(marked & ~std::uint64_t{1u << 0 | 1u << 2 | 1u << 5 | 1u << 15}, 0u);

    std::bitset<16 * 128> sounding;
    std::size_t noteOns = 0;
    for (const core::tests::SentMidi& sent : output.take()) {
        const std::uint32_t status = sent.message & 0xF0;
        const std::size_t note = (sent.message & 0xF) * 128 + (sent.message >> 8 & 0x7F);
        if (status == 0x90) {
            ASSERT_FALSE(sounding[note]) << "a key sounded twice without a note off";
            sounding[note] = true;
            ++noteOns;
        } else if (status == 0x80) {
            sounding[note] = false;
        }
    }
    EXPECT_GT(noteOns, 0u);
    project.edit([&] {
        for (core::DestinationIoBus* destination : destinations) {
            destination->removeAllSources();
        }
    });
    project.edit([&] { sources.clear(); });
}

} // namespace
} // namespace kst::process_test
