// engine/atoms/NoteToMpeMidiComponent.h — the note-to-MPE component of note-effect devices and its node. The node
// reads a note stream, an MPE on/off switch and a pitch-bend range from its inports and, while MPE is on, writes
// the notes as MPE MIDI (NoteToMpeMidiConverter) to its note outport; while off it passes its input through.
// Switching MPE off ends every note sounding on a member channel, so that the note offs that follow on the input
// channels leave none stuck.
//
// The record is document-thread only; the node is built there and runs on the audio thread, without locks, and
// without allocation but the doubling of a full outport buffer.
#pragma once

#include "engine/model/common_atoms/NoteToMpeMidiComponentBase.h"
#include "engine/notes/NoteToMpeMidiConverter.h"

#include "engine/node/ComponentNode.h"

#include "engine/graph/Outport.h"

#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::common_atoms {

class NoteToMpeMidiComponent final : public NoteToMpeMidiComponentBase {
public:
    using NoteToMpeMidiComponentBase::NoteToMpeMidiComponentBase;

    /// A NoteToMpeMidiComponentNode.
    core::EngineObjectNode* instantiateNode() override;
};

class NoteToMpeMidiComponentNode final : public core::ComponentNode {
public:
    static constexpr std::uint32_t NOTES_INPORT = 0;
    static constexpr std::uint32_t MPE_INPORT = 1;
    static constexpr std::uint32_t BEND_RANGE_INPORT = 2;
    static constexpr std::uint32_t INPORTS = 3;
    static constexpr std::uint32_t NOTE_CODE = 12;
    static constexpr std::uint32_t BOOL_VALUES_CODE = 26;
    static constexpr std::uint32_t INT_VALUES_CODE = 25;
    /// The room of a new node's outport.
    static constexpr std::uint16_t OUTPUT_CAPACITY = 32;

    /// MPE inactive, the converter at its defaults, nothing connected.
    explicit NoteToMpeMidiComponentNode(core::EngineObjectInterface* object = nullptr);

    std::uint32_t getNumInports() const override { return INPORTS; }
    std::uint32_t getNumOutports() const override { return 1; }
    /// 12, 26 and 25 for inports 0, 1 and 2; the generic kind (no port) for any other index.
    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// The note outport for 0; null otherwise.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Links inport 0, 1 or 2 to outport (null disconnects), then chooses again; other indexes are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The process function while the notes are connected.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

    const engine::EventBuffer<engine::NoteEvent>& getNotes() const noexcept;
    /// Set by the first block with MPE on, never cleared.
    bool isMpeActive() const noexcept { return mMpeActive; }
    const core::NoteToMpeMidiConverter& getConverter() const noexcept { return mConverter; }

private:
    engine::EventOutport mOutport;
    core::NoteToMpeMidiConverter mConverter;
    bool mMpeActive = false;
    /// Whether the last block ran with MPE on: the first block off then ends the member channels' notes.
    bool mMpeOn = false;
    const engine::Outport* mInputs[INPORTS] = {};
};

} // namespace kst::common_atoms
