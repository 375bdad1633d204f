// engine/analysis/NoteDisplayNodes.h — the analysis nodes that read a note stream: the note LED, lit while any
// note of the stream is held, and the note observer, which shows the sounding and released keys with their
// velocities and expressions when they are heard, delayed by the project's processing delay less the delay
// already present where it listens.
//
// Document thread while built; audio thread once in the graph. Tracks, device chains and note sources embed a
// note LED of their atom (the atom constructor, connectInport, clearAllBuffers).
#pragma once

#include "engine/analysis/AnalysisNodes.h"

#include "engine/graph/ActiveNoteSet.h"
#include "engine/graph/PortTypeCode.h"

#include <cstddef>
#include <cstdint>

namespace engine {
template <typename T>
class EventBuffer;
struct NoteEvent;
} // namespace engine

namespace kst::core {

/// The note LED: its int32 record reads 1 while a note of the stream is held (by channel and key), written every
/// block.
class NoteLedAtomNode final : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr std::size_t RECORD_SIZE = 4;

    /// The LED of the atom; embedding nodes make theirs this way too.
    explicit NoteLedAtomNode(SharedMemoryAnalysisAtom& atom) : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE) {}
    /// Without a model, for the given helper node (may be null).
    NoteLedAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept
        : SharedMemoryAnalysisAtomNode(object, helperNode)
    {
    }

    const engine::ActiveNoteSet& getNotes() const noexcept { return mNotes; }
    /// Note-ons and offs skipped for a key outside 0..127, since the node was made.
    std::uint32_t getSkippedEvents() const noexcept { return mSkippedEvents; }

    std::uint32_t getNumInports() const override { return 1; }
    /// Note events.
    std::uint32_t getInportKind(std::uint32_t) const override { return engine::NOTE_PORT_CODE; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// No note held, dark in the record too.
    void stop() override;
    /// No note held.
    void clearAllBuffers() override;
    /// Without a process function no note is held.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    const engine::Outport* mInput = nullptr;
    engine::ActiveNoteSet mNotes;
    std::uint32_t mSkippedEvents = 0;
};

/// The note observer. Its 2,080-byte record: the sounding keys and the keys a choke released (two uint64 words
/// each, bit k % 64 of word k / 64), then per key the note-on velocity and the latest tuning, timbre and pressure
/// values (four float[128]). Events wait in a ring inside the node until they are heard.
class NoteObserverAtomNode final : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr std::size_t SOUNDING_OFFSET = 0;
    static constexpr std::size_t RELEASED_OFFSET = 16;
    static constexpr std::size_t VELOCITY_OFFSET = 32;
    static constexpr std::size_t TUNING_OFFSET = 544;
    static constexpr std::size_t TIMBRE_OFFSET = 1056;
    static constexpr std::size_t PRESSURE_OFFSET = 1568;
    static constexpr std::size_t RECORD_SIZE = 2080;
    /// Entries of the pending ring; one stays free, so RING_SIZE - 1 events can wait.
    static constexpr std::int32_t RING_SIZE = 4096;

    explicit NoteObserverAtomNode(SharedMemoryAnalysisAtom& atom) : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE) {}
    /// Without a model, for the given helper node (may be null).
    NoteObserverAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept
        : SharedMemoryAnalysisAtomNode(object, helperNode)
    {
    }

    /// Events waiting to be heard.
    std::int32_t getPendingCount() const noexcept { return (mWrite - mRead) & (RING_SIZE - 1); }
    /// Events that found the ring full, since the node was made.
    std::uint32_t getDroppedEvents() const noexcept { return mDroppedEvents; }
    /// Events skipped for a key outside 0..127, since the node was made.
    std::uint32_t getSkippedEvents() const noexcept { return mSkippedEvents; }

    std::uint32_t getNumInports() const override { return 1; }
    /// Note events.
    std::uint32_t getInportKind(std::uint32_t) const override { return engine::NOTE_PORT_CODE; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Runs whenever shown, connected or not: what waits is still applied.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    /// What the record needs of a note event, with its frame counted from the node's first block.
    struct Pending {
        std::int64_t frame;
        float value;
        std::int16_t type;
        std::int16_t key;
    };

    /// Applies the events heard in this block up to the first that must wait, whose index it returns; for a
    /// ring with nothing waiting.
    std::uint32_t applyHeard(const engine::EventBuffer<engine::NoteEvent>& events, unsigned char* record,
                             std::int64_t heardBefore) noexcept;
    /// Puts the events from first on into the ring.
    void take(const engine::EventBuffer<engine::NoteEvent>& events, std::uint32_t first) noexcept;

    const engine::Outport* mInput = nullptr;
    // A slot is written before it is read, so the ring is not cleared: a new node leaves its 64 KiB untouched.
    Pending mRing[RING_SIZE];
    std::int32_t mRead = 0;
    std::int32_t mWrite = 0;
    /// Frames of the blocks run so far: waiting frames stay put while the blocks move on, and a hidden node's
    /// time stands still.
    std::int64_t mFramesRun = 0;
    std::uint32_t mDroppedEvents = 0;
    std::uint32_t mSkippedEvents = 0;
};

} // namespace kst::core
