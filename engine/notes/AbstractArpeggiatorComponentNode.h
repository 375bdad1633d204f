// engine/notes/AbstractArpeggiatorComponentNode.h — the arpeggiator engine that the device editor's atom and the
// note-source arpeggiator share: it keeps up to 32 held notes, orders them (with their octaves) into a pattern by
// one of 17 modes, and steps through the pattern on the transport's grid (read back by an alignment delay) or on a
// free-running clock, playing each entry as a note-on, the held note's expressions and, at the gate's end, a
// note-off. What differs between its users is asked through the virtual hooks; the engine limits their answers
// (step length, gate, humanize) to sane ranges, as they come from the front end.
//
// Built on the document thread; messages, connection and processing on the audio thread, without locks and
// without allocation: the pattern and the playing notes have their room from construction, the note buffer drops
// and counts what does not fit, and the random mode and humanize draw from the node's own generator.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/Outport.h"

#include <cstdint>
#include <random>
#include <vector>

namespace engine {
struct Context;
struct NoteEvent;
template <typename T>
class EventBuffer;
} // namespace engine

namespace kst::core {

class AbstractArpeggiatorComponentNode : public ComponentNode {
public:
    /// No record: end every note and forget the keys at the next block.
    static constexpr std::uint32_t RELEASE_NOTES_MESSAGE = 0x10000003;
    static constexpr std::uint32_t NOTE_CODE = 12;
    static constexpr std::uint16_t OUTPUT_CAPACITY = 4096;
    static constexpr std::int32_t MAX_HELD = 32;
    static constexpr std::int32_t MAX_EXTRA_OCTAVES = 10;
    static constexpr std::int32_t MODE_COUNT = 17;
    static constexpr std::int32_t MODE_ALL = 0;
    static constexpr std::int32_t MODE_RANDOM = 7;
    static constexpr std::int32_t MODE_FLOW = 8;
    static constexpr std::int64_t ONE_BEAT = std::int64_t{1} << 32;
    static constexpr std::int64_t NO_END = INT64_MAX;

    struct HeldNote {
        std::uint8_t channel = 0xFF;
        std::uint8_t key = 0xFF;
        float velocity = 0.0f;
        float tuning = 0.0f;
        float pressure = 0.0f;
        float timbre = 0.0f;
        float pan = 0.0f;
        float gain = 1.0f;
        float further = 0.0f;
    };
    struct PatternEntry {
        std::uint16_t held;
        std::int16_t key;
    };
    struct PlayingNote {
        std::uint8_t sourceKey;
        std::uint8_t playedKey;
        std::uint8_t channel;
        std::int64_t end;
    };

    explicit AbstractArpeggiatorComponentNode(EngineObjectInterface* object = nullptr);
    ~AbstractArpeggiatorComponentNode() override;

    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 1; }
    std::uint32_t getInportKind(std::uint32_t) const override { return NOTE_CODE; }
    std::uint32_t getOutportKind(std::uint32_t) const override { return NOTE_CODE; }
    /// The proxy note outport, whatever the index.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The note input, whatever the index.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processf(const engine::Context* context);

    // Settings, for the subclasses' messages and inports (audio thread) and for tests.
    /// Clamped to 0 … 16; applied at the next block.
    void setPendingMode(std::int32_t mode) noexcept;
    /// Clamped to 0 … 10; the pattern is rebuilt at once.
    void setExtraOctaves(std::int32_t extraOctaves);
    void setPatternFlags(bool sortAfterOctaveExpansion, bool removeRepeatedKeys, bool octavePerCycle);
    /// Frames by which the transport's history is read back.
    void setAlignmentDelay(std::int32_t frames) noexcept { mAlignmentDelay = frames; }
    /// Disabling with keys held releases them at the next block before the input passes.
    void setEnabled(bool enabled) noexcept;

    std::int32_t getMode() const noexcept { return mMode; }
    std::int32_t getPendingModeOrMode() const noexcept { return mModeChangePending ? mPendingMode : mMode; }
    std::int32_t getExtraOctaves() const noexcept { return mExtraOctaves; }
    bool sortsAfterOctaveExpansion() const noexcept { return mSortAfterOctaveExpansion; }
    bool removesRepeatedKeys() const noexcept { return mRemoveRepeatedKeys; }
    bool hasOctavePerCycle() const noexcept { return mOctavePerCycle; }
    std::int32_t getAlignmentDelay() const noexcept { return mAlignmentDelay; }
    std::int32_t getStepIndex() const noexcept { return mStepIndex; }
    std::int32_t getOctaveCounter() const noexcept { return mOctaveCounter; }
    std::int32_t getHeldCount() const noexcept { return mHeldCount; }
    const HeldNote& getHeld(std::int32_t index) const noexcept { return mHeld[index]; }
    const std::vector<PatternEntry>& getPattern() const noexcept { return mPattern; }
    const std::vector<PlayingNote>& getPlayingNotes() const noexcept { return mPlaying; }
    std::int32_t getCycleLength() const noexcept;
    /// The pattern entry that step s of the cycle plays (not for "all").
    std::int32_t entryForStep(std::int32_t step) noexcept;
    const engine::EventBuffer<engine::NoteEvent>& getNotes() const noexcept;
    /// The humanize offset: a normal draw (deviation 0.14) clamped to ±1, times getHumanize.
    double nextHumanizeOffset() noexcept;

protected:
    // The hooks, with the base answers.
    virtual void requestReset();
    virtual void resetStep();
    virtual bool isShuffleEnabled() const { return false; }
    virtual bool usesPressureAsVelocity() const { return true; }
    /// 32.32 beats.
    virtual std::int64_t getStepLength() const { return ONE_BEAT / 4; }
    virtual double getGateLength() const { return 0.5; }
    virtual float computeVelocity(float velocity) const { return velocity; }
    virtual std::int32_t transposeKey(std::int32_t key) const { return key; }
    virtual void onStepAdvanced() {}
    virtual bool isFreeRunning() const { return false; }
    virtual bool isRetriggerEnabled() const { return false; }
    virtual bool terminatesNotesImmediately() const { return false; }
    virtual bool areOverlappingNotesEnabled() const { return true; }
    virtual double getHumanize() const { return 0.0; }

    const engine::Outport* getInput() const noexcept { return mInput; }

private:
    struct Positions {
        std::int64_t musical;
        std::int64_t continuous;
    };

    engine::EventBuffer<engine::NoteEvent>& output() noexcept;
    std::int64_t stepLength() const;
    double gateLength() const;
    double humanize() const;
    Positions positionsOf(const engine::Context& context, std::uint32_t frame);
    void alignToGrid(const Positions& positions);
    void humanizeNextStep();
    void handleInputEvent(const engine::NoteEvent& event, std::int32_t time, const Positions& positions);
    void addKey(const engine::NoteEvent& event);
    void releaseKey(std::int32_t index, std::int32_t time);
    void triggerStep(std::int32_t time);
    void endNotesDue(std::int64_t now, std::int32_t time);
    void endAllNotes(std::int32_t time);
    void rebuildPattern();
    void playPatternEntry(std::int32_t time, const PatternEntry& entry, std::int64_t end);
    void stopPlayingNotes(std::int32_t sourceKey, std::int32_t playedKey, std::int32_t channel, std::int32_t time);
    void releaseAllAndReset();
    void recomputeEarliestEnd() noexcept;
    void emit(std::int32_t time, std::int32_t kind, std::int32_t channel, std::int32_t key, float value);
    double uniformDraw() noexcept;
    void pointProxy() noexcept;

protected:
    bool mEnabled = false;
    bool mBypassPending = false;
    bool mSortAfterOctaveExpansion = false;
    bool mRemoveRepeatedKeys = false;
    bool mOctavePerCycle = false;
    std::int32_t mMode = MODE_FLOW;
    std::int32_t mExtraOctaves = 0;
    bool mResetPending = false;
    bool mModeChangePending = false;
    std::int32_t mPendingMode = 0;
    std::int32_t mStepIndex = -1;
    bool mTransportWasPlaying = false;
    std::int32_t mOctaveCounter = 0;

private:
    engine::EventOutport mOwnOutport;
    engine::ProxyEventOutport mProxyOutport;
    const engine::Outport* mInput = nullptr;
    std::int64_t mFreeRunningPosition = 0;
    std::int32_t mAlignmentDelay = 0;
    std::int64_t mNextStepTime = 0;
    std::int64_t mHumanizedNextStepTime = 0;
    std::int64_t mEarliestEnd = NO_END;
    std::uint8_t mHeldCount = 0;
    HeldNote mHeld[MAX_HELD];
    std::vector<PatternEntry> mPattern;
    std::vector<PlayingNote> mPlaying;
    std::mt19937 mRandom;
};

} // namespace kst::core
