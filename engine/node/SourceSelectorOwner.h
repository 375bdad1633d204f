// engine/node/SourceSelectorOwner.h — what a source selector asks of the track that owns it: how the track's live
// note input is filtered and re-channelled, how pitch bend becomes per-note pitch, whether the held notes are to
// be released, and what the track does when its selector picks another source. The track node implements it; the
// selector lives in a domain below the track and is handed its owner, doing none of this while it has none.
//
// Audio thread: the selector asks inside its processing and when a new selection is applied.
#pragma once

#include <cstdint>

namespace kst::core {

class SourceSelectorOwner {
public:
    /// Whether wrapped pitch-bend messages of the live input become pitch expressions of the held notes.
    virtual bool convertsPitchBendToExpressions() const noexcept = 0;
    /// Semitones of a full bend up, and the track's setting for a full bend down (a bend at or below 0 gives
    /// bend × −range down semitones).
    virtual std::int32_t getPitchBendRangeUp() const noexcept = 0;
    virtual std::int32_t getPitchBendRangeDown() const noexcept = 0;
    /// The one MIDI channel the input takes, −1 for all; another value outside 0..15 counts as −1.
    virtual std::int32_t getNoteChannelFilter() const noexcept = 0;
    /// The channel every passed event is moved to, −1 to keep each event's own; another value outside 0..15
    /// counts as −1.
    virtual std::int32_t getOverrideNoteChannel() const noexcept = 0;
    /// Whether the track asked for its held input notes to be released; asking clears the request.
    virtual bool takeReleaseNotesRequest() noexcept = 0;
    /// The selector picked another source: the track connects its inputs again.
    virtual void reconnectInputs() = 0;
    /// The selector picked another source: the track's input note mute treats it as a new input, as it treats a
    /// new connection.
    virtual void markNewNoteInput() = 0;

protected:
    ~SourceSelectorOwner() = default;
};

} // namespace kst::core
