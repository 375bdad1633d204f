// The buffer writer atom and its processor against a plain model of the ring written here: the rings' sizes by
// length, rate, channels and oversampling; rings made per voice on demand and kept; each block's floats stored at
// the write position with the wrap and the eight mirrored floats; a constant input; an oversampling writer whose
// input holds fewer floats than the ring takes; and the start that silences one block before the write position.
#include "engine/atoms/BufferAtomProcessors.h"
#include "engine/atoms/BufferAtoms.h"
#include "engine/atoms/SharedAudioBuffer.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t BLOCK = 32;
constexpr double RATE = 48000.0;

base::core::SmartPtr<BufferWriterAtom> writerAtom(const orrery::core::EnumValue* channels, bool oversample,
                                                  double seconds)
{
    auto atom = test::newObject<BufferWriterAtom>("kestrel_common_atoms.buffer_writer_atom");
    atom->setChannelCount(channels);
    atom->setOversample(oversample);
    atom->setBufferLength(seconds);
    return atom;
}

TEST(BufferWriterAtomTest, RingsAreSizedByLengthRateChannelsAndOversampling)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    EXPECT_EQ(SharedAudioBuffer::requiredFloats(48000, 1, 1.0, 2), 96032u);
    const struct {
        const char* name;
        const orrery::core::EnumValue* channels;
        bool oversample;
        std::int32_t ringChannels;
        std::uint32_t length;
    } table[] = {
        {"stereo", &core::ChannelCount::STEREO, false, 2, 131072},
        {"parent", &core::ChannelCount::PARENT, false, 2, 131072},
        {"mono", &core::ChannelCount::MONO, false, 1, 65536},
        {"oversampled octa", &core::ChannelCount::OCTA, true, 2, 524288},
        {"oversampled quad", &core::ChannelCount::QUAD, true, 1, 262144},
        {"oversampled stereo", &core::ChannelCount::STEREO, true, 1, 262144},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const auto atom = writerAtom(row.channels, row.oversample, 1.0);
        SharedAudioBuffer& ring = atom->addVoiceBuffer(0);
        EXPECT_EQ(ring.getChannelCount(), row.ringChannels);
        EXPECT_EQ(ring.getLength(), row.length);
        EXPECT_EQ(ring.loadWritePosition(), 0u);
        EXPECT_EQ(ring.loadFilledCount(), 0u);
    }
    // The longest length at the highest oversampled rate stays within the longest ring.
    EXPECT_EQ(SharedAudioBuffer::lengthFor(SharedAudioBuffer::requiredFloats(192000, 4, 600.0, 2)),
              SharedAudioBuffer::MAX_LENGTH);
    EXPECT_EQ(SharedAudioBuffer::lengthFor(SharedAudioBuffer::requiredFloats(48000, 1, -1.0, 2)), 32u);
}

TEST(BufferWriterAtomTest, AVoiceRingIsMadeWithTheRingsBeforeItAndKeepsItsSize)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    const auto atom = writerAtom(&core::ChannelCount::MONO, false, 0.5);
    SharedAudioBuffer& third = atom->addVoiceBuffer(3);
    EXPECT_EQ(atom->getVoiceBufferCount(), 4u);
    EXPECT_EQ(atom->getVoiceBuffer(3), &third);
    SharedAudioBuffer* first = atom->getVoiceBuffer(0);
    ASSERT_NE(first, nullptr);
    atom->setBufferLength(2.0);
    EXPECT_EQ(&atom->addVoiceBuffer(0), first);
    EXPECT_EQ(first->getLength(), 32768u);
    EXPECT_EQ(atom->getVoiceBuffer(4), nullptr);
    EXPECT_EQ(atom->getVoiceBuffer(-1), nullptr);

    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    auto& writer = dynamic_cast<BufferWriterAtomProcessor&>(*processors->front());
    EXPECT_EQ(writer.getRing(), first);
    EXPECT_FALSE(writer.isOversampling());
    EXPECT_STREQ(atom->getProcessorCreator()->getTypeName(), "N3kst12common_atoms25BufferWriterAtomProcessorE");
}

/// A writer processor on a ring of its own, fed from an outport the test fills, beside the plain model of the
/// ring: each block's floats at the write position, masked, the first eight repeated after the end.
class WriterRig {
public:
    WriterRig(std::int32_t channels, std::uint32_t length, std::uint32_t inputChannels, bool oversample,
              std::uint32_t frames = BLOCK)
        : mRing(new SharedAudioBuffer(channels, length)), mInput(2 * BLOCK, inputChannels),
          mProcessor(dynamic_cast<BufferWriterAtomProcessor*>(
              engine::ProcessorCreatorSingleton<BufferWriterAtomProcessor>::instance().create({}))),
          mModel(length, 0.0f), mFactor(oversample ? 4 : 1)
    {
        mProcessor->setRing(mRing.get(), oversample);
        mProcessor->connectInport(0, &mInput);
        mContext.sampleRate = RATE;
        mContext.blockFrames = frames;
    }

    /// One block of the next values of a ramp; the model records what the ring should hold.
    void block()
    {
        engine::AudioBuffer& input = *mInput.getBuffer();
        const std::uint32_t frames = mContext.blockFrames;
        const auto held = static_cast<std::uint32_t>(input.getChannelCount()) * frames;
        input.setStride(input.getChannelCount());
        for (std::uint32_t k = 0; k < held; ++k) {
            input.getSamples()[k] = static_cast<float>(++mValue);
        }
        const std::uint32_t count = static_cast<std::uint32_t>(mRing->getChannelCount()) * frames * mFactor;
        const std::uint32_t mask = mRing->getLength() - 1;
        for (std::uint32_t k = 0; k < count; ++k) {
            mModel[(mPosition + k) & mask] = k < held ? input.getSamples()[k] : 0.0f;
        }
        mPosition = (mPosition + count) & mask;
        mFilled = std::min<std::uint64_t>(mFilled + count, mRing->getLength());
        mProcessor->processf(&mContext);
    }
    /// The ring holds the model's floats, its mirror, write position and filled count; the last run's tail, up
    /// to seven floats from the write position on, is the next block's to overwrite.
    void check() const
    {
        const float* data = mRing->getData();
        const std::uint32_t length = mRing->getLength();
        ASSERT_EQ(mRing->loadWritePosition(), mPosition);
        ASSERT_EQ(mRing->loadFilledCount(), mFilled);
        for (std::uint32_t k = 0; k < length; ++k) {
            if (((k - mPosition) & (length - 1)) < SharedAudioBuffer::MIRROR - 1) {
                continue;
            }
            ASSERT_EQ(data[k], mModel[k]) << "float " << k;
        }
        for (std::uint32_t k = 0; k < SharedAudioBuffer::MIRROR; ++k) {
            ASSERT_EQ(data[length + k], data[k]) << "mirror " << k;
        }
    }

    base::core::SmartPtr<SharedAudioBuffer> mRing;
    engine::AudioOutport mInput;
    std::unique_ptr<BufferWriterAtomProcessor> mProcessor;
    std::vector<float> mModel;
    std::uint32_t mFactor;
    engine::Context mContext;
    std::uint32_t mPosition = 0;
    std::uint64_t mFilled = 0;
    std::uint32_t mValue = 0;
};

TEST(BufferWriterAtomTest, BlocksAreStoredAtTheWritePositionWithTheWrapAndTheMirror)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    const struct {
        const char* name;
        std::int32_t channels;
        std::uint32_t length;
        std::uint32_t inputChannels;
        bool oversample;
        std::uint32_t frames;
    } table[] = {
        // 36 floats a block into 256: runs straddle the end and the last run of a block passes its floats.
        {"mono, blocks of 36", 1, 256, 1, false, 36},
        {"stereo", 2, 512, 2, false, BLOCK},
        {"stereo, blocks of 13", 2, 256, 2, false, 13},
        {"oversampled stereo from octa", 2, 2048, 8, true, BLOCK},
        // The input holds a quarter of what the ring takes: zeros for the rest.
        {"oversampled mono from a mono input", 1, 1024, 1, true, BLOCK},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        WriterRig rig(row.channels, row.length, row.inputChannels, row.oversample, row.frames);
        for (int block = 0; block < 23; ++block) {
            rig.block();
            rig.check();
        }
    }
}

TEST(BufferWriterAtomTest, AConstantInputFillsEveryRunAndStartSilencesOneBlockBeforeThePosition)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    WriterRig rig(2, 512, 2, false);
    for (int block = 0; block < 5; ++block) {
        rig.block();
    }
    const std::uint32_t position = rig.mRing->loadWritePosition();
    rig.mProcessor->start();
    EXPECT_EQ(rig.mRing->loadFilledCount(), 0u);
    EXPECT_EQ(rig.mRing->loadWritePosition(), position);
    const float* data = rig.mRing->getData();
    const std::uint32_t block = 2 * BLOCK;
    for (std::uint32_t k = 1; k <= block; ++k) {
        ASSERT_EQ(data[(position - k) & 511], 0.0f) << k;
    }
    EXPECT_NE(data[(position - block - 1) & 511], 0.0f);

    engine::AudioBuffer& input = *rig.mInput.getBuffer();
    input.setConstant(0.5f);
    rig.mProcessor->processf(&rig.mContext);
    for (std::uint32_t k = 0; k < block; ++k) {
        ASSERT_EQ(data[(position + k) & 511], 0.5f) << k;
    }
    EXPECT_EQ(rig.mRing->loadFilledCount(), block);
}

} // namespace
} // namespace kst::common_atoms
