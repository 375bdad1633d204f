// engine/dsp/processors/NoteMergeProcessor.h — merges the note streams of several inports into one stream in time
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
        return key >= 0 && key < 128 && (mHeld[word(channel, key)] & mask(key)) != 0;
    }
    bool holdsAny() const noexcept
    {
        std::uint64_t any = 0;
        for (const std::uint64_t bits : mHeld) {
            any |= bits;
        }
        return any != 0;
    }

    void mergeNotes(const Context* context);

private:
    friend class ProcessorCreatorSingleton<NoteMergeProcessor>;

    /// Throws base::core::RuntimeException for more than MAX_INPORTS inports or a code that makes no port,
    /// std::bad_alloc.
    explicit NoteMergeProcessor(const ProcessorPortLayout& layout);

    /// The word of a channel (low 4 bits) and key (0 to 127), channel-major, and the key's bit in it.
    static std::uint32_t word(std::int32_t channel, std::int32_t key) noexcept
    {
        return static_cast<std::uint32_t>(channel & 15) * 2u + (static_cast<std::uint32_t>(key) >> 6);
    }
    static std::uint64_t mask(std::int32_t key) noexcept { return std::uint64_t{1} << (key & 63); }
    /// Merges two streams into out as they come and follows the held keys over the result: false, the held keys
    /// untouched, when a held key is struck again.
    bool mergeTwoWithoutRestrike(EventBuffer<Event>& out, const Event* first, const Event* firstEnd,
                                 const Event* second, const Event* secondEnd) noexcept;
    /// Appends event to writer, a note-off first for a re-struck held key, and follows the held keys.
    template <typename Writer>
    void take(Writer& writer, const Event& event) noexcept;
    static constexpr std::uint32_t HELD_WORDS = 16 * 128 / 64;
    std::uint64_t mHeld[HELD_WORDS] = {};
};

extern template class NoteMergeProcessor<NoteEvent>;

} // namespace engine
