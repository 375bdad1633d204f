// engine/transport/TimeSignatureValueAtomNode.h — the node of the transport's time-signature value: it turns the
// document's time signature, the time-signature automation a track's lane plays and a launched clip's own time
// signature into one stream of changes, which the transport reads once per block as the time signature in force at
// every sample. The stream carries the value in force at its head (time INT32_MIN), then an event only where the
// start, the word or the bar changes.
//
// A word that is no time signature (TimeSignatureWord::isValid) never becomes the value: the document's keeps the
// last good word (4/4 at first), automation's is skipped. The value moves only through the document's message, the
// lane and the launch follow-up; the value nodes' other setters are programming errors here and end the process.
//
// Built on the document thread from its atom; audio thread once in the graph (messages between blocks, the block
// steps from the transport and the lanes).
#pragma once

#include "engine/control/ValueAtomNodeWithAutomation.h"

#include "engine/node/LauncherTimeSignature.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/TimeSignature.h"

#include <cstddef>
#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class TimeSignatureValueAtom;

class alignas(64) TimeSignatureValueAtomNode final
    : public ValueAtomNodeWithDiscreteAutomation<TimeSignatureValueAtomNode, engine::TimeSignature>,
      public LauncherTimeSignature {
public:
    using Event = engine::AutomationEvent<engine::TimeSignature>;
    using Events = engine::EventBuffer<Event>;
    /// Changes a block's stream holds with its head; more are dropped and counted.
    static constexpr std::uint16_t OUTPUT_CAPACITY = 64;
    /// The head's time: the value carried over from an earlier block.
    static constexpr std::int32_t CARRIED_TIME = INT32_MIN;
    static constexpr AutomationValueKind AUTOMATION_KIND = AutomationValueKind::TIME_SIGNATURE;
    static constexpr engine::Arguments::Tag VALUE_TAG = engine::Arguments::INT32;
    /// The packed word, as an int32.
    static constexpr std::size_t DISPLAY_RECORD_SIZE = 4;

    static bool isAcceptable(const engine::TimeSignature& value) noexcept { return value.getWord().isValid(); }
    /// The word of a value message; the node reads the document's whole time signature itself.
    static engine::TimeSignature valueOf(const engine::Arguments& arguments)
    {
        return {0, static_cast<std::uint32_t>(arguments.getInt32(0)), 0, 0, false};
    }
    static std::int32_t reportedValue(const engine::TimeSignature& value) noexcept
    {
        return static_cast<std::int32_t>(value.value);
    }
    static std::int32_t displayedValue(const engine::TimeSignature& value) noexcept { return reportedValue(value); }
    /// The word over 2^31 − 1, clamped to 0..1.
    double normalize(const engine::TimeSignature& value) const noexcept;
    [[noreturn]] engine::TimeSignature fromNormalized(double normalized) const noexcept;

    /// The atom's value as document and current value, the stream's first event at time 0. Throws std::bad_alloc.
    explicit TimeSignatureValueAtomNode(TimeSignatureValueAtom& atom);
    ~TimeSignatureValueAtomNode() override;

    /// 2: the document's time signature (word, start, bar, ticks, preset flag); other ids are the value node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Once per block, before the transport reads the stream: the head carries the value in force, then the
    /// block's changes from the user's buffer or the lane's output (none while overridden by hand), else the
    /// document's value when it differs and no lane plays; a second call in the same block does nothing.
    void processAutomation(const engine::Context* context);
    void processPlain(const engine::Context* context) { processAutomation(context); }
    void processMonophonicModulation(const engine::Context* context) { processAutomation(context); }
    void processPolyphonicModulation(const engine::Context* context) { processAutomation(context); }

    /// The lane's value, unless overridden by hand or by the recorder or a launched clip's holds: stored and
    /// reported (message 0) when its start, word or bar changed.
    void takeDiscreteLaneValue(bool hasValue, const engine::TimeSignature& value,
                               const engine::EventBufferBase& output) noexcept override;
    /// A launched clip's time signature from time (24.8, in the block) on: it becomes the document's and the
    /// current value, the stream changes there, and it is reported. A word that is no time signature changes
    /// nothing. Audio thread, inside the track's processing.
    void followLauncherTimeSignature(const engine::TimeSignature& signature, std::int32_t time) noexcept override;
    /// The value in force now, as the master track's launcher compares a launched clip's with it; valid until
    /// the next call. Audio thread.
    const engine::TimeSignature* getCurrentTimeSignature() const noexcept override;

    [[noreturn]] void adjustByStepsFromUserInput(std::int32_t steps, EngineObjectNode* source,
                                                 std::int32_t time) override;
    [[noreturn]] void setDocumentValue() override;

    const Events& getOutput() const noexcept { return mOutput; }
    const engine::TimeSignature& getDocumentValue() const noexcept { return mDocumentValue; }
    /// Changes a full stream refused.
    std::uint32_t getDroppedCount() const noexcept { return mOutput.getDroppedCount(); }

private:
    /// Whether a and b differ where the transport counts from them: start, word or bar.
    static bool changes(const engine::TimeSignature& a, const engine::TimeSignature& b) noexcept;
    void carryHead() noexcept;
    void append(std::int32_t time, const engine::TimeSignature& value) noexcept;
    void report(const engine::TimeSignature& value) noexcept;

    engine::TimeSignature mDocumentValue;
    /// What getCurrentTimeSignature answered last.
    mutable engine::TimeSignature mInForce;
    Events mOutput{OUTPUT_CAPACITY};
    std::uint64_t mLastProcessedBlock = UINT64_MAX;
    bool mParked = false;
};

/// Installs the node factory of "time_signature_value_atom". installTransportNodeFactories calls it.
void installTimeSignatureNodeFactory();

} // namespace kst::core
