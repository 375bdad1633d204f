// A buffer writer and reader pair made by their records, run block by block at 48 kHz in 32-frame blocks, the
// reader against a plain model of its reads written here: whole-frame block copies bit for bit, the 16-tap
// interpolated reads against the shared table's taps summed in double precision, for mono and stereo rings, per
// frame and with a constant time, and each channel's own time; silence until the writer has filled what the delay
// needs; the minimum delay; the interpolation modes and their message.
#include "engine/atoms/BufferAtomProcessors.h"
#include "engine/atoms/BufferAtoms.h"
#include "engine/atoms/tests/BufferPairRig.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/Port.h"
#include "engine/model/core/SignalPort.h"
#include "engine/node/ComponentNode.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::common_atoms {
namespace {

using test::BLOCK;
using test::PairRig;
using test::RATE;
using test::signal;
using test::WHOLE_FRAMES;
using test::WHOLE_TIME;

// The expected sample is found from the write position after the writer's block, because mWritten
// is read once block() returns. At block 23 it is 768, so the output starts at signal frame 768 −
// 750 = 18. The output therefore trails the input of the same block by 718 frames, not 750.
TEST(BufferReaderAtomTest, BlockCopiesDelayByWholeFramesBitForBitAfterSilenceUntilFilled)
{
    for (const bool stereo : {false, true}) {
        for (const std::int32_t mode : {BufferReaderAtomProcessor::NEAREST, BufferReaderAtomProcessor::LINEAR}) {
            SCOPED_TRACE(std::string(stereo ? "stereo" : "mono") + " mode " + std::to_string(mode));
            PairRig rig(stereo, mode);
            rig.setTime(WHOLE_TIME, 0.0f, false);
            // Guards against a run in which no block reaches the comparison. 60 blocks write 1,920
            // frames, well past the 750 of the delay.
            bool sounded = false;
            for (int block = 0; block < 60; ++block) {
                const float* out = rig.block();
                // A copy covers the frames from written − 750 up to written − 718. At 704 written
                // frames its end lies before the start and the output must be silent. At 736 it
                // straddles the start, covering −14 to 17, and is skipped; at 768 the comparison
                // begins.
                const std::uint64_t written = rig.mWritten;
                // Enough is filled once the frames the block copies were written since the start.
                if (WHOLE_FRAMES - BLOCK > written) {
                    // Silence is expected as a constant buffer, which holds one value per channel
                    // for the whole block, so the check reads the first sample instead of walking
                    // the frames.
                    ASSERT_TRUE(rig.output().isConstant()) << block;
                    ASSERT_EQ(out[0], 0.0f);
                    continue;
                }
                if (written < WHOLE_FRAMES) {
                    continue;   // the ring's silence before the first frame
                }
                sounded = true;
                for (std::uint32_t j = 0; j < BLOCK; ++j) {
                    for (std::uint32_t c = 0; c < rig.mChannels; ++c) {
                        ASSERT_EQ(out[j * rig.mChannels + c], signal(written - WHOLE_FRAMES + j, c))
                            << block << " " << j;
                    }
                }
            }
            EXPECT_TRUE(sounded);
        }
    }
}

TEST(BufferReaderAtomTest, OversamplingWritesAndReadsFourFramesPerBlockFrame)
{
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "octa" : "quad");
        PairRig rig(stereo, BufferReaderAtomProcessor::NEAREST, true, true);
        // Delays are fixed point with whole frames in the upper 32 bits. The minimum scales with
        // the block's signal frames and the 16 does not: 4 × 32 + 16 = 144 frames.
        EXPECT_EQ(rig.reader().getMinimumDelay(), std::int64_t{4 * BLOCK + 16} << 32);
        rig.setTime(WHOLE_TIME, 0.0f, false);
        // The time stays in seconds, so at four times the rate the same 1/64 s spans 3,000 ring
        // frames. Each block writes 128, so the comparison starts after 24 blocks, at 3,072
        // written, with signal frame 72.
        const std::uint32_t delay = 4 * WHOLE_FRAMES;
        bool sounded = false;
        for (int block = 0; block < 60; ++block) {
            const float* out = rig.block();
            // Below the delay the unsigned difference mWritten − delay would wrap around to a huge
            // frame number.
            if (rig.mWritten < delay) {
                continue;
            }
            sounded = true;
            for (std::uint32_t j = 0; j < 4 * BLOCK; ++j) {
                for (std::uint32_t c = 0; c < rig.mChannels; ++c) {
                    ASSERT_EQ(out[j * rig.mChannels + c], signal(rig.mWritten - delay + j, c)) << block << " " << j;
                }
            }
        }
        EXPECT_TRUE(sounded);
    }
}

TEST(BufferReaderAtomTest, InterpolatedReadsFollowTheModelPerFrameAndWithAConstantTime)
{
    // A fraction of a frame past 750.
    const float time = WHOLE_TIME + 0.37f / 48000.0f;
    for (const bool stereo : {false, true}) {
        for (const bool perFrame : {false, true}) {
            SCOPED_TRACE(std::string(stereo ? "stereo" : "mono") + (perFrame ? " per frame" : " constant"));
            PairRig rig(stereo, BufferReaderAtomProcessor::FIR);
            rig.setTime(time, 0.0f, perFrame);
            // The product is taken in single precision, where values near 750 are 2^-14 of a frame
            // apart, so the fraction is only close to 0.37. Multiplying by 2^32 puts the whole
            // frames in the upper half and the fraction in the lower half; the model takes its row
            // and weight from that lower half.
            const auto delay = static_cast<std::int64_t>(time * static_cast<float>(RATE) * 4294967296.0f);
            const std::uint32_t hi = static_cast<std::uint32_t>(delay >> 32);
            // The tap positions below rest on this: if rounding moved the time across a frame
            // boundary, the model would compare the wrong frames.
            ASSERT_EQ(hi, WHOLE_FRAMES);
            double worst = 0.0;
            for (int block = 0; block < 60; ++block) {
                const float* out = rig.block();
                const std::uint64_t written = rig.mWritten;
                // The bound grows with the channel count: 766 for mono, 1,516 for stereo. Both
                // exceed the 758 frames that the first tap reaches back, so its frame number
                // cannot wrap. Comparison starts at 768 and 1,536 written frames, which leaves
                // blocks to compare within the 60.
                if (written < hi * rig.mChannels + 16) {
                    continue;
                }
                // The taps of output frame j start 8 frames and the delay before the write position.
                for (std::uint32_t j = 0; j < BLOCK; ++j) {
                    for (std::uint32_t c = 0; c < rig.mChannels; ++c) {
                        // With 768 frames written and j = 0 the taps are frames 10 to 25. The
                        // wanted point, 768 − 750.37 = 17.63, falls between tap 7 at frame 17 and
                        // tap 8 at frame 18, the middle of the 16.
                        const std::uint64_t first = written - 8 - hi + j;
                        const double model = rig.interpolated(delay, first, c);
                        worst = std::max(worst, std::abs(out[j * rig.mChannels + c] - model));
                    }
                }
            }
            // The model sums in double precision and the output is float, so they are compared
            // within a tolerance. Keeping the largest error gives one failure for each layout and
            // time input instead of one for each sample.
            EXPECT_LT(worst, 1e-6);
        }
    }
}

TEST(BufferReaderAtomTest, EachChannelsOwnTimeReadsEightFramesShorterWithoutTheCentringOffset)
{
    // The last argument gives the time input two channels, which lets setTime write a different
    // time for left and right in each frame.
    PairRig rig(true, BufferReaderAtomProcessor::FIR, false);
    const float left = WHOLE_TIME;
    const float right = WHOLE_TIME * 2.0f;
    rig.setTime(left, right, true);
    double worst = 0.0;
    // The bound below is 3,016 frames, first passed after 95 blocks, so the 60 blocks of the other
    // tests would compare nothing here.
    for (int block = 0; block < 100; ++block) {
        const float* out = rig.block();
        const std::uint64_t written = rig.mWritten;
        if (written < 2 * 2 * WHOLE_FRAMES + 16) {
            continue;
        }
        for (std::uint32_t j = 0; j < BLOCK; ++j) {
            const std::uint32_t frames[2] = {WHOLE_FRAMES, 2 * WHOLE_FRAMES};
            for (std::uint32_t c = 0; c < 2; ++c) {
                // A whole delay has a zero fraction, which the model inverts to all ones: table
                // row 255 with weight 65,535, the far end of the table.
                const std::int64_t delay = std::int64_t{frames[c]} << 32;
                // The taps start at the delay itself, without the further 8 frames of the
                // scalar-time test. For the left channel at 3,040 written frames they begin at
                // 2,290 rather than 2,282.
                const std::uint64_t first = written - frames[c] + j;
                worst = std::max(worst, std::abs(out[2 * j + c] - rig.interpolated(delay, first, c)));
            }
        }
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(BufferReaderAtomTest, ATimeBelowTheMinimumIsRaisedToOneBlockAndSixteenFrames)
{
    PairRig rig(false, BufferReaderAtomProcessor::NEAREST);
    // 32 + 16 = 48 frames: a block copied from there ends 16 frames before the write position.
    EXPECT_EQ(rig.reader().getMinimumDelay(), std::int64_t{BLOCK + 16} << 32);
    rig.setTime(0.0f, 0.0f, false);
    for (int block = 0; block < 10; ++block) {
        const float* out = rig.block();
        // After one block only 32 frames exist and 32 − 48 would wrap. From the second block on,
        // the output starts at signal frame 64 − 48 = 16.
        if (rig.mWritten < BLOCK + 16) {
            continue;
        }
        for (std::uint32_t j = 0; j < BLOCK; ++j) {
            ASSERT_EQ(out[j], signal(rig.mWritten - (BLOCK + 16) + j, 0));
        }
    }
}

TEST(BufferReaderAtomTest, TheInterpolationModeChoosesThePathAndAModeOutsideTheRangeRunsNothing)
{
    PairRig rig(false, BufferReaderAtomProcessor::NEAREST);
    rig.setTime(WHOLE_TIME, 0.0f, false);
    // Fills the ring past the 750-frame delay (40 × 32 = 1,280), so the block after the mode
    // change is compared with signal and not with silence.
    for (int block = 0; block < 40; ++block) {
        rig.block();
    }
    // Linear reads as nearest does: whole frames.
    engine::Arguments linear;
    linear.addInt32(BufferReaderAtomProcessor::LINEAR);
    // The message has to choose the process function by itself, since no refreshProcessFunc
    // follows it. The same holds for the two messages below.
    rig.reader().handleMessage(BufferReaderAtomProcessor::INTERPOLATION_MODE_MESSAGE, &linear);
    EXPECT_FALSE(rig.reader().getProcessFunc().isNull());
    const float* out = rig.block();
    for (std::uint32_t j = 0; j < BLOCK; ++j) {
        ASSERT_EQ(out[j], signal(rig.mWritten - WHOLE_FRAMES + j, 0));
    }

    engine::Arguments outside;
    // The modes are the indices 0 to 2 of the table in PairRig::setMode, which makes 3 the first
    // value outside.
    outside.addInt32(3);
    rig.reader().handleMessage(BufferReaderAtomProcessor::INTERPOLATION_MODE_MESSAGE, &outside);
    EXPECT_TRUE(rig.reader().getProcessFunc().isNull());
    engine::Arguments fir;
    fir.addInt32(BufferReaderAtomProcessor::FIR);
    rig.reader().handleMessage(BufferReaderAtomProcessor::INTERPOLATION_MODE_MESSAGE, &fir);
    // A mode outside the range does not disable the reader for good; the next valid one brings its
    // function back.
    EXPECT_FALSE(rig.reader().getProcessFunc().isNull());
    EXPECT_EQ(rig.reader().getInterpolationMode(), BufferReaderAtomProcessor::FIR);

    // A reader without a writer runs nothing and stays silent.
    auto alone = test::newObject<BufferReaderAtom>("kestrel_common_atoms.buffer_reader_atom");
    const std::unique_ptr<core::ProcessorList> processors(rig.make(*alone));
    auto& reader = dynamic_cast<BufferReaderAtomProcessor&>(*processors->front());
    reader.refreshProcessFunc();
    EXPECT_EQ(reader.getRing(), nullptr);
    EXPECT_TRUE(reader.getProcessFunc().isNull());
    // The name is the Itanium ABI's mangled form, each part preceded by its length, so renaming
    // the class or its namespaces changes the expected text.
    EXPECT_STREQ(alone->getProcessorCreator()->getTypeName(), "N3kst12common_atoms25BufferReaderAtomProcessorE");
}

TEST(BufferReaderAtomTest, TheSettersSendTheirMessagesAndBufferHandsTheWritersRingsOverCounted)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(BLOCK, RATE);
    auto writer = test::newObject<BufferWriterAtom>("kestrel_common_atoms.buffer_writer_atom");
    auto reader = test::newObject<BufferReaderAtom>("kestrel_common_atoms.buffer_reader_atom");
    auto* writerNode = writer->createNode<core::EngineObjectNode>();
    auto* readerNode = reader->createNode<core::EngineObjectNode>();
    // Drops what creating the nodes recorded, so that the counts below cover the setters alone.
    manager.records.clear();

    // As the front end stores them.
    BufferReaderAtomClass::InterpolationModeAttributeDefinition::in(*reader->getClassDefinition())
        .setValueFromClient(*reader, &InterpolationMode::LINEAR);
    BufferReaderAtomClass::OversampleAttributeDefinition::in(*reader->getClassDefinition())
        .setValueFromClient(*reader, true);
    BufferWriterAtomClass::OversampleAttributeDefinition::in(*writer->getClassDefinition())
        .setValueFromClient(*writer, true);
    reader->setBuffer(writer.get());
    // Storing the same writer again still sends a message, which is why three ring messages are
    // expected from the three calls.
    reader->setBuffer(writer.get());
    reader->setBuffer(nullptr);
    struct Sent {
        core::EngineObjectNode* node;
        std::uint32_t id;
    };
    std::vector<Sent> sent;
    std::vector<const BufferRingsMessage*> rings;
    for (const auto& record : manager.records) {
        // Voice count and settings messages belong to the component nodes in general and would
        // upset the order checked below.
        const bool component = record.messageId == core::ComponentNode::VOICE_COUNT_MESSAGE ||
                               record.messageId == core::ComponentNode::SETTINGS_NODE_MESSAGE;
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && !component) {
            sent.push_back({record.node, record.messageId});
        }
        if (record.messageId == BufferReaderAtomProcessor::RINGS_MESSAGE) {
            rings.push_back(dynamic_cast<const BufferRingsMessage*>(record.arguments.get()));
        }
    }
    // One for the interpolation mode, one for each atom's oversample and three for the buffer, in
    // the order of the calls.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].id, BufferReaderAtomProcessor::INTERPOLATION_MODE_MESSAGE);
    EXPECT_EQ(sent[1].id, BufferReaderAtomProcessor::OVERSAMPLE_MESSAGE);
    EXPECT_EQ(sent[2].node, writerNode);
    EXPECT_EQ(sent[2].id, 0x4000293Eu);
    EXPECT_EQ(sent[3].node, readerNode);
    ASSERT_EQ(rings.size(), 3u);
    ASSERT_NE(rings[0], nullptr);
    ASSERT_NE(rings[0]->getRings(), nullptr);
    // The same pointer is expected, not an equal ring: the reader must read the memory that the
    // writer records into.
    EXPECT_EQ(rings[0]->getRings()->ringOf(0), writer->getVoiceBuffer(0));
    ASSERT_NE(rings[1], nullptr);
    EXPECT_EQ(rings[1]->getRings()->ringOf(0), writer->getVoiceBuffer(0));
    ASSERT_NE(rings[2], nullptr);
    // Clearing the link still sends a message, one that carries no set, so the processor learns
    // that it must let go of its rings.
    EXPECT_EQ(rings[2]->getRings(), nullptr);
    // Stored as well as sent.
    EXPECT_EQ(reader->getBuffer(), nullptr);
}

// "buffer" is a weak link: a reader that goes stops naming its writer, and a writer that goes leaves its readers
// naming nothing, so neither side is left pointing at a freed object (ASan).
TEST(BufferReaderAtomTest, AReaderThatGoesLetsGoOfItsWriterAndAWriterThatGoesLeavesItsReadersNamingNothing)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(BLOCK, RATE);
    auto writer = test::newObject<BufferWriterAtom>("kestrel_common_atoms.buffer_writer_atom");
    {
        auto reader = test::newObject<BufferReaderAtom>("kestrel_common_atoms.buffer_reader_atom");
        reader->setBuffer(writer.get());
        EXPECT_TRUE(writer->isWeaklyHeld());
        // The link adds no count to the reader, so the local pointer is its one owner and the end
        // of this scope destroys it.
        EXPECT_EQ(reader->getRefCount(), 1);
    }
    EXPECT_FALSE(writer->isWeaklyHeld());

    auto reader = test::newObject<BufferReaderAtom>("kestrel_common_atoms.buffer_reader_atom");
    reader->createNode<core::EngineObjectNode>();
    reader->setBuffer(writer.get());
    writer->createNode<core::EngineObjectNode>();
    // Shows that the link was in place, so the null at the end comes from the writer's
    // destruction. A counted link would have kept the writer alive and still returned it.
    ASSERT_EQ(reader->getBuffer(), writer.get());
    writer = nullptr;
    EXPECT_EQ(reader->getBuffer(), nullptr);
}

// A polyphonic reader's processors, made before the writer has any, get every voice's ring made in the writer's
// list: the processor of voice 3 reads the writer's ring 3, which the writer's own processor of voice 3 then records.
TEST(BufferReaderAtomTest, AReaderOfVoiceThreeMadeBeforeItsWriterGetsRingsZeroToThreeMadeInTheWritersList)
{
    constexpr std::int32_t VOICES = 4;
    const engine::tests::TestEngine engine(BLOCK, RATE);
    const auto contents = test::newObject<core::DeviceContents>("kestrel_core.device_contents");
    contents->setAllocatedVoices(VOICES);
    const auto settings = test::newObject<core::ComponentSettings>("kestrel_core.component_settings");
    settings->setIsEffectivelyPolyphonic(true);
    auto writer = test::newObject<BufferWriterAtom>("kestrel_common_atoms.buffer_writer_atom");
    auto reader = test::newObject<BufferReaderAtom>("kestrel_common_atoms.buffer_reader_atom");
    // The two atoms share the container with its four allocated voices and the polyphonic
    // settings, which is what gives each of them four processors.
    for (core::Atom* atom : {static_cast<core::Atom*>(writer.get()), static_cast<core::Atom*>(reader.get())}) {
        atom->setSettings(settings.get());
        contents->insertIntoChildComponents(atom, 0);
    }
    reader->insertIntoOutPorts(test::audioPort(&core::ChannelCount::STEREO).get(), 0);
    orrery::core::replaceValue<BufferReaderAtomClass::BufferRelationshipDefinition>(*reader, writer.get());
    // Storing the link makes no rings; they appear when the reader's processors are created.
    EXPECT_EQ(writer->getVoiceBufferCount(), 0u);

    // Needed only for its make function; its own writer and reader play no part in the checks.
    PairRig maker(false, BufferReaderAtomProcessor::NEAREST);
    const std::unique_ptr<core::ProcessorList> readers(maker.make(*reader));
    ASSERT_EQ(readers->size(), static_cast<std::size_t>(VOICES));
    ASSERT_EQ(writer->getVoiceBufferCount(), static_cast<std::size_t>(VOICES));
    // Index 3 is the fourth processor, that of voice 3, despite the variable's name.
    const auto& third = dynamic_cast<BufferReaderAtomProcessor&>(*(*readers)[3]);
    ASSERT_NE(third.getRing(), nullptr);
    EXPECT_EQ(third.getRing(), writer->getVoiceBuffer(3));
    const std::unique_ptr<core::ProcessorList> writers(maker.make(*writer));
    ASSERT_EQ(writers->size(), static_cast<std::size_t>(VOICES));
    // The writer's processors take over the rings that are already there. A fifth ring, or a new
    // one for voice 3, would leave the reader on memory that nobody records.
    EXPECT_EQ(writer->getVoiceBufferCount(), static_cast<std::size_t>(VOICES));
    EXPECT_EQ(writer->getVoiceBuffer(3), third.getRing());
}

TEST(BufferReaderAtomTest, ClearingTheRingsStopsTheReaderAndRingsOutliveTheirWriter)
{
    PairRig rig(true, BufferReaderAtomProcessor::NEAREST);
    rig.setTime(WHOLE_TIME, 0.0f, false);
    for (int block = 0; block < 30; ++block) {
        rig.block();
    }
    // Holds its own reference to the ring, so that the ring outlasts the message that makes the
    // reader drop it and can be handed back.
    const base::core::SmartPtr<SharedAudioBufferSet> held(new SharedAudioBufferSet());
    held->rings.emplace_back(rig.reader().getRing());
    BufferRingsMessage cleared(nullptr, held);
    rig.reader().handleMessage(BufferReaderAtomProcessor::RINGS_MESSAGE, &cleared);
    EXPECT_TRUE(rig.reader().getProcessFunc().isNull());
    BufferRingsMessage again(held, nullptr);
    rig.reader().handleMessage(BufferReaderAtomProcessor::RINGS_MESSAGE, &again);
    EXPECT_FALSE(rig.reader().getProcessFunc().isNull());

    // The writer goes with its processors; the reader still reads the ring it holds, which stands still.
    rig.block();
    // The processors go before the atom that made them. From here on the ring lives through the
    // reader and the held set.
    rig.mWriterProcessors.reset();
    rig.mWriter = nullptr;
    for (int block = 0; block < 5; ++block) {
        // The reader is run directly because block() would also call the writer, whose processor
        // list is now empty of any object. With the write position fixed at 31 × 32 = 992, each
        // run gives the same frames, 242 to 273.
        rig.reader().runIfChosen(&rig.mContext);
        const float* out = rig.output().getSamples();
        for (std::uint32_t j = 0; j < BLOCK; ++j) {
            ASSERT_EQ(out[2 * j], signal(rig.mWritten - WHOLE_FRAMES + j, 0));
        }
    }
}

} // namespace
} // namespace kst::common_atoms
