// orrery/client/MessageShape.h — the shape a message from the peer must have before it is applied. The compact
// binary format lets a record refer back to any record read before it, so a peer can send a composite request or
// a list value that holds itself, directly or through others, or one that many others hold, and applying such a
// message would recurse without end or take time exponential in its size. Applying walks a message as a tree,
// so a message must be one: no record that holds others may be reached twice. Every record that is reached once
// is reached along the path the reader read it on, whose depth the reader bounds.
#pragma once

namespace orrery::core {
class ModelObject;
}

namespace orrery::protocol {

/// Throws RequestRejectedException when a record that holds others is reached twice from message. The lists of
/// such a message are emptied first, so that the records that hold each other can be freed. Document thread.
void checkMessageShape(orrery::core::ModelObject& message);

} // namespace orrery::protocol
