/*
 * Turns the serialized playback events of a note clip content into lists whose audio starts carry
 * pointers to media items and onset nodes in place of lookup ids, and sends them to the content's
 * node. makeEnginePlaybackEvents resolves the ids through the owning document, and fromBytes
 * copies the records and writes the pointers in. PlaybackLists remembers which timeline binds
 * which target, so that a list can be replaced when a target leaves. A message carries the new
 * list to the node and can take the old one back.
 */
#include "engine/sequencer/PlaybackEvents.h"

#include "engine/sampling/EngineAudioFileReference.h"

#include "engine/model/core/DocumentState.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/MediaManager.h"
#include "engine/model/core/NoteClipContentTimeline.h"
#include "engine/model/core/OnsetEventTimeline.h"
#include "engine/model/core/PlaybackEventsHandler.h"
#include "engine/model/core/SharedOnsetTimelines.h"

#include "engine/media/MediaItem.h"
#include "engine/media/SampleMediaItem.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace kst::core {

namespace {

const KestrelDocument* documentOf(const orrery::core::ModelObject& object)
{
    // The search starts at the object's owner. An object not placed in a document gives null, and
    // its audio starts then bind nothing.
    for (const orrery::core::ModelObject* owner = object.getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (const auto* document = dynamic_cast<const KestrelDocument*>(owner)) {
            return document;
        }
    }
    return nullptr;
}

/// The first reference of the manager with the id whose item is known; null for none or no manager.
const EngineAudioFileReference* referenceIn(const orrery::core::ModelObject* managerObject, std::int32_t id)
{
    const auto* manager = dynamic_cast<const MediaManager*>(managerObject);
    for (std::size_t index = 0; manager != nullptr && index < manager->getEngineAudioFileReferencesCount(); ++index) {
        const auto* reference =
            dynamic_cast<const EngineAudioFileReference*>(manager->getEngineAudioFileReferencesItem(index));
        if (reference != nullptr && reference->getEngineLookupId() == id) {
            return reference;
        }
    }
    return nullptr;
}

/// The first onset timeline of the state's shared timelines with the id; null for none.
const OnsetEventTimeline* onsetTimelineIn(const orrery::core::ModelObject* stateObject, std::int32_t id)
{
    const auto* state = dynamic_cast<const DocumentState*>(stateObject);
    const auto* shared =
        state != nullptr ? dynamic_cast<const SharedOnsetTimelines*>(state->getSharedOnsetTimelines()) : nullptr;
    for (std::size_t index = 0; shared != nullptr && index < shared->getTimelinesCount(); ++index) {
        const auto* timeline = dynamic_cast<const OnsetEventTimeline*>(shared->getTimelinesItem(index));
        if (timeline != nullptr && timeline->getEngineLookupId() == id) {
            return timeline;
        }
    }
    return nullptr;
}

engine::SampleMediaItem* itemOf(const orrery::core::ModelObject* reference)
{
    const auto* file = dynamic_cast<const EngineAudioFileReference*>(reference);
    return file != nullptr ? file->getReferrer().getItem() : nullptr;
}

EngineObjectNode* nodeOfTimeline(const orrery::core::ModelObject* timeline)
{
    const auto* onsets = dynamic_cast<const EngineObject*>(timeline);
    return onsets != nullptr ? onsets->getNode() : nullptr;
}

template <typename T>
std::uint64_t fieldOf(T* pointer)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

/// Follows what the lists of the note clip contents bind and sends their lists. The maps are shared by every
/// document's thread, so each access takes the mutex; the lists are built and sent outside it.
class PlaybackLists final : public PlaybackEventsHandler {
public:
    /// Never destroyed: a timeline may be destroyed while the process ends.
    static PlaybackLists& instance()
    {
        static PlaybackLists& lists = *new PlaybackLists;
        return lists;
    }

    void playbackEventsChanged(NoteClipContentTimeline& timeline) override
    {
        if (!canSend(timeline)) {
            return;
        }
        std::vector<PlaybackBinding> bindings;
        std::unique_ptr<PlaybackEventList> list =
            makeEnginePlaybackEvents(timeline, timeline.getEnginePlaybackEvents(), &bindings);
        send(timeline, std::move(list));
        follow(timeline, std::move(bindings));
    }

    void bindingTargetLeaving(const orrery::core::ModelObject& object) override
    {
        std::vector<std::pair<const NoteClipContentTimeline*, std::vector<PlaybackBinding>>> affected;
        {
            // The bindings are copied under the lock and worked on after it is released: follow
            // takes the same mutex, which is not recursive, and changes the vector this loop
            // walks.
            const std::lock_guard<std::mutex> lock(mMutex);
            const auto found = mBinders.find(&object);
            if (found == mBinders.end()) {
                return;
            }
            for (const NoteClipContentTimeline* timeline : found->second) {
                affected.emplace_back(timeline, mBindings[timeline]);
            }
        }
        for (auto& [timeline, bindings] : affected) {
            for (PlaybackBinding& binding : bindings) {
                // Only the half that points at the leaving object is cleared: a binding of event 3
                // to file A and onset timeline B becomes event 3 to B alone when A leaves.
                binding.reference = binding.reference == &object ? nullptr : binding.reference;
                binding.onsetTimeline = binding.onsetTimeline == &object ? nullptr : binding.onsetTimeline;
            }
            // The timeline is a document object of this thread, alive while it is followed.
            auto& held = const_cast<NoteClipContentTimeline&>(*timeline);
            if (canSend(held)) {
                // The stored bindings are used instead of resolving the lookup ids anew, which
                // could find the leaving object again.
                send(held, PlaybackEventList::fromBytes(held.getEnginePlaybackEvents(), bindings));
            }
            // The list it holds, if it could not be sent, is the one its node goes with.
            follow(held, std::move(bindings));
        }
    }

    void timelineDestroyed(const NoteClipContentTimeline& timeline) noexcept override
    {
        // The maps are keyed by address, so an entry left behind would be taken for a later
        // timeline made at the same address.
        const std::lock_guard<std::mutex> lock(mMutex);
        forget(timeline);
    }

    void follow(const orrery::core::ModelObject& object, std::vector<PlaybackBinding> bindings)
    {
        const auto* timeline = dynamic_cast<const NoteClipContentTimeline*>(&object);
        if (timeline == nullptr) {
            return;
        }
        bindings.erase(std::remove_if(bindings.begin(), bindings.end(),
                                      [](const PlaybackBinding& binding) {
                                          return binding.reference == nullptr && binding.onsetTimeline == nullptr;
                                      }),
                       bindings.end());
        const std::lock_guard<std::mutex> lock(mMutex);
        // The old bindings go first, as forget finds the binder entries through them; after the
        // insertions below it would remove new entries as well.
        forget(*timeline);
        for (const PlaybackBinding& binding : bindings) {
            for (const orrery::core::ModelObject* target : {binding.reference, binding.onsetTimeline}) {
                if (target == nullptr) {
                    continue;
                }
                std::vector<const NoteClipContentTimeline*>& binders = mBinders[target];
                // A timeline stands once under a target however many of its events bind it: three
                // starts of one file give one entry, and so one new list when the file leaves.
                if (std::find(binders.begin(), binders.end(), timeline) == binders.end()) {
                    binders.push_back(timeline);
                }
            }
        }
        if (!bindings.empty()) {
            mBindings[timeline] = std::move(bindings);
        }
    }

private:
    /// Whether a message to the timeline's node would be queued: a list that could not be is not built at all.
    static bool canSend(const NoteClipContentTimeline& timeline)
    {
        return timeline.getNode() != nullptr && NodeManager::current() != nullptr &&
               !timeline.getNode()->isDeletionQueued();
    }

    static void send(NoteClipContentTimeline& timeline, std::unique_ptr<PlaybackEventList> list)
    {
        EngineObject::sendMessageToNode(timeline.getNode(), NoteClipContentTimeline::PLAYBACK_EVENTS_MESSAGE,
                                        new PlaybackEventsMessage(std::move(list)));
    }

    /// Under the mutex.
    void forget(const NoteClipContentTimeline& timeline)
    {
        const auto found = mBindings.find(&timeline);
        if (found == mBindings.end()) {
            return;
        }
        for (const PlaybackBinding& binding : found->second) {
            for (const orrery::core::ModelObject* target : {binding.reference, binding.onsetTimeline}) {
                // No entry is found for a null target, which follow does not insert, or for one
                // already erased in this loop: when two events of the last binder start the same
                // file, the first of them removes the entry.
                const auto binders = mBinders.find(target);
                if (binders == mBinders.end()) {
                    continue;
                }
                binders->second.erase(std::remove(binders->second.begin(), binders->second.end(), &timeline),
                                      binders->second.end());
                if (binders->second.empty()) {
                    mBinders.erase(binders);
                }
            }
        }
        mBindings.erase(found);
    }

    std::mutex mMutex;
    // The two maps mirror each other: a timeline stands under a target in mBinders exactly when
    // one of its entries in mBindings names that target. follow and forget change both under one
    // lock to keep it so, and bindingTargetLeaving relies on it.
    std::unordered_map<const NoteClipContentTimeline*, std::vector<PlaybackBinding>> mBindings;
    std::unordered_map<const orrery::core::ModelObject*, std::vector<const NoteClipContentTimeline*>> mBinders;
};

} // namespace

PlaybackEventList::PlaybackEventList() noexcept = default;

PlaybackEventList::~PlaybackEventList() = default;

void PlaybackEventList::hold(engine::SampleMediaItem& item)
{
    // One holder per item is enough for the whole list, so a file that several events start is
    // referenced once. Each holder is its own heap object and keeps its address when mHolders
    // grows.
    const bool held = std::any_of(mHolders.begin(), mHolders.end(), [&](const auto& holder) {
        return &holder->getItem() == static_cast<engine::MediaItem*>(&item);
    });
    if (!held) {
        auto holder = std::make_unique<engine::MediaItemHolder>(item);
        item.addReference(*holder);
        mHolders.push_back(std::move(holder));
    }
}

std::unique_ptr<PlaybackEventList> PlaybackEventList::fromBytes(const std::vector<std::uint8_t>& bytes,
                                                                const std::vector<PlaybackBinding>& bindings)
{
    auto list = std::make_unique<PlaybackEventList>();
    // Whole records count; bytes left over at the end are ignored, so two and a half records give
    // two events.
    list->mEvents.resize(bytes.size() / PlaybackEvent::SIZE);
    if (!list->mEvents.empty()) {
        std::memcpy(list->mEvents.data(), bytes.data(), list->mEvents.size() * PlaybackEvent::SIZE);
    }
    // Every audio start binds nothing but what a binding gives it: the array's lookup ids are no pointers.
    for (PlaybackEvent& event : list->mEvents) {
        if (event.kind == PlaybackEvent::AUDIO_START) {
            event.media = 0;
            event.onsets = 0;
        }
    }
    for (const PlaybackBinding& binding : bindings) {
        // The index is tested before the kind is read through it. A binding for a missing record
        // or one that starts no audio is skipped, which keeps pointers out of the other kinds.
        if (binding.event >= list->mEvents.size() ||
            list->mEvents[binding.event].kind != PlaybackEvent::AUDIO_START) {
            continue;
        }
        PlaybackEvent& event = list->mEvents[binding.event];
        engine::SampleMediaItem* item = itemOf(binding.reference);
        event.media = fieldOf(item);
        event.onsets = fieldOf(nodeOfTimeline(binding.onsetTimeline));
        // The event carries a bare pointer, so the list takes a reference to the item it names;
        // the onset node gets none here.
        if (item != nullptr) {
            list->hold(*item);
        }
    }
    return list;
}

std::unique_ptr<PlaybackEventList> makeEnginePlaybackEvents(const orrery::core::ModelObject& timeline,
                                                            const std::vector<std::uint8_t>& bytes,
                                                            std::vector<PlaybackBinding>* bindings)
{
    const KestrelDocument* document = documentOf(timeline);
    std::vector<PlaybackBinding> bound;
    const std::size_t count = bytes.size() / PlaybackEvent::SIZE;
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint8_t* record = bytes.data() + index * PlaybackEvent::SIZE;
        if (record[offsetof(PlaybackEvent, kind)] != PlaybackEvent::AUDIO_START) {
            continue;
        }
        // index is the record's place in the bytes and so in the list fromBytes makes of them: for
        // a note followed by two audio starts the bindings name events 1 and 2.
        PlaybackBinding binding{index, nullptr, nullptr};
        if (document != nullptr) {
            // The fields are copied out by offset, since a record inside the byte array need not
            // be aligned for them.
            std::uint64_t media = 0;
            std::uint64_t onsets = 0;
            std::memcpy(&media, record + offsetof(PlaybackEvent, media), sizeof(media));
            std::memcpy(&onsets, record + offsetof(PlaybackEvent, onsets), sizeof(onsets));
            const std::int32_t fileId = PlaybackEvent::lookupIdIn(media);
            const std::int32_t onsetId = PlaybackEvent::lookupIdIn(onsets);
            const EngineAudioFileReference* reference = referenceIn(document->getMediaManager(), fileId);
            // The document's own media manager comes before the preview one, so an id known to
            // both takes the document's file; onset timelines follow the same order.
            binding.reference =
                reference != nullptr ? reference : referenceIn(document->getPreviewMediaManager(), fileId);
            const OnsetEventTimeline* onsetTimeline = onsetTimelineIn(document->getDocumentState(), onsetId);
            binding.onsetTimeline = onsetTimeline != nullptr
                                        ? onsetTimeline
                                        : onsetTimelineIn(document->getPreviewDocumentState(), onsetId);
        }
        // A reference without an item or a timeline without a node binds nothing.
        binding.reference = itemOf(binding.reference) != nullptr ? binding.reference : nullptr;
        binding.onsetTimeline = nodeOfTimeline(binding.onsetTimeline) != nullptr ? binding.onsetTimeline : nullptr;
        // Kept even when both halves are null: the caller gets one binding per audio start, and
        // follow drops the empty ones.
        bound.push_back(binding);
    }
    std::unique_ptr<PlaybackEventList> list = PlaybackEventList::fromBytes(bytes, bound);
    if (bindings != nullptr) {
        *bindings = std::move(bound);
    }
    return list;
}

// The message owns the list from here on as a raw pointer, so that exchange can swap it without
// freeing anything; the pointer is also added to its arguments.
PlaybackEventsMessage::PlaybackEventsMessage(std::unique_ptr<PlaybackEventList> list) noexcept
    : mList(list.release())
{
    addPointer(mList);
}

PlaybackEventsMessage::~PlaybackEventsMessage()
{
    // After an exchange this is the list the receiver held before; without one it is the list that
    // was sent. Either way it is freed together with the message, and deleting null does nothing.
    delete mList;
}

PlaybackEventList* PlaybackEventsMessage::exchange(PlaybackEventList* held) noexcept
{
    // The receiver gets the new list and leaves its old one here, so the freeing falls to whoever
    // destroys the message.
    return std::exchange(mList, held);
}

void installPlaybackEventsHandler()
{
    PlaybackEventsHandler::install(&PlaybackLists::instance());
}

void followPlaybackBindings(const orrery::core::ModelObject& timeline, std::vector<PlaybackBinding> bindings)
{
    // For a list made outside playbackEventsChanged: unless its bindings are handed over here,
    // bindingTargetLeaving does not learn of them and the list keeps its pointers when a target
    // leaves.
    PlaybackLists::instance().follow(timeline, std::move(bindings));
}

} // namespace kst::core
