// engine/analysis/AnalysisNodes.h — the nodes that write display values into the front end's shared memory: the
// helpers that carry the front end's wish for updates and the address of a record, the base of every analysis
// atom's node, the VU meter, the LEDs, the boolean and integer observers, the scope observer's rolling envelope,
// and the cyclic buffer of int16 values (the block loads, for the document's CPU-load buffer).
//
// Document thread while built; audio thread once in the graph. Records are resolved on the document thread; a
// process function only writes through the address it was handed, never maps, allocates or locks.
#pragma once

#include "engine/node/ComponentNode.h"
#include "engine/node/SharedMemorySlotHolder.h"

#include "engine/model/core/HelperNodeLink.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace engine {
struct Context;
class Outport;
} // namespace engine

namespace kst::core {

class ScopeObserverComponent;
class SharedMemoryAnalysisAtom;
class ValueLedAtom;

/// The node of "engine_analysis_helper": whether the front end shows the object, handed on to the node that owns
/// this one when it asked for it.
class EngineAnalysisHelperNode : public ComponentNode {
public:
    /// One bool: the publishing flag.
    static constexpr std::uint32_t PUBLISHING_MESSAGE = 0;
    static constexpr std::int32_t NO_OWNER_MESSAGE = -1;

    /// Takes the publishing flag from object when it is an analysis helper.
    explicit EngineAnalysisHelperNode(EngineObjectInterface* object) noexcept;

    bool isPublishing() const noexcept { return mPublishing; }
    std::int32_t getOwnerMessageId() const noexcept { return mOwnerMessageId; }
    /// The id under which the owner node hears of the flag; NO_OWNER_MESSAGE for none.
    void setOwnerMessageId(std::int32_t messageId) noexcept { mOwnerMessageId = messageId; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    bool mPublishing = false;
    std::int32_t mOwnerMessageId = NO_OWNER_MESSAGE;
};

/// The node of "engine_shared_memory_helper": holds the address of its object's record in the shared memory.
class EngineSharedMemoryHelperNode final : public EngineAnalysisHelperNode, public SharedMemorySlotHolder {
public:
    /// One pointer: the new record's address, or null.
    static constexpr std::uint32_t RECORD_MESSAGE = 1;

    explicit EngineSharedMemoryHelperNode(EngineObjectInterface* object) noexcept : EngineAnalysisHelperNode(object)
    {
    }
    /// Gives back the record it still holds: its holder deletes it on the document thread once nothing writes
    /// the record, also when the helper object's drop never reached it because both went in one batch. A helper
    /// object that lives on hears that its node went.
    ~EngineSharedMemoryHelperNode() override;

    /// Takes the record its object resolved, and its tie to the object. Document thread.
    void refresh() override;
    /// The publishing flag, and a new record: taken, then the previous one released, as nothing writes it now.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Null while the front end assigned no record, or one that could not be mapped.
    void* getSlotAddress() const noexcept override { return mSlotAddress; }
    void setSlotAddress(void* address) noexcept { mSlotAddress = address; }

private:
    void* mSlotAddress = nullptr;
    HelperNodeLink mObjectLink;
};

/// The base of every analysis atom's node: computes only while the front end shows the atom, and keeps its parent
/// awake only then, when the atom asks for it.
class AnalysisAtomNode : public ComponentNode {
public:
    /// One bool: the publishing flag, from the helper node.
    static constexpr std::uint32_t PUBLISHING_MESSAGE = 0;
    /// One int32: the delay of the analysed signal against the input, in frames.
    static constexpr std::uint32_t ABSOLUTE_DELAY_MESSAGE = 1;

    /// Deletes the helper node it owns.
    ~AnalysisAtomNode() override;

    bool isPublishing() const noexcept { return mPublishing; }
    std::int32_t getAbsoluteDelay() const noexcept { return mAbsoluteDelay; }
    /// Null for a node made without one.
    EngineSharedMemoryHelperNode* getHelperNode() const noexcept { return mHelperNode; }

    /// 0 and 1 above, the voice count and settings node; other ids are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    /// Not publishing, no delay, keeping the parent awake; owns helperNode (may be null) from here on.
    AnalysisAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept;

    /// Takes helperNode as its own, deleting a different one held before, and becomes its owner.
    void adoptHelperNode(EngineSharedMemoryHelperNode* helperNode);
    void setPublishing(bool publishing) noexcept;
    void setAbsoluteDelay(std::int32_t delay) noexcept { mAbsoluteDelay = delay; }
    void setKeepParentAwake(bool keep) noexcept;

private:
    EngineSharedMemoryHelperNode* mHelperNode = nullptr;
    bool mPublishing = false;
    /// The atom's wish; the parent is kept awake exactly while publishing and this are both set.
    bool mKeepParentAwake = true;
    std::int32_t mAbsoluteDelay = 0;
};

/// The base of every analysis node that writes a record: its record is its helper node's.
class SharedMemoryAnalysisAtomNode : public AnalysisAtomNode {
public:
    /// The record's address; null without one. Audio thread.
    void* getRecord() const noexcept
    {
        return getHelperNode() != nullptr ? getHelperNode()->getSlotAddress() : nullptr;
    }

protected:
    /// Takes the node of the atom's helper (made on first use) and owns it, resolving the record for recordSize
    /// bytes; hears the helper's flag as message 0; copies the flag, the delay and whether to keep the parent
    /// awake from the model. Document thread.
    SharedMemoryAnalysisAtomNode(SharedMemoryAnalysisAtom& atom, std::size_t recordSize);
    /// Without a model: the given helper node (may be null), not publishing until told.
    SharedMemoryAnalysisAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept;
};

/// The size to resolve the atom's record with: the front end's header word's when the record lies inside its
/// chunk at that size, headerSize when not; unplacedSize while no record is placed. Document thread.
std::size_t frontEndRecordSizeOf(SharedMemoryAnalysisAtom& atom, std::size_t headerSize, std::size_t unplacedSize);

/// The level meter: peak and mean-square power of one or two channels, a clip flag and a peak hold, published
/// into its 24-byte record about every 15 ms of audio.
class VuMeterNode final : public SharedMemoryAnalysisAtomNode {
public:
    /// No arguments: the peak hold back to 0.
    static constexpr std::uint32_t RESET_PEAK_HOLD_MESSAGE = 2;
    /// One int32: the channel count (1 and 2 are processed).
    static constexpr std::uint32_t CHANNEL_COUNT_MESSAGE = 3;
    static constexpr std::size_t RECORD_SIZE = 24;
    /// Clip flags shown after one block above full scale.
    static constexpr std::int32_t CLIP_PUBLICATIONS = 5;

    /// The record as the front end reads it.
    struct Record {
        float peak[2];
        float meanSquare[2];
        std::int32_t clip;
        float peakHold;
    };
    static_assert(sizeof(Record) == RECORD_SIZE);

    /// A meter of the atom; other nodes embed their meter this way too.
    explicit VuMeterNode(SharedMemoryAnalysisAtom& atom);
    /// Without a model, for channels (1 or 2 are processed) and the given helper node.
    VuMeterNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                std::int32_t channels) noexcept;

    std::int32_t getChannels() const noexcept { return mChannels; }
    bool isSilent() const noexcept { return mSilent; }
    /// What the meter measures; null while disconnected.
    const engine::Outport* getInput() const noexcept { return mInput; }
    /// The held peak of channel 0 or 1; 0 once cleared.
    float getPeak(std::uint32_t channel) const noexcept { return mPeak[channel & 1]; }

    std::uint32_t getNumInports() const override { return 1; }
    /// The port type code: stereo audio for two channels, else mono audio.
    std::uint32_t getInportKind(std::uint32_t) const override { return mChannels == 2 ? 1 : 0; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// 2 and 3 above; the rest is the analysis node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// While the input is active the meter runs even when silent.
    void setInportActive(std::uint32_t index, bool active);
    void stop() override;
    void clearAllBuffers() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processMono(const engine::Context* context);
    void processStereo(const engine::Context* context);

private:
    void clearState() noexcept;
    /// Runs again, if shown and connected, until it has published silence with its input inactive.
    void wake();
    /// Zeros in the record but for a non-negative peak hold, which stays; then silent.
    void resetRecord() noexcept;
    /// A constant zero at rest publishes nothing; with the input inactive the meter sleeps.
    void restAtConstantZero();
    void updateDecay(const engine::Context* context) noexcept;
    void publish(float peak0, float peak1, float meanSquare0, float meanSquare1, float peakSincePublish);

    const engine::Outport* mInput = nullptr;
    std::int32_t mChannels = 0;
    float mMeanSquare[2] = {0.0f, 0.0f};
    float mPeak[2] = {0.0f, 0.0f};
    float mPeakSincePublish = 0.0f;
    std::int32_t mClipCountdown = 0;
    bool mHasHistory = false;
    std::uint32_t mCachedFrames = 0;
    float mDecay = 0.0f;
    float mDecaySquared = 0.0f;
    bool mInputActive = true;
    bool mSilent = false;
};

/// The trigger LED: lit for 0.1 s after the last trigger of a block. Its int32 record (1 lit, 0 dark) is written
/// only when it lights or goes dark.
class TriggerLedAtomNode final : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr std::size_t RECORD_SIZE = 4;
    /// Seconds lit after a trigger, as the single-precision constant the hold is computed from.
    static constexpr float HOLD_SECONDS = 0.1f;

    explicit TriggerLedAtomNode(SharedMemoryAnalysisAtom& atom) : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE) {}
    /// Without a model, for the given helper node (may be null).
    TriggerLedAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept
        : SharedMemoryAnalysisAtomNode(object, helperNode)
    {
    }

    /// Frames until the LED goes dark; positive while lit.
    float getRemaining() const noexcept { return mRemaining; }

    std::uint32_t getNumInports() const override { return 1; }
    /// Trigger events.
    std::uint32_t getInportKind(std::uint32_t) const override { return 8; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Dark, in the record too.
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    const engine::Outport* mInput = nullptr;
    float mRemaining = 0.0f;
};

/// The value LED and the gain-change meter: the current value of a control signal, summed over the owning
/// module's active voices, written on display ticks when it moved by more than 0.002. The inputs have room for
/// every voice a module can have, made with the node, so a voice count changes nothing but the count.
class ValueLedAtomNode final : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr std::size_t RECORD_SIZE = 4;
    static constexpr std::uint32_t MAX_VOICES = 1024;
    /// A smaller change is not written.
    static constexpr float CHANGE_THRESHOLD = 0.002f;

    /// A LED of the atom, resting at the atom's rest value.
    explicit ValueLedAtomNode(ValueLedAtom& atom);
    /// Without a model, for the given helper node (may be null) and rest value.
    ValueLedAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode, float restValue);

    float getRestValue() const noexcept { return mRestValue; }
    float getLastPublished() const noexcept { return mLastPublished; }

    std::uint32_t getNumInports() const override { return 1; }
    /// A mono signal per voice.
    std::uint32_t getInportKind(std::uint32_t) const override { return 0; }
    bool hasVoiceInports() const override { return getVoiceCount() > 1; }
    /// Any index: the input of voice 0.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The input of the voice; a voice beyond the room is ignored.
    void connectVoiceInport(std::uint32_t inportIndex, std::uint32_t voice, const engine::Outport* outport) override;
    /// At most MAX_VOICES; the inputs of voices beyond the new count are dropped.
    void setVoiceCount(std::uint32_t count) override;
    /// The rest value, in the record too.
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    float currentValue() const noexcept;

    std::vector<const engine::Outport*> mInputs;
    float mRestValue = 0.0f;
    float mLastPublished = 0.0f;
};

/// The boolean observer: the value a boolean stream holds at the start of each block, as one byte.
class BooleanObserverAtomNode final : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr std::size_t RECORD_SIZE = 1;

    explicit BooleanObserverAtomNode(SharedMemoryAnalysisAtom& atom)
        : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE)
    {
    }
    /// Without a model, for the given helper node (may be null).
    BooleanObserverAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept
        : SharedMemoryAnalysisAtomNode(object, helperNode)
    {
    }

    std::uint32_t getNumInports() const override { return 1; }
    /// A boolean discrete parameter.
    std::uint32_t getInportKind(std::uint32_t) const override { return 26; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// 0 in the record.
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    const engine::Outport* mInput = nullptr;
};

/// The integer observer: an integer stream's value at the start of each block, or an event port's last value of
/// the block (0 in a block without events), as an int32 written every block.
class IntObserverAtomNode final : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr std::size_t RECORD_SIZE = 4;

    explicit IntObserverAtomNode(SharedMemoryAnalysisAtom& atom) : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE) {}
    /// Without a model, for the given helper node (may be null).
    IntObserverAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept
        : SharedMemoryAnalysisAtomNode(object, helperNode)
    {
    }

    std::uint32_t getNumInports() const override { return 1; }
    /// Integer events; an integer discrete parameter is taken too.
    std::uint32_t getInportKind(std::uint32_t) const override { return 13; }
    /// A discrete-parameter outport is read as a stream, any other event outport as events; never both.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// 0 in the record.
    void stop() override;
    /// Without a process function the record reads 0.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    const engine::Outport* mDiscreteInput = nullptr;
    const engine::Outport* mEventInput = nullptr;
};

/// The node of "scope_observer_component": the envelope of one mono signal as a rolling history of about 180
/// points a second, each the minimum and maximum of the samples it covers, in a ring of 1,024 points that the
/// front end reads up to the write index. The node embeds its component's helper node and deletes it with
/// itself; it has a process function only while the front end shows the history and an input is connected.
class ScopeObserverComponentNode final : public ComponentNode {
public:
    /// One bool: the publishing flag, from the helper node.
    static constexpr std::uint32_t PUBLISHING_MESSAGE = 0;
    static constexpr std::int32_t RING_POINTS = 1024;
    /// Record offsets: the int32 write index (the slot the next point takes), then the points, each float
    /// minimum and float maximum.
    static constexpr std::size_t INDEX_OFFSET = 0;
    static constexpr std::size_t POINTS_OFFSET = 4;
    static constexpr std::size_t POINT_SIZE = 8;
    static constexpr std::size_t RECORD_SIZE = POINTS_OFFSET + POINT_SIZE * RING_POINTS;
    static constexpr double POINTS_PER_SECOND = 180.0;

    /// The node of component with its helper's node, made on first use and held from here on; samples per point
    /// from the current engine's rate. Document thread.
    explicit ScopeObserverComponentNode(ScopeObserverComponent& component);
    /// Without a model: the given helper node (may be null), samples per point for sampleRate.
    ScopeObserverComponentNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                               double sampleRate) noexcept;
    /// Deletes the helper node it holds.
    ~ScopeObserverComponentNode() override;

    /// Samples per point at a rate: a 180th of it, at least 1 (a rate below 180 Hz, or none, gives a point per
    /// sample).
    static std::int32_t samplesPerPointAt(double sampleRate) noexcept;

    std::int32_t getSamplesPerPoint() const noexcept { return mSamplesPerPoint; }
    /// Samples the current point has taken.
    std::int32_t getFramesInPoint() const noexcept { return mFramesInPoint; }
    /// Null for a node made without one.
    EngineSharedMemoryHelperNode* getHelperNode() const noexcept { return mHelperNode; }

    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 0; }
    /// Mono audio.
    std::uint32_t getInportKind(std::uint32_t) const override { return 0; }
    /// Any index: the input.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The publishing flag, the voice count and the settings node; other ids are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The settings node; while publishing, runs and keeps its parent awake from the start.
    void initialize() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// Takes the block into the history; nothing without a record or an input, the current point kept.
    void process(const engine::Context* context);

private:
    bool isPublishing() const noexcept { return mHelperNode != nullptr && mHelperNode->isPublishing(); }
    void takeSamples(unsigned char* record, const float* samples, std::int32_t stride, std::uint32_t frames) noexcept;
    /// As many samples of value: the cost follows the points completed, not the frames.
    void takeConstant(unsigned char* record, float value, std::uint32_t frames) noexcept;
    /// The point into the slot the record's index names, then the advanced index.
    void storePoint(unsigned char* record, float minimum, float maximum) noexcept;

    EngineSharedMemoryHelperNode* mHelperNode = nullptr;
    const engine::Outport* mInput = nullptr;
    std::int32_t mSamplesPerPoint = 1;
    std::int32_t mFramesInPoint = 0;
    // The first point starts empty: its range is its samples' alone.
    float mMinimum = std::numeric_limits<float>::infinity();
    float mMaximum = -std::numeric_limits<float>::infinity();
};

/// The node of "cyclic_buffer_analysis_component": a ring of int16 values in shared memory, its write position
/// (int32) at the start, which the front end reads at its own pace.
class CyclicBufferAnalysisComponentNode final : public ComponentNode {
public:
    explicit CyclicBufferAnalysisComponentNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// The ring: the int32 position, then capacity int16 values; null (or a capacity below 1) for none. The
    /// memory must stay mapped while the node may publish.
    void setSharedBuffer(void* buffer, std::int32_t capacity) noexcept;
    /// Whether the front end shows the buffer, and so whether the node publishes.
    void setPublishing(bool publishing) noexcept { mPublishing = publishing ? PUBLISHING : 0; }
    bool isPublishing() const noexcept { return mPublishing == PUBLISHING && mBuffer != nullptr; }

    /// Stores value at the write position, then that position at the ring's start, and moves on; nothing while
    /// not publishing. Audio thread.
    void publish(std::int16_t value) noexcept;

private:
    static constexpr std::int32_t PUBLISHING = 1;

    std::int32_t mPublishing = 0;
    unsigned char* mBuffer = nullptr;
    std::int32_t mPosition = 0;
    std::int32_t mCapacity = 0;
};

/// Installs the node factories of the classes above; once at start-up.
void installAnalysisNodeFactories();

} // namespace kst::core
