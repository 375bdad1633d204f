// engine/atoms/tests/BufferPairRig.h — a buffer writer and reader pair made by their records and run block by block
// at 48 kHz in 32-frame blocks: the writer records a signal given frame by frame and channel by channel (by default
// the test signal below), the reader's time input is the caller's.
#pragma once

#include "engine/atoms/BufferAtomProcessors.h"
#include "engine/atoms/BufferAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/Port.h"
#include "engine/model/core/SignalPort.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"

#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/GeneratedAccessors.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace kst::common_atoms::test {

using base::core::SmartPtr;

inline constexpr std::uint32_t BLOCK = 32;
inline constexpr double RATE = 48000.0;
/// 2^-6 s: 750 frames at 48 kHz, exactly, in single precision as well.
inline constexpr float WHOLE_TIME = 0.015625f;
inline constexpr std::uint32_t WHOLE_FRAMES = 750;

inline SmartPtr<core::Port> audioPort(const orrery::core::EnumValue* channels)
{
    SmartPtr<core::Port> port(dynamic_cast<core::Port*>(test::newObject("kestrel_core.audio_port").get()));
    core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
        .setValueFromClient(*port, channels);
    return port;
}

/// The value of frame n, channel c of the test signal.
inline float signal(std::uint64_t n, std::uint32_t c)
{
    return static_cast<float>(std::sin(0.01 * static_cast<double>(n) * (c + 1)) + 0.001 * static_cast<double>(n % 7));
}

/// A writer and a reader on one ring: the writer records the test signal, the reader's time input is the test's.
class PairRig {
public:
    /// With oversample, F = 4 frames of the signal per block frame: an octa (stereo) or quad (mono) layout.
    PairRig(bool stereo, std::int32_t mode, bool timeIsScalar = true, bool oversample = false)
        : mEngine(BLOCK, RATE), mChannels(stereo ? 2 : 1), mFactor(oversample ? 4 : 1),
          mWriter(test::newObject<BufferWriterAtom>("kestrel_common_atoms.buffer_writer_atom")),
          mReader(test::newObject<BufferReaderAtom>("kestrel_common_atoms.buffer_reader_atom")),
          mSignal(BLOCK, mChannels * mFactor), mTime(BLOCK, timeIsScalar ? 1 : 2)
    {
        const orrery::core::EnumValue* layout =
            oversample ? (stereo ? &core::ChannelCount::OCTA : &core::ChannelCount::QUAD)
                       : (stereo ? &core::ChannelCount::STEREO : &core::ChannelCount::MONO);
        mWriter->setChannelCount(layout);
        mWriter->setOversample(oversample);
        mWriter->setBufferLength(0.1);
        mReader->setOversample(oversample);
        mReader->insertIntoOutPorts(audioPort(layout).get(), 0);
        orrery::core::replaceValue<BufferReaderAtomClass::BufferRelationshipDefinition>(*mReader, mWriter.get());
        setMode(*mReader, mode);
        mReader->setTimeIsScalar(timeIsScalar);
        mWriterProcessors.reset(make(*mWriter));
        mReaderProcessors.reset(make(*mReader));
        writer().connectInport(0, &mSignal);
        reader().connectInport(0, &mTime);
        writer().refreshProcessFunc();
        reader().refreshProcessFunc();
        mContext.sampleRate = RATE;
        mContext.blockFrames = BLOCK;
    }

    static void setMode(BufferReaderAtom& reader, std::int32_t mode)
    {
        const orrery::core::EnumValue* values[] = {&InterpolationMode::NEAREST, &InterpolationMode::LINEAR,
                                                   &InterpolationMode::FIR};
        reader.setInterpolationMode(values[mode]);
    }
    core::ProcessorList* make(core::Atom& atom)
    {
        const std::unique_ptr<core::ProcessorDescription> description(atom.makeProcessorDescription());
        return atom.createProcessors(*description);
    }
    BufferWriterAtomProcessor& writer() const
    {
        return dynamic_cast<BufferWriterAtomProcessor&>(*mWriterProcessors->front());
    }
    BufferReaderAtomProcessor& reader() const
    {
        return dynamic_cast<BufferReaderAtomProcessor&>(*mReaderProcessors->front());
    }

    /// The time input: one time for the block (a constant), or one per frame, or a left and a right one.
    void setTime(float left, float right, bool perFrame)
    {
        engine::AudioBuffer& time = *mTime.getBuffer();
        if (!perFrame) {
            time.setConstant(left);
            return;
        }
        const std::int32_t channels = time.getChannelCount();
        time.setStride(channels);
        for (std::uint32_t j = 0; j < BLOCK; ++j) {
            time.getSamples()[j * channels] = left;
            if (channels == 2) {
                time.getSamples()[j * channels + 1] = right;
            }
        }
    }
    /// One block: the writer records the next frames of the source, then the reader runs; the reader's output.
    const float* block()
    {
        engine::AudioBuffer& input = *mSignal.getBuffer();
        input.setStride(input.getChannelCount());
        for (std::uint32_t j = 0; j < BLOCK * mFactor; ++j) {
            for (std::uint32_t c = 0; c < mChannels; ++c) {
                input.getSamples()[j * mChannels + c] = source(mWritten + j, c);
            }
        }
        writer().runIfChosen(&mContext);
        mWritten += BLOCK * mFactor;
        reader().runIfChosen(&mContext);
        return output().getSamples();
    }
    engine::AudioBuffer& output() const
    {
        return *static_cast<engine::AudioOutport*>(reader().getOutport(0))->getBuffer();
    }

    /// The model of an interpolated read: the taps of a delay's row and weight over the frames before the write
    /// position, summed in double precision.
    double interpolated(std::int64_t delay, std::uint64_t firstTapFrame, std::uint32_t c) const
    {
        const auto position = ~static_cast<std::uint32_t>(delay);
        const float* row = engine::SharedConstants::interpolationTable() + (position >> 24) * 32;
        const auto weight = static_cast<double>((position >> 8) & 0xFFFFu);
        double sum = 0.0;
        for (std::uint32_t k = 0; k < 16; ++k) {
            sum += (row[k] + weight * row[16 + k]) * signal(firstTapFrame + k, c);
        }
        return sum;
    }

    engine::tests::TestEngine mEngine;
    std::uint32_t mChannels;
    std::uint32_t mFactor;
    SmartPtr<BufferWriterAtom> mWriter;
    SmartPtr<BufferReaderAtom> mReader;
    engine::AudioOutport mSignal;
    engine::AudioOutport mTime;
    std::unique_ptr<core::ProcessorList> mWriterProcessors;
    std::unique_ptr<core::ProcessorList> mReaderProcessors;
    engine::Context mContext;
    std::uint64_t mWritten = 0;
    /// Sample c of frame n of what the writer records.
    std::function<float(std::uint64_t, std::uint32_t)> source = signal;
};

} // namespace kst::common_atoms::test
