// engine/transport/MidiClockSlaveComponentNode.h — the node of "midi_clock_slave_component", the MIDI clock
// follower of the transport: what the transport reads of it while it follows the clock (sync mode 1). Whether an
// input is active, the song position the clock last set, its run state and its tempo at every sample are the
// clock's detection's to set; until it has a source it is inactive, and the transport keeps its own tempo.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

#include <array>
#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class MidiClockSlaveComponentNode final : public ComponentNode {
public:
    static constexpr std::int32_t STOPPED = 0;
    static constexpr std::int32_t STARTED = 2;
    static constexpr std::uint32_t MAX_BLOCK_FRAMES = 1024;

    explicit MidiClockSlaveComponentNode(EngineObjectInterface* object) noexcept;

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
    bool mActiveInput = false;
    bool mNewSongPosition = false;
    double mSongPosition = 0.0;
    std::int32_t mRunState = STOPPED;
    std::array<double, MAX_BLOCK_FRAMES> mTempoPerSample;
};

} // namespace kst::core
