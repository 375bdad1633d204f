// engine/processors/NoteMergeProcessor.h — merges the note streams of several inports into one stream in time
// order and keeps it well formed: a key already sounding on a channel is ended (a note-off at the same time,
// carrying the new velocity) before it is struck again. At equal times a note-off goes before a note-on, other
// ties to the lower inport. With one inport the stream is copied as it is and the held keys are not consulted.
// Events whose key lies outside 0 to 127 (wrapped MIDI aside, which carries no key) pass without touching the
// held keys. Made only through its creator; audio thread once built, where only the growth of the output buffer
// allocates.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstdint>
#include <vector>

namespace engine {

template <typename T>
class EventBuffer;

template <typename Event>
class NoteMergeProcessor final : public DynamicPortsProcessor {
public:
    /// The most inports a merge takes.
    static constexpr std::uint32_t MAX_INPORTS = 128;

    /// Every inport may stay unconnected: it contributes no events.
    bool isInportOptional(std::uint32_t index) const override;
    /// Always mergeNotes.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    bool isHeld(std::int32_t channel, std::int32_t key) const noexcept
    {
        return key >= 0 && key < 128 && mHeld[slot(channel, key)] != 0;
    }
    bool holdsAny() const noexcept
    {
        std::uint8_t any = 0;
        for (std::uint32_t index = 0; index < KEY_SLOTS; ++index) {
            any |= mHeld[index];
        }
        return any != 0;
    }

    void mergeNotes(const Context* context);

    /// Whether a run would change nothing: the output is empty already and no inport brings an event. Its owner
    /// may then leave it out.
    bool isIdle() const noexcept
    {
        if (mOutputEvents != nullptr && mOutputEvents->getCount() != 0) {
            return false;
        }
        for (const EventInport* inport : mInputs) {
            const EventBufferBase* events = inport->getBuffer();
            if (events != nullptr && events->getCount() != 0) {
                return false;
            }
        }
        return true;
    }

private:
    friend class ProcessorCreatorSingleton<NoteMergeProcessor>;

    /// Throws base::core::RuntimeException for more than MAX_INPORTS inports or a code that makes no port,
    /// std::bad_alloc.
    explicit NoteMergeProcessor(const ProcessorPortLayout& layout);

    /// The slot of a channel (low 4 bits) and key (0 to 127), channel-major.
    static std::uint32_t slot(std::int32_t channel, std::int32_t key) noexcept
    {
        return static_cast<std::uint32_t>(channel & 15) << 7 | (static_cast<std::uint32_t>(key) & 127u);
    }
    /// Where a stream stands in a merge: its next record and its end.
    struct Cursor {
        const Event* next;
        const Event* end;
    };
    /// Merges two streams into out as they come, first and second moving past what it took, the held keys
    /// following record by record: true once both are merged; false where a held key is struck again (first
    /// and second then lead to that record, out and the held keys hold what came before it) or where out cannot
    /// get room for both streams (nothing taken).
    bool mergeTwoUntilRestrike(EventBuffer<Event>& out, const Event*& first, const Event* firstEnd,
                               const Event*& second, const Event* secondEnd) noexcept;
    /// One stream written straight into out, the held keys following: false, with nothing written, when out
    /// lacks room for a note-off before every record.
    bool mergeOneStraight(EventBuffer<Event>& out, const Event* first, const Event* end) noexcept;
    /// The active streams of cursors, record by record, appended to out, which grows as it fills. Out of line:
    /// the few-records blocks of a chain stay small.
    __attribute__((noinline)) void mergeCarefully(EventBuffer<Event>& out, Cursor* cursors,
                                                  std::uint32_t active) noexcept;
    /// Appends event to writer, a note-off first for a re-struck held key, and follows the held keys.
    template <typename Writer>
    void take(Writer& writer, const Event& event) noexcept;
    static constexpr std::uint32_t KEY_SLOTS = 16 * 128;
    /// 1 for a held key, by slot. A byte a key rather than a bit: following a note writes its byte without
    /// first reading a word that other keys share, so the records of a block do not wait on each other.
    std::uint8_t mHeld[KEY_SLOTS] = {};
    /// The ports as made: their buffers are read every block.
    std::vector<const EventInport*> mInputs;
    EventBufferBase* mOutputEvents = nullptr;
};

extern template class NoteMergeProcessor<NoteEvent>;

} // namespace engine
