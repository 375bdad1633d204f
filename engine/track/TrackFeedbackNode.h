// engine/track/TrackFeedbackNode.h — the node of a track's "track_feedback": once per block it publishes the
// track's launcher state into its atom's shared-memory record, so that the front end draws launcher progress
// without protocol traffic. The launcher writes the fields; the track node runs the node last in its block.
//
// The record, 14 bytes, packed, in the machine's byte order: the low byte of the state; the launch counter
// (int32); the beats played since the start position (float; 0 while the state is 0); the flag (one byte); the
// length in beats (float).
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/analysis/AnalysisNodes.h"

#include "engine/graph/BeatTime.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class TrackFeedbackNode final : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr std::size_t RECORD_SIZE = 14;

    /// The node of the track's feedback atom, every field zero. Document thread.
    explicit TrackFeedbackNode(SharedMemoryAnalysisAtom& atom);

    /// A launch: the state (0 none) and where the launched clip started (32.32 beats); the counter goes up by one.
    void launch(std::int32_t state, engine::BeatTime startPosition) noexcept;
    /// The launched clip's length in beats, shown while flag is set; a clear flag shows 0.
    void setLength(bool flag, engine::BeatTime length) noexcept;
    /// The counter the track hands over after each block.
    void setLaunchCounter(std::int32_t counter) noexcept { mLaunchCounter = counter; }

    std::int32_t getState() const noexcept { return mState; }
    std::int32_t getLaunchCounter() const noexcept { return mLaunchCounter; }

    /// processf while the atom has a shared-memory helper; none otherwise.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Writes the record, when the helper has a block for it; the block's position is the context's override
    /// when it carries one, else its play position.
    void processf(const engine::Context* context);

private:
    std::int32_t mState = 0;
    engine::BeatTime mStartPosition;
    std::int32_t mLaunchCounter = 0;
    bool mFlag = false;
    engine::BeatTime mLength;
};

} // namespace kst::core
