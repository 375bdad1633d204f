// engine/model/core/ValueProcessorCreators.h — the creators of the value atoms' per-voice processors, installed at
// start-up by the module that builds the value nodes (above this one), as their processors work on their nodes. An
// atom whose kind has none installed runs no processors.
#pragma once

#include <cstdint>

namespace engine {
class ProcessorCreatorSingletonBase;
}

namespace kst::core {

/// The switches' processor; the integer and indexed values' one; the decimal values' one; the MIDI parameters' one.
enum class ValueProcessorKind : std::uint32_t { BOOLEAN, INTEGER, DECIMAL, MIDI_PARAMETER };

/// Makes creator the one of kind; null removes it. Start-up, document thread.
void installValueProcessorCreator(ValueProcessorKind kind, const engine::ProcessorCreatorSingletonBase* creator) noexcept;
/// The creator of kind; null while none is installed. Document thread.
const engine::ProcessorCreatorSingletonBase* valueProcessorCreator(ValueProcessorKind kind) noexcept;

} // namespace kst::core
