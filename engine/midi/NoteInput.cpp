#include "engine/midi/NoteInput.h"

namespace engine {

const NoteInput::Filter* NoteInput::findFilter(std::int32_t message) const noexcept
{
    for (const Filter& filter : mFilters) {
        if (((message ^ filter.value) & filter.mask) == 0) {
            return &filter;
        }
    }
    return nullptr;
}

std::int32_t NoteInput::translate(std::int32_t message) const noexcept
{
    // Without key or velocity tables and per-note expressions, which no note input has yet, a message passes
    // as it is.
    return message;
}

} // namespace engine
