// engine/atoms/BufferAtomProcessors.h — the processors of the buffer atoms. A writer's voice records its input into
// the voice's ring every block, F = 4 frames of the signal per block frame when the writer oversamples (an octa
// input then carries a stereo signal, any other a mono one), and silences one block before the write position when
// it starts, so readers stay silent until enough is written again; it has no outports and ignores messages. A
// reader's voice reads the same voice's ring back, each output frame delayed by its time input × rate × F frames
// (never less than one F-scaled block plus 16 frames, so it never reads what the writer is writing): with the
// 16-tap interpolation of the shared table ("fir") or as whole-frame block copies ("nearest", "linear"), and
// silent while the ring holds less than the delay needs.
//
// Built on the document thread (setRing before installation); processes, starts and handles messages on the
// audio thread or a pool thread of the graph, without locks or allocation.
#pragma once

#include "engine/atoms/SharedAudioBuffer.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <utility>

namespace kst::common_atoms {

class BufferWriterAtomProcessor final : public engine::FixedPortsProcessor<BufferWriterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;
    /// Frames of the signal per block frame when oversampling.
    static constexpr std::uint32_t OVERSAMPLING_FACTOR = 4;

    explicit BufferWriterAtomProcessor(const engine::ProcessorPortLayout& layout) noexcept;

    engine::Inport* getInport(std::uint32_t index) override { return index == 0 ? &mInput : nullptr; }
    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The ring's restart over one block of the engine's internal size.
    void start() override;

    /// ring (not owned; the writer atom's list keeps it alive) and the writer's "oversample". Document thread,
    /// before the processor is installed.
    void setRing(SharedAudioBuffer* ring, bool oversample) noexcept
    {
        mRing = ring;
        mOversample = oversample;
    }
    SharedAudioBuffer* getRing() const noexcept { return mRing; }
    bool isOversampling() const noexcept { return mOversample; }

    void processf(const engine::Context* context);

private:
    /// Floats of the ring per frames block frames.
    std::uint32_t floatsFor(std::uint32_t frames) const noexcept;

    engine::AudioInport mInput;
    SharedAudioBuffer* mRing = nullptr;
    bool mOversample = false;
};

/// Message 0 of a buffer reader: the rings of the writer its "buffer" now names (null for none), and the rings they
/// replace, which the record keeps until it is freed on the document thread, so that no processor lets go of the
/// last reference to a ring on the audio thread.
class BufferRingsMessage final : public engine::Arguments {
public:
    BufferRingsMessage(base::core::SmartPtr<SharedAudioBufferSet> rings,
                       base::core::SmartPtr<SharedAudioBufferSet> replaced) noexcept
        : mRings(std::move(rings)), mReplaced(std::move(replaced))
    {
    }

    const base::core::SmartPtr<SharedAudioBufferSet>& getRings() const noexcept { return mRings; }

private:
    base::core::SmartPtr<SharedAudioBufferSet> mRings;
    base::core::SmartPtr<SharedAudioBufferSet> mReplaced;
};

class BufferReaderAtomProcessor final : public engine::FixedPortsProcessor<BufferReaderAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::int32_t NEAREST = 0;
    static constexpr std::int32_t LINEAR = 1;
    static constexpr std::int32_t FIR = 2;
    /// A BufferRingsMessage: the processor reads its voice's ring of the set from now on.
    static constexpr std::uint32_t RINGS_MESSAGE = 0;
    /// One int32: the ordinal of "interpolation_mode".
    static constexpr std::uint32_t INTERPOLATION_MODE_MESSAGE = 0x40000354;
    /// One bool: "oversample".
    static constexpr std::uint32_t OVERSAMPLE_MESSAGE = 0x4000293D;

    /// Throws std::bad_alloc. No ring: nothing runs, and the output is a constant zero.
    BufferReaderAtomProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice);

    engine::Inport* getInport(std::uint32_t index) override { return index == 0 ? &mTime : nullptr; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    /// Messages 0, 0x40000354 and 0x4000293D, each followed by the choice of the process function; other ids are
    /// ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The settings of the reader atom at creation: the rings of its writer (null for none), of which the
    /// processor reads its voice's, the interpolation mode's ordinal, "oversample" (F, with the rate, fixes the
    /// time factor and the minimum delay) and "time_is_scalar". Document thread, before the processor is installed.
    void configure(const base::core::SmartPtr<SharedAudioBufferSet>& rings, std::int32_t interpolationMode,
                   bool oversample, bool timeIsScalar);

    std::int32_t getVoiceIndex() const noexcept { return mVoiceIndex; }
    /// Null without a ring of the processor's voice.
    SharedAudioBuffer* getRing() const noexcept { return mRing; }
    std::int32_t getInterpolationMode() const noexcept { return mInterpolationMode; }
    /// 32.32 frames.
    std::int64_t getMinimumDelay() const noexcept { return mMinimumDelay; }

    void processMono(const engine::Context* context);
    void processStereo(const engine::Context* context);
    void processStereoPerChannelTime(const engine::Context* context);

private:
    /// The delay of a time in seconds, 32.32 frames, at least the minimum.
    std::int64_t delayOf(float time) const noexcept;
    /// Output frames of a block of frames block frames, or 0 when the output cannot hold them.
    std::uint32_t outputFramesFor(std::uint32_t frames, std::uint32_t channels) noexcept;
    /// The time of output frame j of the first channel.
    float timeAt(const engine::AudioBuffer& time, std::uint32_t frame) const noexcept;
    void copyFrames(std::uint32_t from, std::uint32_t floats, float* output) const noexcept;
    /// processMono and processStereo: a ring of CHANNELS interleaved channels, one time per frame.
    template <std::uint32_t CHANNELS>
    void processOneTime(const engine::Context* context);

    engine::AudioInport mTime;
    engine::AudioOutport mOutput;
    std::int32_t mVoiceIndex;
    base::core::SmartPtr<SharedAudioBufferSet> mRings;
    SharedAudioBuffer* mRing = nullptr;   // of mRings
    float mTimeFactor = 0.0f;
    std::int64_t mMinimumDelay = 0;
    std::int32_t mInterpolationMode = FIR;
    std::uint8_t mOversamplingShift;
    bool mOversample = false;
    bool mTimeIsScalar = true;
};

} // namespace kst::common_atoms
