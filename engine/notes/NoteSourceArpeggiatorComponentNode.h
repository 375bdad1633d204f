// engine/notes/NoteSourceArpeggiatorComponentNode.h — the arpeggiator of a control surface's note input: the
// arpeggiator engine with its settings taken from the component's attributes (messages 0x10000005 to
// 0x1000000F), where the device editor's atom reads them from inports. The engine limits what it is given; a
// rate that is not finite counts as a quarter beat.
//
// Built on the document thread; messages, connection and processing on the audio thread, without locks and
// without allocation.
#pragma once

#include "engine/notes/AbstractArpeggiatorComponentNode.h"

#include <cstdint>

namespace kst::core {

class EngineObject;

class NoteSourceArpeggiatorComponentNode final : public AbstractArpeggiatorComponentNode {
public:
    static constexpr std::uint32_t ENABLED_MESSAGE = 0x10000005;
    /// Beats per step (double).
    static constexpr std::uint32_t RATE_MESSAGE = 0x10000006;
    static constexpr std::uint32_t SHUFFLE_MESSAGE = 0x10000007;
    static constexpr std::uint32_t GATE_MESSAGE = 0x10000008;
    /// The mode's integer.
    static constexpr std::uint32_t MODE_MESSAGE = 0x10000009;
    static constexpr std::uint32_t PRESSURE_TO_VELOCITY_MESSAGE = 0x1000000A;
    /// Octaves added above the played one (int32).
    static constexpr std::uint32_t OCTAVES_MESSAGE = 0x1000000B;
    static constexpr std::uint32_t FREE_RUNNING_MESSAGE = 0x1000000C;
    static constexpr std::uint32_t OVERLAPPING_NOTES_MESSAGE = 0x1000000D;
    static constexpr std::uint32_t HUMANIZE_MESSAGE = 0x1000000E;
    static constexpr std::uint32_t TERMINATE_IMMEDIATELY_MESSAGE = 0x1000000F;

    /// What the node takes from the component when it is made; the rest starts at the engine's values.
    struct Settings {
        bool enabled = false;
        bool shuffle = true;
        double rate = 0.25;
        double gateLength = 0.5;
        bool overlappingNotes = true;
        bool terminateImmediately = false;
        std::int32_t octaves = 0;
    };

    /// The node of "note_source_arpeggiator_component". Document thread.
    static EngineObjectNode* createFor(EngineObject& object);

    NoteSourceArpeggiatorComponentNode(EngineObjectInterface* object, const Settings& settings);

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// What readers take: the arpeggiator's notes while enabled or releasing, else the input.
    const engine::EventOutport* getNoteOutput() noexcept;
    bool isEnabled() const noexcept { return mEnabled; }
    bool isBypassPending() const noexcept { return mBypassPending; }

    // The hooks, public for tests.
    bool isShuffleEnabled() const override { return mShuffle; }
    bool usesPressureAsVelocity() const override { return mPressureToVelocity; }
    /// trunc(rate × 2^32), the rate limited to 0 … 1,000 beats first.
    std::int64_t getStepLength() const override;
    double getGateLength() const override { return mGateLength; }
    bool isFreeRunning() const override { return mFreeRunning; }
    bool terminatesNotesImmediately() const override { return mTerminateImmediately; }
    bool areOverlappingNotesEnabled() const override { return mOverlappingNotes; }
    double getHumanize() const override { return mHumanize; }

private:
    bool mShuffle;
    double mRate;
    double mGateLength;
    bool mPressureToVelocity = true;
    bool mFreeRunning = false;
    bool mOverlappingNotes;
    double mHumanize = 0.0;
    bool mTerminateImmediately;
};

} // namespace kst::core
