// engine/transport/MetronomeProcessor.h — the metronome's click: every block it queues one click per beat of
// the grid ticks the transport put into the block context (and, when asked, one per sixteenth within a beat),
// and plays the queued clicks from three tables built once for its rate: a square wave under a raised-cosine
// fade, 1,200 Hz for a downbeat, 600 Hz for a beat, a tenth as loud for a tick. A click sounds from the sample
// after the one that reaches its tick, later by the alignment delay; a new click cuts the one sounding. While
// the transport stops, or neither the switch nor the pre-roll preference asks for clicks, the output is
// constant silence and pending clicks are dropped.
//
// Port from the layout: outport 0, the audio, every channel the same. Built off the audio thread; messages and
// blocks on the audio thread, without locks or allocation.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>

namespace engine {
class Arguments;
struct Context;
} // namespace engine

namespace kst::core {

class MetronomeNode;

/// A click waiting in the queue.
struct MetronomeClick {
    /// Frames from the current block's start, 24.8 fixed point; negative while it waits past its time.
    std::int32_t time = 0;
    std::int32_t sound = 0;
    float gain = 0.0f;
};

class alignas(64) MetronomeProcessor final : public engine::DynamicPortsProcessor {
public:
    /// The sounds, as bit values.
    enum Sound : std::int32_t { SILENCE = 0, DOWNBEAT = 1, BEAT = 2, TICK = 4 };

    // The metronome object's messages.
    static constexpr std::uint32_t ENABLED_MESSAGE = 0;      // bool
    static constexpr std::uint32_t LEVEL_MESSAGE = 1;        // double, dB
    static constexpr std::uint32_t PLAY_TICKS_MESSAGE = 2;   // bool
    static constexpr std::uint32_t ALIGNMENT_DELAY_MESSAGE = 3; // int32, frames

    /// Entries of the click ring; one stays free, so at most QUEUE_SIZE − 1 clicks wait.
    static constexpr std::int32_t QUEUE_SIZE = 2048;
    /// The level before any message: -12 dB.
    static constexpr double DEFAULT_LEVEL = -12.0;

    /// The tables for the current engine's rate shifted by the layout's oversampling (none without an engine).
    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit MetronomeProcessor(const engine::ProcessorPortLayout& layout);

    /// Always processf.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The messages above; other ids, and records without the value, change nothing. A level that is not finite
    /// keeps the gain.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// One block for the context's grid ticks and transport.
    void processf(const engine::Context* context);

    /// The stored values as the object holds them; while built.
    void setValues(bool enabled, bool playTicks, double levelDecibels, std::int32_t alignmentDelay) noexcept;
    /// The node that owns the processor; not owned.
    void setNode(MetronomeNode* node) noexcept { mNode = node; }
    MetronomeNode* getNode() const noexcept { return mNode; }

    /// The table of a sound (DOWNBEAT, BEAT, TICK); null with a count of 0 for another or an empty one.
    const float* getTable(Sound sound, std::uint32_t& count) const noexcept;
    float getLevelGain() const noexcept { return mLevelGain; }
    /// Clicks that found the ring full and were dropped, since construction.
    std::uint64_t getDroppedClickCount() const noexcept { return mDroppedClicks; }
    std::int32_t getPendingClickCount() const noexcept { return (mWriteIndex - mReadIndex) & MASK; }

private:
    /// Keeps the gain for a level that is not finite.
    void setLevel(double decibels) noexcept;

    static constexpr std::int32_t MASK = QUEUE_SIZE - 1;

    struct ClickTable {
        std::unique_ptr<float[]> samples;
        std::uint32_t count = 0;
    };

    void queueTicks(const engine::Context& context) noexcept;
    void queue(const MetronomeClick& click) noexcept;
    /// Writes frames [from, to) of the sounding click into samples, channels wide.
    void render(float* samples, std::uint32_t channels, std::uint32_t from, std::uint32_t to) noexcept;

    ClickTable mTables[3];
    bool mEnabled = false;
    bool mPlayTicks = false;
    float mLevelGain;
    float mCurrentGain = 0.0f;
    std::int32_t mCurrentSound = SILENCE;
    std::int32_t mCurrentPosition = 0;
    std::int32_t mTimeAlignmentDelay = 0;
    std::int32_t mReadIndex = 0;
    std::int32_t mWriteIndex = 0;
    MetronomeClick mClickQueue[QUEUE_SIZE];
    MetronomeNode* mNode = nullptr;
    engine::AudioOutport* mOutput = nullptr;
    std::uint64_t mDroppedClicks = 0;
};

} // namespace kst::core
