// engine/atoms/ArpeggiatorAtomNode.h — the node of the arpeggiator atom: the arpeggiator engine with its settings
// on 79 value inports (rate, mode, octaves, gate and velocity amounts, flags) and a 16-step pattern of velocity,
// gate, transposition and skip flags, and a second outport with the pattern step reached at each block's end.
// Inport values come from the device's graph: each is limited before the engine sees it, a discrete inport with
// no record keeps its last value, and a non-finite signal counts as 0 (the rate as 4 steps per beat).
//
// Built on the document thread; connection, messages and processing on the audio thread, without locks or
// allocation.
#pragma once

#include "engine/notes/AbstractArpeggiatorComponentNode.h"

#include <cstdint>

namespace engine {
struct IntEvent;
}

namespace kst::common_atoms {

class ArpeggiatorAtomNode final : public core::AbstractArpeggiatorComponentNode {
public:
    /// One int32: frames by which the transport's history is read back.
    static constexpr std::uint32_t ALIGNMENT_DELAY_MESSAGE = 0x10000004;
    static constexpr std::uint32_t INPORTS = 80;
    static constexpr std::uint32_t STEP_OUTPORT = 1;
    static constexpr std::uint32_t STEP_CODE = 13;
    static constexpr std::int32_t STEPS = 16;

    // Inports.
    static constexpr std::uint32_t RETRIGGER = 1;
    static constexpr std::uint32_t SHUFFLE = 2;
    static constexpr std::uint32_t RATE = 3;
    static constexpr std::uint32_t MODE = 4;
    static constexpr std::uint32_t OCTAVES = 5;
    static constexpr std::uint32_t STEP_COUNT = 6;
    static constexpr std::uint32_t VELOCITY_AMOUNT = 7;
    static constexpr std::uint32_t GATE_AMOUNT = 8;
    static constexpr std::uint32_t STEP_VELOCITY = 9;
    static constexpr std::uint32_t STEP_GATE = 25;
    static constexpr std::uint32_t STEP_TRANSPOSE = 41;
    static constexpr std::uint32_t PRESSURE_TO_VELOCITY = 57;
    static constexpr std::uint32_t FREE_RUNNING = 58;
    static constexpr std::uint32_t OVERLAPPING_NOTES = 59;
    static constexpr std::uint32_t HUMANIZE = 60;
    static constexpr std::uint32_t TERMINATE_ON_RELEASE = 61;
    static constexpr std::uint32_t STEP_TRANSPOSE_ENABLED = 62;
    static constexpr std::uint32_t OCTAVE_MODE = 63;
    static constexpr std::uint32_t STEP_SKIP = 64;

    /// Enabled, reading the transport back by alignmentDelay frames.
    explicit ArpeggiatorAtomNode(core::EngineObjectInterface* object = nullptr, std::int32_t alignmentDelay = 0);
    ~ArpeggiatorAtomNode() override;

    std::uint32_t getNumInports() const override { return INPORTS; }
    std::uint32_t getNumOutports() const override { return 2; }
    /// 12, 26, 0 or 25 by the inport's role; the generic kind (no port) past the last inport.
    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    engine::Outport* getOutport(std::uint32_t index) override;
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processAtom(const engine::Context* context);

    std::int32_t getPatternStep() const noexcept { return mStep; }
    std::int32_t getStepCount() const noexcept { return mStepCount; }
    double getStepLengthBeats() const noexcept { return mStepLength; }
    const engine::EventBuffer<engine::IntEvent>& getSteps() const noexcept;

protected:
    void requestReset() override;
    void resetStep() override;
    bool isShuffleEnabled() const override { return mShuffle; }
    bool usesPressureAsVelocity() const override { return mPressureToVelocity; }
    std::int64_t getStepLength() const override;
    double getGateLength() const override;
    float computeVelocity(float velocity) const override;
    std::int32_t transposeKey(std::int32_t key) const override;
    void onStepAdvanced() override;
    bool isFreeRunning() const override { return mFreeRunning; }
    bool isRetriggerEnabled() const override { return mRetrigger; }
    bool terminatesNotesImmediately() const override { return mTerminateOnRelease; }
    bool areOverlappingNotesEnabled() const override { return mOverlappingNotes; }
    double getHumanize() const override;

private:
    void readInports();
    /// The step the hooks read: the current one, or 0 before the first.
    std::uint32_t currentStep() const noexcept { return static_cast<std::uint32_t>(mStep < 0 ? 0 : mStep % STEPS); }

    const engine::Outport* mInputs[INPORTS] = {};
    engine::EventOutport mStepOutport;
    std::int32_t mStep = -1;
    std::int32_t mStepCount = 1;
    double mStepLength = 0.25;
    bool mRetrigger = false;
    bool mShuffle = false;
    bool mPressureToVelocity = false;
    bool mFreeRunning = false;
    bool mOverlappingNotes = false;
    bool mStepTransposeEnabled = true;
    bool mTerminateOnRelease = false;
    /// The last value read at each inport: signals as read, discrete values as their int32.
    float mSignals[INPORTS] = {};
    std::int32_t mDiscrete[INPORTS] = {};
};

} // namespace kst::common_atoms
