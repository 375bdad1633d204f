// engine/sequencer/PlaybackEvents.h — a clip's playback events as the clip and note-lane sequencers play them: the
// front end writes them for every note clip content as one byte array of 40-byte records in the engine's own
// layout, and the engine copies the whole records into a list, binding each audio start to the media item of its
// file and to the node of its onset timeline, both found by their lookup ids in the clip's project document.
//
// A list is built and deleted on the document thread, and read on the audio thread while a clip content node
// holds it. It holds the media items it binds, so a file stays loaded while a list that names it may be played;
// the node hands the list it replaces back with the message that brought the new one, which the document thread
// frees (PlaybackEventsMessage), and the playback handler sends a list again without an object that leaves the
// document before that object's node can go (PlaybackEventsHandler.h).
#pragma once

#include "engine/graph/Arguments.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
class MediaItemHolder;
class SampleMediaItem;
} // namespace engine

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class EngineObjectNode;

/// One playback event, byte for byte as the front end writes it.
struct PlaybackEvent {
    static constexpr std::size_t SIZE = 40;
    /// The kinds of event.
    enum Kind : std::uint8_t {
        NOTE_ON = 1,
        NOTE_OFF = 2,
        AUDIO_START = 3,
        AUDIO_STOP = 4,
        EXPRESSION = 5,
        AUDIO_POSITION = 6,
        GAIN = 7,
        AUDIO_INTEGER_PARAMETER = 8,
    };

    /// Beat time within the clip's content (beats x 2^32).
    std::int64_t time;
    /// By kind: velocity, release velocity, a value at time, the audio start in seconds, a first value.
    float value;
    /// By kind: a slope per beat, the audio's second time value, a second value.
    float rate;
    /// Audio starts: in the array a file's lookup id in the low four bytes; in a list its media item or 0.
    std::uint64_t media;
    /// Audio starts: in the array an onset timeline's lookup id in the low four bytes; in a list its node or 0.
    std::uint64_t onsets;
    /// Audio starts: the audio player's packed settings.
    std::uint16_t flags;
    std::uint8_t kind;
    std::uint8_t channel;
    /// The key, or for audio events the audio slot.
    std::uint8_t key;
    /// Note expressions: the expression's type.
    std::uint8_t expression;
    std::uint8_t reserved[2];

    /// The lookup id the array gives in the low four bytes of field.
    static std::int32_t lookupIdIn(std::uint64_t field) noexcept
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(field & 0xFFFFFFFFu));
    }
    /// An audio start's bound item; null when its file was not found.
    engine::SampleMediaItem* getMediaItem() const noexcept
    {
        return reinterpret_cast<engine::SampleMediaItem*>(static_cast<std::uintptr_t>(media));
    }
    /// An audio start's bound onset timeline node; null when not found or without a node.
    EngineObjectNode* getOnsetTimelineNode() const noexcept
    {
        return reinterpret_cast<EngineObjectNode*>(static_cast<std::uintptr_t>(onsets));
    }
};

static_assert(sizeof(PlaybackEvent) == PlaybackEvent::SIZE);
static_assert(offsetof(PlaybackEvent, time) == 0);
static_assert(offsetof(PlaybackEvent, value) == 8);
static_assert(offsetof(PlaybackEvent, rate) == 12);
static_assert(offsetof(PlaybackEvent, media) == 16);
static_assert(offsetof(PlaybackEvent, onsets) == 24);
static_assert(offsetof(PlaybackEvent, flags) == 32);
static_assert(offsetof(PlaybackEvent, kind) == 34);
static_assert(offsetof(PlaybackEvent, channel) == 35);
static_assert(offsetof(PlaybackEvent, key) == 36);
static_assert(offsetof(PlaybackEvent, expression) == 37);
static_assert(sizeof(void*) <= sizeof(std::uint64_t), "a bound pointer fills an 8-byte field");

/// What one audio start of a list binds: the file reference whose media item it took and the onset timeline whose
/// node it took, each null where it took none.
struct PlaybackBinding {
    std::size_t event;
    const orrery::core::ModelObject* reference;
    const orrery::core::ModelObject* onsetTimeline;
};

/// The events of one list, in the array's order, and a hold on each media item they bind.
class PlaybackEventList {
public:
    PlaybackEventList() noexcept;
    /// Gives the items back. Document thread.
    ~PlaybackEventList();
    PlaybackEventList(const PlaybackEventList&) = delete;
    PlaybackEventList& operator=(const PlaybackEventList&) = delete;

    const std::vector<PlaybackEvent>& getEvents() const noexcept { return mEvents; }
    /// The media items the list holds, each once.
    std::size_t getHeldItemCount() const noexcept { return mHolders.size(); }

    /// The whole records of bytes, then each binding's item and node, taken from its objects as they stand.
    /// Throws std::bad_alloc.
    static std::unique_ptr<PlaybackEventList> fromBytes(const std::vector<std::uint8_t>& bytes,
                                                        const std::vector<PlaybackBinding>& bindings);

private:
    void hold(engine::SampleMediaItem& item);

    std::vector<PlaybackEvent> mEvents;
    std::vector<std::unique_ptr<engine::MediaItemHolder>> mHolders;
};

/// A new list from bytes (whole records; a remainder is ignored) for timeline: each audio start takes the item of
/// the first of the document's "media_manager" references, else of its "preview_media_manager" ones, whose lookup
/// id matches, and the current node of the first matching onset timeline of the "document_state", else of the
/// "preview_document_state" (0 for a timeline without a node; none is made). The document is timeline's nearest
/// owner that is a project document; without one every audio start binds nothing. Other kinds stay as copied.
/// bindings, when given, receives what each audio start bound. Document thread. Throws std::bad_alloc.
std::unique_ptr<PlaybackEventList> makeEnginePlaybackEvents(const orrery::core::ModelObject& timeline,
                                                            const std::vector<std::uint8_t>& bytes,
                                                            std::vector<PlaybackBinding>* bindings = nullptr);

/// The message that brings a clip content node a new list: the list travels as a plain pointer, which the node
/// takes; the node leaves the list it held in the message, which frees whichever list it holds when the message is
/// freed: a replaced one after the batch came back, or the new one when the message was never delivered. Either
/// way on the document thread.
class PlaybackEventsMessage final : public engine::Arguments {
public:
    explicit PlaybackEventsMessage(std::unique_ptr<PlaybackEventList> list) noexcept;
    ~PlaybackEventsMessage() override;

    /// The list the message holds: the one it brings until a node took it.
    const PlaybackEventList* getList() const noexcept { return mList; }
    /// Leaves held in the message and answers the list it held. Audio thread: no heap call.
    PlaybackEventList* exchange(PlaybackEventList* held) noexcept;

private:
    PlaybackEventList* mList;
};

/// Installs the handler that builds and sends the note clip contents' lists and follows what they bind; once at
/// start-up (installSequencerRecords calls it).
void installPlaybackEventsHandler();

/// After a note clip content's node made its first list: what that list binds, so that the handler follows it.
void followPlaybackBindings(const orrery::core::ModelObject& timeline, std::vector<PlaybackBinding> bindings);

} // namespace kst::core
