// engine/notes/NoteLatchComponentNode.h — the note latch of a control surface's note input: it keeps notes
// sounding after their keys are released (by chord, by toggling, or by velocity; mono keeps one), up to 32 at a
// time, until the mode's rules, a transport stop, the front end's request or disabling release them. The number
// of latched notes goes to the front end through the record of its shared-memory helper, in blocks where it
// changed. While disabled with nothing latched, the output hands the input on untouched.
//
// Built on the document thread; messages, connection and processing on the audio thread, without locks and
// without allocation: the output buffer has its room from construction and drops and counts what does not fit.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/Outport.h"

#include <cstddef>
#include <cstdint>

namespace engine {
struct Context;
struct NoteEvent;
template <typename T>
class EventBuffer;
} // namespace engine

namespace kst::core {

class EngineSharedMemoryHelperNode;
class EngineObject;
class NoteLatchComponent;

class NoteLatchComponentNode final : public ComponentNode {
public:
    // Messages; the modes arrive as their integers.
    static constexpr std::uint32_t ENABLED_MESSAGE = 0;
    static constexpr std::uint32_t MODE_MESSAGE = 1;
    static constexpr std::uint32_t MONO_MESSAGE = 2;
    static constexpr std::uint32_t THRESHOLD_MESSAGE = 3;
    /// No record: release every latched note at the next block.
    static constexpr std::uint32_t RELEASE_NOTES_MESSAGE = 4;

    static constexpr std::int32_t CHORD = 0;
    static constexpr std::int32_t TOGGLE = 1;
    static constexpr std::int32_t VELOCITY = 2;

    static constexpr std::int32_t MAX_LATCHED = 32;
    static constexpr std::uint32_t NOTE_CODE = 12;
    /// Bytes of the count at the helper's record.
    static constexpr std::size_t RECORD_SIZE = sizeof(std::int32_t);
    static constexpr std::uint16_t OUTPUT_CAPACITY = 1024;

    struct Settings {
        bool enabled = false;
        std::int32_t mode = CHORD;
        std::int32_t velocityThreshold = 64;
        bool mono = false;
    };

    /// The node of "note_latch_component": its settings, and the node of its "engine_analysis_helper" held with
    /// a record of RECORD_SIZE bytes (none without a helper). Document thread.
    static EngineObjectNode* createFor(EngineObject& object);

    /// helper: where the count goes; null publishes nothing. The node holds it and deletes it with itself.
    NoteLatchComponentNode(EngineObjectInterface* object, const Settings& settings,
                           EngineSharedMemoryHelperNode* helper = nullptr);
    ~NoteLatchComponentNode() override;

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

    /// What readers take: the latch's own notes while enabled or holding notes, else the input.
    const engine::EventOutport* getNoteOutput() const noexcept { return &mProxyOutport; }
    const engine::EventBuffer<engine::NoteEvent>& getNotes() const noexcept;
    std::int32_t getLatchedCount() const noexcept { return mLatchedCount; }
    /// Whether the output is the latch's own: enabled, or notes still latched.
    bool isEngaged() const noexcept { return mSettings.enabled || mLatchedCount > 0; }
    const Settings& getSettings() const noexcept { return mSettings; }
    EngineSharedMemoryHelperNode* getHelperNode() const noexcept { return mHelper; }

protected:
    void heldNodeGoes(EngineObjectNode& node) noexcept override;

private:
    struct Latched {
        std::uint8_t channel = 0xFF;
        std::uint8_t key = 0xFF;
    };

    engine::EventBuffer<engine::NoteEvent>& output() noexcept;
    void pointProxy() noexcept;
    void handleNote(const engine::NoteEvent& event);
    void handleChordNote(const engine::NoteEvent& event);
    /// Takes (channel, key) out of the list with a note-off at time; false when it was not latched.
    bool unlatch(std::int32_t channel, std::int32_t key, std::int32_t time);
    void latch(const engine::NoteEvent& event);
    void releaseAll(std::int32_t time);
    void publishCount(std::int32_t before) noexcept;

    Settings mSettings;
    EngineSharedMemoryHelperNode* mHelper;
    engine::EventOutport mOwnOutport;
    engine::ProxyEventOutport mProxyOutport;
    const engine::Outport* mInput = nullptr;
    std::uint8_t mLatchedCount = 0;
    Latched mLatched[MAX_LATCHED];
    std::int32_t mChordKey = -1;
    std::int32_t mChordChannel = -1;
    bool mChordHeld = false;
    bool mReleaseRequested = false;
    bool mTransportWasPlaying = false;
};

} // namespace kst::core
