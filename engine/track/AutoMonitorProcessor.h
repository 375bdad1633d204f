// engine/track/AutoMonitorProcessor.h — decides block by block whether a track lets its live input through. With
// automatic monitoring an armed track hears its input unless one of its clips plays while it has an audio input
// and the transport is not recording; each automatic change is reported to the track's model as message 11, so
// that the front end shows it. Without it, only "monitor" from the document sets the state, and nothing goes back.
//
// Inport 0 takes the clip sequencer's clip events (type 0 a clip starts on lane "value", type 1 it stops);
// outport 0 carries boolean events, true: monitor. The outport starts with {0, false}, and each block begins with
// the value in force at the end of the one before, at CARRIED_VALUE_TIME.
//
// Audio thread, inside the track's processing. The track node calls the setters on the same thread, between
// blocks or earlier in the block; it builds the processor on the document thread.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"

#include <cstdint>

namespace engine {
struct Context;
class DiscreteParameterOutport;
}

namespace kst::core {

class EngineObjectNode;

class AutoMonitorProcessor final : public engine::DynamicPortsProcessor {
public:
    /// To the track's model: {bool monitoring}.
    static constexpr std::uint32_t MONITOR_MESSAGE = 11;
    /// The port codes the track builds it with: clip events in, boolean events out.
    static constexpr std::int32_t CLIP_EVENT_CODE = 22;
    static constexpr std::int32_t BOOL_EVENT_CODE = 26;

    /// Ports from the layout; not monitoring. Throws std::bad_alloc, and base::core::RuntimeException for a
    /// layout code that makes no port.
    explicit AutoMonitorProcessor(const engine::ProcessorPortLayout& layout);

    /// Runs whether or not a clip sequencer feeds it; without inport 0 no clip plays.
    bool isInportOptional(std::uint32_t index) const override;
    /// processf, unless the layout gave outport 0 no boolean events.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void processf(const engine::Context* context);

    /// The track node whose model receives message 11; not owned, it owns this processor. Null sends nothing.
    void setTrackNode(EngineObjectNode* trackNode) noexcept { mTrackNode = trackNode; }

    /// At graph build: "auto_monitor", "arm" and "monitor" as the model has them. In automatic mode the next
    /// block decides; otherwise it takes "monitor".
    void configure(bool automatic, bool armed, bool monitor) noexcept;
    /// "arm": decided again in the next block when automatic.
    void setArmed(bool armed) noexcept;
    /// "monitor" from the document: taken in the next block, not reported back.
    void setDocumentMonitor(bool monitor) noexcept;
    /// "auto_monitor": decided again in the next block.
    void setAutomatic(bool automatic) noexcept;
    /// Whether the track has a live audio input selected: decided again in the next block.
    void setHasAudioInput(bool hasAudioInput) noexcept;

    bool isMonitoring() const noexcept { return mMonitoring; }
    bool isArmed() const noexcept { return mArmed; }

private:
    /// The automatic decision at time (1/256 frame); a change is appended and reported.
    void update(std::int32_t time) noexcept;
    /// Appends {time, value} and makes it the state; false, state kept, when the buffer is full.
    bool emit(std::int32_t time, bool value) noexcept;
    void report(bool monitoring) const noexcept;
    void applyClipEvents() noexcept;

    /// Outport 0 when the layout made it a boolean stream; null otherwise.
    engine::DiscreteParameterOutport* mOutput = nullptr;
    EngineObjectNode* mTrackNode = nullptr;
    bool mDocumentSetPending = false;
    bool mDocumentSetValue = false;
    bool mReEvaluate = false;
    bool mMonitoring = false;
    bool mAutomatic = false;
    bool mHasAudioInput = false;
    bool mArmed = false;
    bool mRecording = false;
    /// Bit i: a clip plays on lane i.
    std::uint8_t mPlaying = 0;
};

} // namespace kst::core
