/*
 * Keeps one process-wide table of processor creators, with a slot for each ValueProcessorKind,
 * from which the value atoms answer getProcessorCreator. The table holds bare pointers and owns
 * nothing, so a creator has to stay alive for as long as it is installed. An atom asked before its
 * kind is installed answers null.
 */
#include "engine/model/core/ValueProcessorCreators.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IntegerValueAtom.h"
#include "engine/model/core/MidiParameterAtom.h"
#include "engine/model/core/SpecialBooleanValueAtom.h"

#include <atomic>
#include <cstddef>

namespace kst::core {

namespace {

// Installed at start-up, read when processors are made; atomic so that a test's engine thread may read them.
std::atomic<const engine::ProcessorCreatorSingletonBase*> creators[static_cast<std::size_t>(ValueProcessorKind::MIDI_PARAMETER) + 1];

} // namespace

void installValueProcessorCreator(ValueProcessorKind kind, const engine::ProcessorCreatorSingletonBase* creator) noexcept
{
    // The kind is used as an index without a check. The table has MIDI_PARAMETER + 1 = 4 slots, so
    // MIDI_PARAMETER has to stay the last enumerator or the size has to follow.
    creators[static_cast<std::size_t>(kind)].store(creator, std::memory_order_release);   // pairs with the load below
}

const engine::ProcessorCreatorSingletonBase* valueProcessorCreator(ValueProcessorKind kind) noexcept
{
    return creators[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);   // pairs with the store above
}

const engine::ProcessorCreatorSingletonBase* BooleanValueAtom::getProcessorCreator() const
{
    // Such an atom answers null even while a BOOLEAN creator is installed.
    if (dynamic_cast<const SpecialBooleanValueAtom*>(this) != nullptr) {
        return nullptr;
    }
    return valueProcessorCreator(ValueProcessorKind::BOOLEAN);
}

const engine::ProcessorCreatorSingletonBase* DecimalValueAtom::getProcessorCreator() const
{
    return valueProcessorCreator(ValueProcessorKind::DECIMAL);
}

const engine::ProcessorCreatorSingletonBase* MidiParameterAtom::getProcessorCreator() const
{
    return valueProcessorCreator(ValueProcessorKind::MIDI_PARAMETER);
}

const engine::ProcessorCreatorSingletonBase* IntegerValueAtom::getProcessorCreator() const
{
    return valueProcessorCreator(ValueProcessorKind::INTEGER);
}

const engine::ProcessorCreatorSingletonBase* IndexedValueAtom::getProcessorCreator() const
{
    // Indexed values share the INTEGER slot, so replacing or removing that creator affects both
    // sorts of atom.
    return valueProcessorCreator(ValueProcessorKind::INTEGER);
}

} // namespace kst::core
