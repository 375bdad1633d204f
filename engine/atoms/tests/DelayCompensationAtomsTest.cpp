// The delay-compensation atoms: audio through with no delay and delayed by whole frames after silence; boolean
// and note records moved by the delay onto whole frames; one record of lines or rings reaching every voice's
// processor, each taking its own; the records' message on every edit, the refusal of a delay beyond the cores'
// longest with the stored value kept, a negative delay acting as 0; the integer kind storing only.
#include "engine/atoms/DelayCompensationAtoms.h"
#include "engine/atoms/DelayCompensationProcessors.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/PortsRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace kst::common_atoms::delay_compensation_test {
namespace {

constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;
constexpr std::int32_t NOTES = 12;
constexpr std::int32_t BOOLS = 26;
// Frames per block. A stereo block therefore holds 512 samples, which the audio test uses as BLOCK
// * 2.
constexpr std::uint32_t BLOCK = 256;

/// A record of entries for voices processors of channels channels.
template <class P>
std::unique_ptr<VoiceDelayMessages> delayRecord(std::int32_t frames, std::uint32_t voices, std::uint32_t channels)
{
    // The record carries the delay itself and one entry per voice made by the processor class P,
    // so the entries fit the kind of processor that will take them. Event processors are given 0
    // channels here.
    auto record = std::make_unique<VoiceDelayMessages>(frames);
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        record->add(P::makeVoiceEntry(frames, channels));
    }
    return record;
}

const engine::AudioBuffer* resolved(engine::Outport* outport)
{
    // Asks the outport which buffer its readers would use. This may be the source's own buffer,
    // which is how the tests tell forwarding from delaying.
    return static_cast<const engine::AudioBuffer*>(outport->findBuffer());
}

/// The records readers of the proxy outport find.
template <typename Record>
std::vector<Record> forwarded(engine::Outport* outport)
{
    const auto* buffer = static_cast<const engine::EventBuffer<Record>*>(outport->findBuffer());
    std::vector<Record> records;
    // A missing buffer and an empty one both give an empty vector, so callers can test for no
    // records without a null check.
    for (std::uint32_t k = 0; buffer != nullptr && k < buffer->getCount(); ++k) {
        records.push_back((*buffer)[k]);
    }
    return records;
}

// Feeds three blocks of rising samples through a 100-frame delay and compares the joined output
// with the joined input, so errors at block borders show up as well.
TEST(DelayCompensationProcessorTest, NoDelayForwardsTheSourceAndADelayStartsFromSilenceThenExact)
{
    test::PortsRig<DelayCompensationProcessor> rig({STEREO}, {STEREO});
    // A new processor has no delay, and its outport then resolves to the very buffer of the input.
    EXPECT_EQ(resolved(rig.processor->getOutport(0)), &rig.audio(0)) << "no copy, no latency";

    const auto record = delayRecord<DelayCompensationProcessor>(100, 1, 2);
    // The processor takes its entry during this call, before any block runs, so the whole delayed
    // output starts from silence.
    rig.processor->handleMessage(0, record.get());
    EXPECT_EQ(rig.processor->getDelay(), 100);
    std::vector<float> in;
    std::vector<float> out;
    for (std::uint32_t block = 0; block < 3; ++block) {
        float* samples = rig.audio(0).getSamples();
        for (std::uint32_t k = 0; k < BLOCK * 2; ++k) {
            // Values start at 1 and never repeat, so a real sample cannot be mistaken for silence
            // or for a neighbour. The largest is 1536, which a float holds exactly, so the
            // comparison below can be exact.
            samples[k] = 1.0f + static_cast<float>(block * BLOCK * 2 + k);
            in.push_back(samples[k]);
        }
        rig.audio(0).setStride(2);
        rig.run();
        const engine::AudioBuffer* output = resolved(rig.processor->getOutport(0));
        // With a delay set the outport must show a buffer of its own, as the input buffer holds
        // the undelayed samples.
        ASSERT_NE(output, &rig.audio(0));
        // Copied after every block, because the comparison runs over all three blocks at once.
        out.insert(out.end(), output->getSamples(), output->getSamples() + BLOCK * 2);
    }
    for (std::uint32_t k = 0; k < out.size(); ++k) {
        // 100 frames of two channels are 200 samples. Sample 199 is still 0, sample 200 is in[0] =
        // 1, and sample 512, the first of the second block, is in[312] = 313.
        ASSERT_EQ(out[k], k < 200 ? 0.0f : in[k - 200]) << "sample " << k;
    }
    EXPECT_EQ(rig.allocations, 0u);
    // A plain message would have the core allocate here: it is ignored.
    engine::Arguments plain;
    plain.addInt32(5);
    rig.processor->handleMessage(0, &plain);
    EXPECT_EQ(rig.processor->getDelay(), 100);
}

// Times here count 256 units per frame. Each half sends one record and checks the block and the
// time at which it comes out.
TEST(DelayCompensationProcessorTest, EventDelaysMoveRecordsOntoWholeFramesIntoLaterBlocks)
{
    {
        test::PortsRig<BoolDelayCompensationAtomProcessor> rig({BOOLS}, {BOOLS});
        const auto record = delayRecord<BoolDelayCompensationAtomProcessor>(64, 1, 0);
        rig.processor->handleMessage(0, record.get());
        // Frame 100 of a 128-frame block. The delay of 64 moves it to frame 164, which lies in the
        // next block.
        rig.events<engine::BoolEvent>(0).add({100 * 256, 1});
        rig.run(128);
        EXPECT_TRUE(forwarded<engine::BoolEvent>(rig.processor->getOutport(0)).empty());
        // The input must be emptied, or the second block would feed the same record in again.
        rig.events<engine::BoolEvent>(0).clear();
        rig.run(128);
        const std::vector<engine::BoolEvent> out = forwarded<engine::BoolEvent>(rig.processor->getOutport(0));
        ASSERT_EQ(out.size(), 1u);
        // Frame 164 less the first block's 128 is frame 36, and 36 * 256 = 9216.
        EXPECT_EQ(out[0].time, 9216);
        EXPECT_EQ(out[0].value, 1);
        EXPECT_EQ(rig.allocations, 0u);
    }
    {
        test::PortsRig<NoteDelayCompensationAtomProcessor> rig({NOTES}, {NOTES});
        const auto record = delayRecord<NoteDelayCompensationAtomProcessor>(5, 1, 0);
        rig.processor->handleMessage(0, record.get());
        // 2600 lies inside frame 10, which starts at 2560, so this record shows what happens to a
        // time between two frames.
        rig.events<engine::NoteEvent>(0).add(engine::NoteEvent(2600, engine::NoteEvent::NOTE_ON, 0, 60, 0.5f));
        rig.run();
        const std::vector<engine::NoteEvent> out = forwarded<engine::NoteEvent>(rig.processor->getOutport(0));
        ASSERT_EQ(out.size(), 1u);
        // The part of a frame is dropped: frame 10 plus 5 is frame 15, and 15 * 256 = 3840. Adding
        // the delay to the raw time would have given 3880.
        EXPECT_EQ(out[0].time, 3840);
        EXPECT_EQ(out[0].key, 60);
        EXPECT_EQ(rig.allocations, 0u);
    }
}

// Sends one shared record to eight processors in turn, as a message to a node with eight voices
// does, and then to one more.
TEST(DelayCompensationProcessorTest, OneRecordReachesEveryVoiceEachWithItsOwnRing)
{
    const engine::tests::TestEngine engine(BLOCK, 48000.0);
    std::vector<std::unique_ptr<BoolDelayCompensationAtomProcessor>> voices;
    for (std::int32_t voice = 0; voice < 8; ++voice) {
        voices.emplace_back(static_cast<BoolDelayCompensationAtomProcessor*>(
            engine::ProcessorCreatorSingleton<BoolDelayCompensationAtomProcessor>::instance().create(
                {0, {BOOLS}, {BOOLS}}, {8, voice})));
    }
    // Exactly eight entries for eight voices, so the record is empty after the loop.
    const auto record = delayRecord<BoolDelayCompensationAtomProcessor>(300, 8, 0);
    for (auto& voice : voices) {
        // Each call removes one entry from the record and leaves the rest for the voices that
        // follow.
        voice->handleMessage(0, record.get());
        EXPECT_EQ(voice->getDelay(), 300);
        EXPECT_TRUE(voice->hasRing());
    }
    EXPECT_EQ(record->takeNext(), nullptr) << "every entry taken";
    // A ninth voice finds none left and keeps its delay.
    auto late = std::unique_ptr<BoolDelayCompensationAtomProcessor>(
        static_cast<BoolDelayCompensationAtomProcessor*>(
            engine::ProcessorCreatorSingleton<BoolDelayCompensationAtomProcessor>::instance().create(
                {0, {BOOLS}, {BOOLS}})));
    late->handleMessage(0, record.get());
    // Without an entry the processor ignores the record's delay as well, so it stays at its
    // initial 0 instead of taking 300.
    EXPECT_EQ(late->getDelay(), 0);
}

// ---- records -----------------------------------------------------------------------------------------------

TEST(DelayCompensationAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    test::expectCreatorsNameTheirTypes({
        {"delay_compensation_atom", "N3kst12common_atoms26DelayCompensationProcessorE"},
        {"bool_delay_compensation_atom", "N3kst12common_atoms34BoolDelayCompensationAtomProcessorE"},
        {"note_delay_compensation_atom", "N3kst12common_atoms34NoteDelayCompensationAtomProcessorE"},
        {"int_delay_compensation_atom", "N3kst12common_atoms33IntDelayCompensationAtomProcessorE"},
    });
}

// Records the messages an atom sends on its edits, then plays them to a real processor to check
// both what is sent and how it is understood.
TEST(DelayCompensationAtomRecordsTest, EditsAlwaysSendTheDelayAndRefuseOnesBeyondTheLongest)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(BLOCK, 48000.0);

    auto atom = test::newObject<DelayCompensationAtom>("kestrel_common_atoms.delay_compensation_atom");
    // The node has to exist before the edits, since they are sent as messages to it.
    auto* node = atom->createNode<core::EngineObjectNode>();
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    // The cast to a reference throws if the atom created another kind of processor, which fails
    // the test.
    auto& processor = dynamic_cast<DelayCompensationProcessor&>(*processors->front());

    atom->setCompensationDelay(480);
    // Storing the same value again must still send a message; the list at the end expects 480
    // twice.
    atom->setCompensationDelay(480);
    // The refusal comes before the value is stored and before anything is sent, so the atom keeps
    // 480 and no fourth message appears below.
    EXPECT_THROW(atom->setCompensationDelay(std::numeric_limits<std::int32_t>::max()), base::core::RuntimeException);
    EXPECT_EQ(atom->getCompensationDelay(), 480);
    // A negative delay is stored and sent unchanged; it becomes 0 only in the processor.
    atom->setCompensationDelay(-5);
    EXPECT_EQ(atom->getCompensationDelay(), -5);

    std::vector<std::int32_t> sent;
    for (const auto& record : manager.records) {
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && record.node == node) {
            EXPECT_EQ(record.messageId, 0u);
            // Null for plain arguments, so this also checks that the edit sent a record with
            // entries.
            auto* voices = dynamic_cast<VoiceDelayMessages*>(record.arguments.get());
            ASSERT_NE(voices, nullptr);
            // One entry, matching the single processor the atom creates here.
            EXPECT_EQ(voices->size(), 1u);
            sent.push_back(voices->getInt32(0));
            processor.handleMessage(record.messageId, voices);
            // 480 stays 480, while -5 acts as 0.
            EXPECT_EQ(processor.getDelay(), std::max(sent.back(), 0));
        }
    }
    EXPECT_EQ(sent, (std::vector<std::int32_t>{480, 480, -5}));
}

TEST(DelayCompensationAtomRecordsTest, ProcessorsStartWithTheStoredDelayAndTheIntegerKindOnlyStores)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(BLOCK, 48000.0);

    auto notes = test::newObject<NoteDelayCompensationAtom>("kestrel_common_atoms.note_delay_compensation_atom");
    // Set before any processor exists, so the value can reach the processor only through its
    // creation.
    notes->setCompensationDelay(64);
    const std::unique_ptr<core::ProcessorDescription> description(notes->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(notes->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    EXPECT_EQ(dynamic_cast<NoteDelayCompensationAtomProcessor&>(*processors->front()).getDelay(), 64);

    auto ints = test::newObject<IntDelayCompensationAtom>("kestrel_common_atoms.int_delay_compensation_atom");
    // With a node in place a message would have somewhere to go, so finding none shows that the
    // edit only stores.
    auto* node = ints->createNode<core::EngineObjectNode>();
    ints->setCompensationDelay(32);
    EXPECT_EQ(ints->getCompensationDelay(), 32);
    for (const auto& record : manager.records) {
        EXPECT_FALSE(record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && record.node == node);
    }
}

} // namespace
} // namespace kst::common_atoms::delay_compensation_test
