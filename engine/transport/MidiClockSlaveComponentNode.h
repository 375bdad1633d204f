// engine/transport/MidiClockSlaveComponentNode.h — the node of "midi_clock_slave_component", the MIDI clock
// follower of the transport: what the transport reads of it while it follows the clock (sync mode 1). It reads
// its source's MIDI input: start, continue, stop and song position from the transport ring, and the timing
// clocks, whose spacing four filter stages smooth into a tempo estimate; an output position chases the clocks'
// position within rate limits, and its advance per frame is the tempo of every sample of the block. Until it has
// an open source whose input exists it is inactive, and the transport keeps its own tempo.
//
// Document thread while built; audio thread once in the graph. It is the rings' one reader: each entry's read
// index is published as it is taken, so the MIDI thread never waits for it.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/midi/MidiEventRing.h"
#include "engine/midi/MidiTransportEvent.h"

#include <array>
#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class DirectMidiNoteSourceNode;
class EngineObject;

class MidiClockSlaveComponentNode final : public ComponentNode {
public:
    static constexpr std::int32_t STOPPED = 0;
    static constexpr std::int32_t STARTED = 2;
    static constexpr std::uint32_t MAX_BLOCK_FRAMES = 1024;

    /// One pointer: the source's node (a DirectMidiNoteSourceNode), or null.
    static constexpr std::uint32_t SOURCE_MESSAGE = 0;
    /// One double each.
    static constexpr std::uint32_t OFFSET_MESSAGE = 1;
    static constexpr std::uint32_t SMOOTHNESS_MESSAGE = 2;
    static constexpr double INITIAL_TEMPO = 110.0;

    using TransportRing = engine::MidiEventRing<engine::MidiTransportEvent, 32>;
    using ClockRing = engine::MidiEventRing<engine::MidiTransportEvent, 256>;

    explicit MidiClockSlaveComponentNode(EngineObjectInterface* object) noexcept;

    /// The node of "midi_clock_slave_component": its offset and smoothness, and its source's node. Document
    /// thread.
    static EngineObjectNode* createFor(EngineObject& object);

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// processf while the source is open on an input the MIDI system has, whose rings the node then reads;
    /// otherwise none, and the node is inactive.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The source's node (not owned: its object's record deletes it; the object sends a new one first).
    void setSource(DirectMidiNoteSourceNode* source) noexcept;
    /// Reads these rings in place of an input's: for tests, and for a source whose input was resolved.
    void useRings(TransportRing* transport, ClockRing* clock) noexcept;
    /// Milliseconds by which the output position leads the clocks'; not finite counts as 0.
    void setOffsetMilliseconds(double milliseconds) noexcept;
    /// 0 … 1 (others as they are, not finite as 0.5): the filters' time constant 2^(4 s) / (16 π) s.
    void setSmoothness(double smoothness) noexcept;

    double getTempoEstimate() const noexcept { return mEstimate; }
    double getOutputPosition() const noexcept { return mOutputPosition; }
    /// The block's frame at which a start came; past the block's end without one.
    std::uint32_t getStartFrame() const noexcept { return mStartFrame; }
    bool isContinuing() const noexcept { return mContinue; }
    /// Clocks counted since the last start.
    std::int32_t getTickCount() const noexcept { return mTickCount; }

    /// Whether a clock input is selected and active.
    bool hasActiveInput() const noexcept { return mActiveInput; }
    /// The block step: reads the clock of the block of context.
    void processf(const engine::Context* context) noexcept;

    /// A song position the transport has not taken yet, in beats.
    bool hasNewSongPosition() const noexcept { return mNewSongPosition; }
    double getSongPosition() const noexcept { return mSongPosition; }
    void clearNewSongPosition() noexcept { mNewSongPosition = false; }
    /// STOPPED or STARTED.
    std::int32_t getRunState() const noexcept { return mRunState; }
    /// The clock's tempo at each sample of the block, in beats per minute.
    const double* getTempoPerSample() const noexcept { return mTempoPerSample.data(); }

    // What the clock's detection reports. Audio thread.
    void setActiveInput(bool active) noexcept { mActiveInput = active; }
    void setSongPosition(double beats) noexcept
    {
        mSongPosition = beats;
        mNewSongPosition = true;
    }
    void setRunState(std::int32_t state) noexcept { mRunState = state; }
    /// The tempo of every sample from now on.
    void setTempo(double beatsPerMinute) noexcept { mTempoPerSample.fill(beatsPerMinute); }

private:
    void readTransportRing(const engine::Context& context, std::int64_t blockEnd);
    void resynchronise(std::int64_t time) noexcept;
    void takeTick(std::int64_t time) noexcept;

    DirectMidiNoteSourceNode* mSource = nullptr;
    TransportRing* mTransportRing = nullptr;
    ClockRing* mClockRing = nullptr;
    bool mSourceChanged = true;
    double mOffsetMilliseconds = 0.0;
    double mSmoothness = 0.5;
    double mStages[4] = {INITIAL_TEMPO, INITIAL_TEMPO, INITIAL_TEMPO, INITIAL_TEMPO};
    double mEstimate = INITIAL_TEMPO;
    bool mContinue = false;
    double mRateFor = 0.0;
    double mFastFactor = 1.5;
    double mSlowFactor = 1.00000005;
    std::int32_t mTickCount = 0;
    std::int64_t mLastTickTime = 0;
    double mTickPosition = 0.0;
    double mOutputPosition = 0.0;
    std::uint32_t mStartFrame = 0;
    bool mActiveInput = false;
    bool mNewSongPosition = false;
    double mSongPosition = 0.0;
    std::int32_t mRunState = STOPPED;
    std::array<double, MAX_BLOCK_FRAMES> mTempoPerSample;
};

} // namespace kst::core
