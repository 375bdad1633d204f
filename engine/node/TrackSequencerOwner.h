// engine/node/TrackSequencerOwner.h — what a track's sequencer asks of the node that owns it: the launch reports
// and the launcher status that the node publishes, the messages for the track's model, the track's launcher slots
// and random generator, and the time signature that a launched clip may set. The track node implements it; the
// sequencer lives in a domain above this seam and is handed its owner, doing nothing of this while it has none.
//
// Audio thread, inside the track's processing: the sequencer calls, the owner answers on the same thread.
#pragma once

#include "engine/graph/BeatTime.h"
#include "engine/graph/TimeSignature.h"

#include <cstdint>

namespace base::core {
class MersenneTwister;
}

namespace engine {
class Arguments;
}

namespace kst::core {

class EngineObjectInterface;
class EngineObjectNode;

/// The display record of the track's launcher, which the owner publishes as it is.
struct LauncherStatus {
    /// NONE, CLIP_PLAYING or RECORDING_INTO_SLOT.
    std::int32_t status = 0;
    /// On the transport's continuous beat clock.
    engine::BeatTime launchBeat;
    /// Raised by one with each launch.
    std::int32_t counter = 0;
    bool followActionRunning = false;
    /// Beats until the running follow action fires.
    engine::BeatTime beatsLeft;

    static constexpr std::int32_t NONE = 0;
    static constexpr std::int32_t CLIP_PLAYING = 1;
    static constexpr std::int32_t RECORDING_INTO_SLOT = 2;
};

class TrackSequencerOwner {
public:
    /// Kinds of the launch reports, which the owner hands the model once the block has been heard.
    static constexpr std::int32_t LAUNCHED_REPORT = 4;
    static constexpr std::int32_t SLOT_RECORDING_REPORT = 5;
    static constexpr std::int32_t RETURNED_TO_ARRANGEMENT_REPORT = 8;

    /// Messages to the track's model: the clip the running follow action will launch (engine object, null clears
    /// it), a queued follow-action stop (bool), a queued return to the arrangement (bool), and the pending launch
    /// request executed (no value).
    static constexpr std::uint32_t QUEUED_CLIP_MESSAGE = 22;
    static constexpr std::uint32_t QUEUED_STOP_MESSAGE = 23;
    static constexpr std::uint32_t QUEUED_RETURN_TO_ARRANGEMENT_MESSAGE = 24;
    static constexpr std::uint32_t PENDING_ACTION_LAUNCHED_MESSAGE = 25;

    /// Appends {time (1/256 frame), kind, object} to the report ring; object is the clip's model object, or null.
    virtual void appendLaunchReport(std::int32_t time, std::int32_t kind, EngineObjectInterface* object) noexcept = 0;
    /// The record the owner publishes; the sequencer writes it in place.
    virtual LauncherStatus& getLauncherStatus() noexcept = 0;
    /// Passes a message for the track's model on; the owner takes arguments (a pool record, or null) over.
    virtual void sendMessageToModel(std::uint32_t messageId, engine::Arguments* arguments) noexcept = 0;
    /// The node of the track's launcher column; null for a track without one.
    virtual const EngineObjectNode* getLauncherSlots() const noexcept = 0;
    /// The generator of the launcher's random picks; null: random picks choose nothing.
    virtual base::core::MersenneTwister* getRandomGenerator() noexcept = 0;
    /// The time signature the transport's time-signature node holds now; null when the owner has no such node.
    virtual const engine::TimeSignature* getCurrentTimeSignature() const noexcept = 0;
    /// Hands the time-signature node a launched clip's time signature from its launch point on, time (24.8) in
    /// the block.
    virtual void followLauncherTimeSignature(const engine::TimeSignature& signature, std::int32_t time) noexcept = 0;
    /// A clip that the launcher took goes (clipGoes), or only its content does (content, null for none): nothing
    /// of the track plays or names what goes after this call, within the delete record that frees it. Nothing
    /// here. Audio thread; no heap call.
    virtual void launcherClipGoes(const EngineObjectNode& clip, const EngineObjectNode* content,
                                  bool clipGoes) noexcept
    {
        static_cast<void>(clip);
        static_cast<void>(content);
        static_cast<void>(clipGoes);
    }

protected:
    ~TrackSequencerOwner() = default;
};

} // namespace kst::core
