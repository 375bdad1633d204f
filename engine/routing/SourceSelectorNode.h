// engine/routing/SourceSelectorNode.h — the node of a source selector: it connects to the one source bus the user
// picked for a track's input or a source routing component, delays it by the compensation delay when asked, and,
// for a track, filters and re-channels the live notes of the source and turns pitch bend into per-note pitch.
//
// Its owner runs it each block (process) before it reads the selector's outports. The delay lines are built on
// the document thread: at construction, or in the records of messages 1 and 2 (SourceSelector), which the audio
// thread only swaps in. Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/routing/BusNodes.h"
#include "engine/routing/NoteStreams.h"

#include "engine/model/core/SourceSelector.h"

#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/graph/ActiveNoteSet.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>

namespace kst::core {

class SourceSelectorOwner;

/// The node base of both selectors.
class IoBusSelectorNode : public EngineObjectNode {
protected:
    using EngineObjectNode::EngineObjectNode;
};

class SourceSelectorNode final : public IoBusSelectorNode, public SourceSelectorDelayMessageMaker {
public:
    using NoteDelay = engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>;

    /// Events the filtered input holds; a block with more drops and counts the rest, as the audio thread never
    /// grows it.
    static constexpr std::uint16_t FILTERED_CAPACITY = 1024;
    /// The longest delay the lines take, in frames.
    static constexpr std::int32_t MAX_DELAY = engine::FixedDelayProcessor::MAX_DELAY;

    /// Nothing selected yet, the delays as stored; an effective delay beyond MAX_DELAY is taken as MAX_DELAY.
    /// Processors built now size their lines from the current engine. Document thread. Throws std::bad_alloc.
    SourceSelectorNode(EngineObjectInterface* object, std::int32_t delay, bool compensate);
    ~SourceSelectorNode() override;

    /// Selects source (null for none; a node of neither kind selects nothing of either) and connects the delay of
    /// its kind to it. With notify, an owner track also connects its inputs again, marks its note input new, and
    /// the held notes are forgotten. Audio thread (document thread before the graph).
    void setSelectedSource(SourceIoBusNode* source, bool notify);
    SourceIoBusNode* getSelectedSource() const noexcept { return mSelected; }
    /// The selection as an audio or a note source; null when it is not one.
    AudioSourceNode* getSelectedAudioSource() const noexcept;
    NoteSourceNode* getSelectedNoteSource() const noexcept;

    std::int32_t getDelay() const noexcept { return mDelay; }
    bool isCompensating() const noexcept { return mCompensate; }
    /// Whether readers take the delayed outports: compensation on with a delay above 0.
    bool isDelaying() const noexcept { return mCompensate && mDelay > 0; }
    /// The delay the lines run, in frames: the compensation delay while compensating, else 0.
    std::int32_t getLineDelay() const noexcept { return mNoteDelay.getDelay(); }
    /// Null for a node built without an engine, which has no audio delay.
    const engine::AudioOutport* getDelayedAudioOutport() const noexcept { return mDelayedAudio; }
    const engine::EventOutport* getDelayedNoteOutport() const noexcept { return mDelayedNotes; }
    /// What a reader of the selected note source hears: the delayed outport while delaying, else the source's
    /// own; null while no note source is selected.
    const engine::EventOutport* getNoteStream() const noexcept;

    /// The owner track's live input after filterTrackInput.
    const engine::EventOutport& getFilteredOutport() const noexcept { return mFilteredOutport; }
    const NoteStream& getFilteredNotes() const noexcept { return mFiltered; }
    /// The notes sounding on the filtered output.
    const engine::ActiveNoteSet& getHeldNotes() const noexcept { return mHeld; }
    /// The last pitch bend, a fraction of its range (−1 to just under 1).
    float getCurrentBend() const noexcept { return mBend; }

    /// The track whose input this selects; null for a routing component's selector. Not owned: the track
    /// owns the selector's node.
    void setOwnerTrack(SourceSelectorOwner* owner) noexcept { mOwner = owner; }
    SourceSelectorOwner* getOwnerTrack() const noexcept { return mOwner; }

    /// The selector's block: nothing but an empty filtered input while a track's source is not a live input
    /// (the track reads that source itself); else the delay of the selection's kind while delaying, then
    /// filterTrackInput. Audio thread.
    void process(const engine::Context* context);
    /// The owner track's live input of this block, into the filtered output: empty without an owner; note offs
    /// for every held note when the track asks for a release; then the selected note source's events that pass
    /// the track's channel filter, moved to its override channel, pitch bend turned into pitch expressions of the
    /// held notes when the track asks for it. The track recorder calls it too. Audio thread.
    void filterTrackInput();
    /// filterTrackInput unless the selector's block or this already did in the block of blockCounter (the
    /// context's): a second pass would lose the release a track asked for. Audio thread.
    void filterTrackInputOnce(std::uint64_t blockCounter);

    /// 0: setSelectedSource with notification; 1 and 2: the delay or the switch, with the lines that the record
    /// brings (a record without them changes nothing, as the audio thread would have to make them). Others are
    /// ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Selects the existing node of the model's "engine_source" again, with notification. Document thread.
    void resolveReferences(EngineObjectInterface* object) override;
    std::unique_ptr<engine::Arguments> makeDelayMessage(std::uint32_t messageId, std::int32_t delay,
                                                        bool compensate) const override;

private:
    class DelayLines;

    engine::FixedDelayProcessor mAudioDelay;
    NoteDelay mNoteDelay;
    const engine::AudioOutport* mDelayedAudio;
    const engine::EventOutport* mDelayedNotes;
    SourceIoBusNode* mSelected = nullptr;
    AudioSourceNode* mAudio = nullptr;
    NoteSourceNode* mNotes = nullptr;
    SourceSelectorOwner* mOwner = nullptr;
    std::int32_t mDelay;
    bool mCompensate;
    float mBend = 0.0f;
    /// The block counter of the last block filtered; none at first.
    std::uint64_t mFilteredBlock = UINT64_MAX;
    engine::ActiveNoteSet mHeld;
    engine::EventOutport mFilteredOutport;
    NoteStream& mFiltered;
};

} // namespace kst::core
