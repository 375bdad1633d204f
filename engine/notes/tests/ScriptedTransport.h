// engine/notes/tests/ScriptedTransport.h — a transport for tests of nodes that read the block context's position
// rings: one entry per frame in both rings, the musical position equal to the continuous one, blocks of a fixed
// frame count at a fixed tempo; stopped, the rings stay as they are and the context's beats per frame remain.
#pragma once

#include "engine/graph/Context.h"
#include "engine/graph/HistoryRing.h"

#include <cstdint>

namespace engine::tests {

struct ScriptedTransport {
    static constexpr std::int64_t BEAT = std::int64_t{1} << 32;

    explicit ScriptedTransport(std::uint32_t frames = 64, std::int64_t perFrame = BEAT / 64)
        : perFrame(perFrame)
    {
        context.mBeatTimeHistory = &musical;
        context.mContinuousBeatTimeHistory = &continuous;
        context.mBeatIncrementAtTempo = perFrame;
        context.blockFrames = frames;
        context.playing = true;
    }

    /// Fills the rings with the block's frames when playing.
    void advance()
    {
        if (!context.playing) {
            return;
        }
        for (std::uint32_t index = 0; index < context.blockFrames; ++index) {
            musical.push(position);
            continuous.push(position);
            position += perFrame;
        }
    }

    engine::HistoryRing<std::int64_t> musical{4096};
    engine::HistoryRing<std::int64_t> continuous{4096};
    engine::Context context;
    /// The position of the next block's first frame.
    std::int64_t position = 0;
    std::int64_t perFrame;
};

} // namespace engine::tests
