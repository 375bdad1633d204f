// engine/routing/BusNodes.h — the node bases of the routing's buses. Every source bus (track outputs, device and
// chain outputs, sends, hardware inputs, keyboards and note inputs) has a node of the SourceIoBusNode family, and
// every destination bus a DestinationIoBusNode whose source list mirrors its object's "sources" list. Audio
// sources answer what destinations, selectors and recorders ask of any source: whether it is a live input, its
// buffer of this block, its outport and the shift of a recording taken from it; note sources their note outport.
//
// Document thread while built; audio thread once in the graph (the source list changes between blocks).
#pragma once

#include "engine/node/ComponentNode.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
struct Context;
class Outport;
class AudioBuffer;
class AudioOutport;
class EventOutport;
} // namespace engine

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class AudioSourceNode;
class NoteSourceNode;
class SelectableNoteSourceNode;

/// The audio buses whose bus type decides their channels.
enum class PlayedBusKind { DESTINATION, HARDWARE_SOURCE };

/// An error line for the first audio bus of its kind in the process whose bus type is neither mono nor stereo,
/// naming the object's class (none without an object); later ones of the kind are not played either, but say
/// nothing. Such a bus is the front end's fault, which one line tells, where a line for every bus at every login
/// would bury the log; it comes from outside, so it is no assertion. Document thread.
void reportBusTypeNotPlayed(PlayedBusKind kind, EngineObjectInterface* object);

class VuMeterNode;

/// The meter of a bus, when it has one: the node of its object's "vu_meter", owned by the bus's node.
class IoBusNode : public ComponentNode {
public:
    /// Deletes the meter, unless its object queued the meter's deletion.
    ~IoBusNode() override;

    /// Null without one.
    VuMeterNode* getMeter() const noexcept { return mMeter; }
    /// METER_NODE_MESSAGE (BusMeter.h): the node of a new meter, which takes the old one's place and input; the
    /// old one is left to its object, which queued its deletion if it went. Other ids are the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    using ComponentNode::ComponentNode;

    /// Takes the node of meterObject (made on first use; null, or an object whose node is no meter, for none),
    /// deleting a different one held before, and connects its input to measured. Document thread.
    void refreshMeter(orrery::core::ModelObject* meterObject, const engine::Outport* measured);
    /// The meter's block, when it has a process function. Audio thread.
    void runMeter(const engine::Context* context);

private:
    /// Connects the meter, when there is one, to what it measures and makes this node its owner.
    void connectMeter();

    VuMeterNode* mMeter = nullptr;
    const engine::Outport* mMeasured = nullptr;
};

class SourceIoBusNode : public IoBusNode {
public:
    /// The node as an audio or a note source; null for the other kind. Cheaper than a cast on the audio thread.
    virtual AudioSourceNode* asAudioSource() noexcept { return nullptr; }
    virtual NoteSourceNode* asNoteSource() noexcept { return nullptr; }

protected:
    using IoBusNode::IoBusNode;
};

class AudioSourceNode : public SourceIoBusNode {
public:
    /// Fed from outside the engine's graph (a hardware input): a constant of the class.
    virtual bool isLiveInput() const noexcept = 0;
    /// The buffer destinations sum this block; null for none.
    virtual engine::AudioBuffer* getAudioBuffer() noexcept = 0;
    /// The outport selectors and routing components connect to; null for none.
    virtual const engine::AudioOutport* getAudioOutport() const noexcept = 0;
    /// Frames by which a recording taken from the source is shifted, for the caller's default and base delays.
    /// 0 here.
    virtual std::uint32_t getRecordingDelay(std::uint32_t defaultDelay, std::uint32_t baseDelay) const;

    /// 1 mono, 2 stereo, 0 for a bus type the engine does not play.
    std::uint32_t getChannelCount() const noexcept { return mChannelCount; }
    AudioSourceNode* asAudioSource() noexcept final { return this; }

    /// The channel count of a bus type's integer: mono (0) 1, stereo (1) 2, any other 0.
    static std::uint32_t channelCountOfBusType(std::int32_t busType) noexcept;

protected:
    AudioSourceNode(EngineObjectInterface* object, std::uint32_t channelCount) noexcept
        : SourceIoBusNode(object), mChannelCount(channelCount)
    {
    }

private:
    const std::uint32_t mChannelCount;
};

class NoteSourceNode : public SourceIoBusNode {
public:
    /// Fed from outside the engine's graph (keyboards, MIDI inputs): a constant of the class.
    virtual bool isLiveInput() const noexcept = 0;
    /// Frames by which notes recorded from the source are shifted, for the caller's default delay. 0 here.
    virtual std::uint32_t getRecordingDelay(std::uint32_t defaultDelay) const;

    /// The outport of the source's notes; null while it has none.
    const engine::EventOutport* getNoteOutport() const noexcept { return mNoteOutport; }
    NoteSourceNode* asNoteSource() noexcept final { return this; }
    /// The node as a selectable source, whose MIDI channel and attachment destinations use; null for others.
    virtual SelectableNoteSourceNode* asSelectableNoteSource() noexcept { return nullptr; }
    /// What a source that others feed (its owner, a MIDI-out routing component) takes from them: the outport of
    /// its notes (null for none; not owned) and the MIDI channel it plays on. A source that makes its own notes
    /// ignores both. Audio thread once in the graph.
    virtual void setNoteOutport(const engine::EventOutport* outport) noexcept { static_cast<void>(outport); }
    virtual void setMidiChannel(std::int32_t channel) noexcept { static_cast<void>(channel); }
    /// The channel a fed source plays on, EVERY_CHANNEL for every channel (and for a source that makes its own
    /// notes).
    virtual std::int32_t getMidiChannel() const noexcept { return EVERY_CHANNEL; }
    static constexpr std::int32_t EVERY_CHANNEL = -1;
    /// Index 0: the note outport (null while none); any other index is null.
    engine::Outport* getOutport(std::uint32_t index) override;

protected:
    using SourceIoBusNode::SourceIoBusNode;

    const engine::EventOutport* mNoteOutport = nullptr;
};

/// The node of a destination bus: the nodes of its object's "sources", in list order. An entry may be null (a
/// source that makes no node) or of the other kind; the destinations skip what they cannot take.
class DestinationIoBusNode : public IoBusNode {
public:
    /// Three messages keep the list in step with the model (DestinationIoBus): insert, remove, clear.
    static constexpr std::uint32_t SOURCE_INSERTED_MESSAGE = 0;
    static constexpr std::uint32_t SOURCE_REMOVED_MESSAGE = 1;
    static constexpr std::uint32_t SOURCES_CLEARED_MESSAGE = 2;

    /// Frees the list only.
    ~DestinationIoBusNode() override;

    std::size_t getSourceCount() const noexcept { return mSourceCount; }
    SourceIoBusNode* getSource(std::size_t index) const noexcept { return mSources[index]; }
    /// Entries the list takes before it needs more room.
    std::size_t getSourceCapacity() const noexcept { return mSourceCapacity; }
    /// Insertions refused because the list had no room left and the message brought none.
    std::uint64_t getRefusedInsertCount() const noexcept { return mRefusedInserts; }

    /// Inserts source before index (0 to the count), then onSourceInserted; an index beyond the list is an
    /// assertion, and a full list refuses and counts: both false with the list unchanged. Never allocates.
    bool insertSource(std::size_t index, SourceIoBusNode* source);
    /// onSourceRemoved, then takes the entry at index out; an index beyond the list is an assertion, then false.
    bool removeSource(std::size_t index);
    /// Takes the entries out from the last to the first, each as removeSource does, so that a destination that
    /// keeps state per source lets go of each.
    void clearSources();

    /// Messages 0 to 2 (a message that brings a larger list moves the entries into it and leaves the old list
    /// in the record, freed where records are freed); other ids are the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    /// The nodes of the object's sources as they are now, with room for at least sourceCount of them; document
    /// thread. No object: an empty list.
    DestinationIoBusNode(EngineObjectInterface* object);

    /// After the source at index entered the list. Nothing here. Audio thread (document thread before the graph).
    virtual void onSourceInserted(std::size_t index) { static_cast<void>(index); }
    /// While the source at index is still in the list, just before it leaves. Nothing here.
    virtual void onSourceRemoved(std::size_t index) { static_cast<void>(index); }

private:
    void takeRoom(SourceIoBusNode** room, std::size_t capacity, engine::Arguments& arguments, std::int32_t slot);

    SourceIoBusNode** mSources = nullptr;
    std::size_t mSourceCount = 0;
    std::size_t mSourceCapacity = 0;
    std::uint64_t mRefusedInserts = 0;
};

} // namespace kst::core
