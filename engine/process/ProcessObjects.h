// engine/process/ProcessObjects.h — the one place that fixes the order in which the engine's process-wide
// objects are made: before main(), by static initialisation, so that every thread finds them from its first
// moment; the runtime destroys them in the reverse order once main() returns. Each object stays with its owner,
// made on first use in a binary without this list.
#pragma once

namespace kst::core {

/// Whether the list ran (it has, in any binary that calls this).
bool processObjectsMade() noexcept;

} // namespace kst::core
