// engine/analysis/OscilloscopeNodes.h — the two scopes that hand frames of min/max points to the front end through
// the handshake byte at the start of their records: the oscilloscope, two signals as triggered sweeps of 675
// points spanning two periods of a timebase, and the lightweight oscilloscope, up to four signals rolling or
// captured once per trigger at a settable number of frames per point.
//
// Document thread while built (the lightweight scope's ring gets its room there); audio thread once in the graph.
// A frame is written only when byte 0 reads 0 (free): 1 while writing, then 2 with a release store; the front end
// stores 0 once it took the frame. Process functions never allocate, lock or call the system.
#pragma once

#include "engine/analysis/AnalysisNodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {
class AudioBuffer;
template <typename T>
class EventBuffer;
struct NoteEvent;
} // namespace engine

namespace kst::core {

class LightweightOscilloscopeAtom;
class OscilloscopeAtom;

/// A min/max pair as the records hold it.
struct ScopePoint {
    float minimum;
    float maximum;
};

/// The oscilloscope. Its 10,820-byte record: state, display flag, trigger mode, a reserved byte, trigger level,
/// display values A and B, the point count n, then 675 points of A and 675 of B.
class OscilloscopeNode final : public SharedMemoryAnalysisAtomNode {
public:
    /// One bool: frozen.
    static constexpr std::uint32_t FROZEN_MESSAGE = 3;
    static constexpr std::int32_t POINTS = 675;
    static constexpr std::size_t DISPLAY_FLAG_OFFSET = 1;
    static constexpr std::size_t TRIGGER_MODE_OFFSET = 2;
    static constexpr std::size_t TRIGGER_LEVEL_OFFSET = 4;
    static constexpr std::size_t DISPLAY_A_OFFSET = 8;
    static constexpr std::size_t DISPLAY_B_OFFSET = 12;
    static constexpr std::size_t COUNT_OFFSET = 16;
    static constexpr std::size_t POINTS_A_OFFSET = 20;
    static constexpr std::size_t POINTS_B_OFFSET = POINTS_A_OFFSET + POINTS * sizeof(ScopePoint);
    static constexpr std::size_t RECORD_SIZE = POINTS_B_OFFSET + POINTS * sizeof(ScopePoint);

    enum Inport : std::uint32_t {
        SIGNAL_A,
        SIGNAL_B,
        TIMEBASE,
        DISPLAY_VALUE_A,
        DISPLAY_VALUE_B,
        TRIGGER_MODE,
        TRIGGER_LEVEL,
        HOLD_OFF,
        TRIGGER_SLOPE,
        DISPLAY_FLAG,
        NOTES,
        INPORTS
    };
    enum TriggerState : std::int32_t { ARMED, SWEEPING, COMPLETE, HOLDING_OFF };
    static constexpr std::int32_t FREE_RUN_MODE = 2;
    static constexpr std::int32_t NOTE_TIMING_MODE = 3;

    explicit OscilloscopeNode(OscilloscopeAtom& atom);
    /// Without a model, for the given helper node (may be null), not frozen.
    OscilloscopeNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept;

    /// The point spacing in 1/256 frame for a timebase of f Hz: at least 256 (a point per frame) and at most
    /// the int32 range; 0 or a value that is not finite has none (returns 0).
    static std::int32_t spacingFor(double sampleRate, float f) noexcept;

    std::int32_t getTriggerState() const noexcept { return mTriggerState; }
    std::int32_t getPointSpacing() const noexcept { return mPointSpacing; }
    double getNotePeriod() const noexcept { return mNotePeriod; }
    std::int32_t getHoldOffCountdown() const noexcept { return mHoldOffCountdown; }
    /// Note events passed over for a key outside 0..127, since the node was made.
    std::uint32_t getSkippedNotes() const noexcept { return mSkippedNotes; }

    std::uint32_t getNumInports() const override { return INPORTS; }
    std::uint32_t getNumOutports() const override { return 0; }
    /// The codes of the table above; 0 for any other index.
    std::uint32_t getInportKind(std::uint32_t index) const override;
    /// Only the two signals re-choose the process function; an index beyond the table is ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void start() override;
    void clearAllBuffers() override;
    /// Without a process function the sweep is reset and the history republished.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    void readControls(const engine::Context* context) noexcept;
    void resetSweepAndRepublish() noexcept;
    void writeHeader(void* record) const noexcept;
    /// A full frame, or one of the points since the trigger; false when the record is absent or busy.
    bool publish(bool full) noexcept;
    bool levelTriggered() const noexcept;
    /// From the block's cursor on, the events up to frame; true when a note-on was among them.
    bool takeNotes(const engine::Context* context, const engine::EventBuffer<engine::NoteEvent>& notes,
                   std::uint32_t frame) noexcept;

    std::array<const engine::Outport*, INPORTS> mInputs{};
    bool mFrozen = false;
    bool mNewPoint = true;
    std::int64_t mPosition = 256;
    std::int64_t mNextPointPosition = 256;
    std::int32_t mPointSpacing = 256;
    float mLastTimebase = 440.0f;
    std::int64_t mSampleCounter = 0;
    double mNotePeriod = 1000.0;
    std::int64_t mLastNoteTrigger = 0;
    std::int32_t mTriggerState = ARMED;
    std::int32_t mRemainingPoints = 0;
    std::int32_t mHoldOffFrames = 0;
    std::int32_t mHoldOffCountdown = 0;
    ScopePoint mCurrent[2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    std::array<std::array<ScopePoint, POINTS>, 2> mRings{};
    std::int32_t mWriteIndex[2] = {0, 0};
    float mDisplayValue[2] = {1.0f, 1.0f};
    std::int32_t mTriggerMode = 0;
    float mTriggerLevel = 0.0f;
    float mHoldOffSeconds = 0.0f;
    std::int32_t mTriggerSlope = 0;
    bool mDisplayFlag = true;
    std::uint32_t mNoteCursor = 0;
    std::uint32_t mSkippedNotes = 0;
};

/// The lightweight oscilloscope. Its record: state, running flag, two reserved bytes, the uint32 points the front
/// end requests, the uint32 points n of this frame, the uint32 generation, then n points of s {min, max} pairs;
/// its size is the front end's header word's, believed only up to the size the record was resolved with.
class LightweightOscilloscopeNode final : public SharedMemoryAnalysisAtomNode {
public:
    /// One int32: the signal count.
    static constexpr std::uint32_t SIGNALS_MESSAGE = 2;
    static constexpr std::int32_t MAX_SIGNALS = 4;
    static constexpr std::size_t RUNNING_OFFSET = 1;
    static constexpr std::size_t REQUESTED_OFFSET = 4;
    static constexpr std::size_t COUNT_OFFSET = 8;
    static constexpr std::size_t GENERATION_OFFSET = 12;
    static constexpr std::size_t HEADER_SIZE = 16;
    /// The size a record is resolved with when the front end placed none yet: 675 points of four signals.
    static constexpr std::size_t DEFAULT_RECORD_SIZE = HEADER_SIZE + 675 * MAX_SIGNALS * sizeof(ScopePoint);
    static constexpr std::int32_t DEFAULT_FRAMES_PER_POINT = 128;
    /// A capture longer than this is published while it fills.
    static constexpr double LONG_CAPTURE_SECONDS = 0.5;
    enum State : std::int32_t { CAPTURING, COMPLETE, WAITING };

    explicit LightweightOscilloscopeNode(LightweightOscilloscopeAtom& atom);
    /// Without a model: the given helper node (may be null), signals signals, and room for a record of
    /// resolvedSize bytes, the size its record is known to have inside its chunk. Document thread.
    LightweightOscilloscopeNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                                std::int32_t signals, std::size_t resolvedSize);

    /// Points of signals signals a record of size bytes holds; 0 for no signal or a size below one point each.
    static std::int32_t capacityOf(std::int32_t signals, std::size_t size) noexcept;

    std::int32_t getSignals() const noexcept { return mSignals; }
    std::int32_t getCapacity() const noexcept { return mCapacity; }
    std::int32_t getState() const noexcept { return mState; }
    std::int32_t getPointsFilled() const noexcept { return mPointsFilled; }
    std::uint32_t getGeneration() const noexcept { return mGeneration; }
    std::int32_t getFramesPerPoint() const noexcept { return mFramesPerPoint; }

    /// The signals, gate, trigger and frames per point.
    std::uint32_t getNumInports() const override { return static_cast<std::uint32_t>(mSignals) + 3; }
    std::uint32_t getNumOutports() const override { return 0; }
    /// The codes of the signals, gate, trigger and frames per point; no port (30) beyond them.
    std::uint32_t getInportKind(std::uint32_t index) const override;
    /// An index beyond the frames per point is ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void start() override;
    void clearAllBuffers() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    enum Role { SIGNAL, GATE, TRIGGER, FRAMES_PER_POINT, NONE };
    Role roleOf(std::uint32_t index) const noexcept;
    void makeRoom(std::size_t resolvedSize);
    void resetCapture() noexcept;
    void restartCapture() noexcept;
    /// Takes frames from..to of the block's signals, point by point; with untilFull it stops after the point that
    /// fills the capacity. Returns the frame it stopped before.
    std::uint32_t takeFrames(std::uint32_t from, std::uint32_t to, bool untilFull) noexcept;
    /// False when the record is busy.
    bool writeFrame(void* record) noexcept;

    std::int32_t mSignals = 0;
    std::array<const engine::Outport*, MAX_SIGNALS> mSignalInputs{};
    const engine::Outport* mGate = nullptr;
    const engine::Outport* mTrigger = nullptr;
    const engine::Outport* mFramesPerPointInput = nullptr;
    /// The signals' buffers of the block being processed.
    std::array<const engine::AudioBuffer*, MAX_SIGNALS> mBlockSignals{};
    std::int32_t mFramesPerPoint = DEFAULT_FRAMES_PER_POINT;
    std::int64_t mSampleCounter = 0;
    std::int64_t mNextPointAt = 1;
    bool mNewPoint = true;
    bool mRunning = true;
    std::int32_t mState = CAPTURING;
    std::int32_t mPointsFilled = 0;
    std::int32_t mCapacity = 0;
    std::int32_t mRequested = -1;
    float mMinimum[MAX_SIGNALS] = {};
    float mMaximum[MAX_SIGNALS] = {};
    /// Room for the largest capacity the resolved record allows, made on the document thread; the entries in use
    /// are the first capacity x s.
    std::vector<ScopePoint> mRing;
    std::size_t mRingSize = 0;
    std::size_t mWritePosition = 0;
    std::size_t mResolvedSize = HEADER_SIZE;
    std::uint32_t mGeneration = 0;
};

} // namespace kst::core
