// engine/control/ValueNodeSetUp.h — what every value node does the same whatever its value type: reading its
// settings from its atom while it is built, finding its track, its shared-memory helper and the document node's
// user-input pools. The typed layer (ValueAtomNodeImpl.h) calls these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class DocumentNodeServices;
class EngineObject;
class EngineObjectNode;
class EngineSharedMemoryHelperNode;
class TrackNodeLink;
class ValueAtom;
class ValueAtomNode;

/// The flags the atom gives a new node: the manual override, track automation, clip automation playing and
/// whether automation is allowed, with the first-block bit set. Document thread.
std::uint8_t initialValueNodeFlags(const ValueAtom& atom);

/// The node of the atom's shared-memory helper, taken as node's own (the helper object's deletion never deletes
/// it), its record resolved for recordSize bytes and its publishing switch posted to node as message 19; null when
/// the atom has no helper. Document thread.
EngineSharedMemoryHelperNode* holdValueHelperNode(ValueAtom& atom, ValueAtomNode& node, std::size_t recordSize);

/// The node of the track that atom lies in, when the track has one; otherwise node waits on the track's list and
/// the result is null. Null, and nothing asked, for an atom inside a preview session or outside any track.
/// Document thread.
TrackNodeLink* linkValueNodeToTrack(ValueAtom& atom, ValueAtomNode& node);

/// Adds the nodes of the atom's modulation mappings (made on first use) to node's list 0, in order. Document
/// thread, while node is built.
void addModulationMappingNodes(ValueAtomNode& node);

/// The document node above from, by its owners; null when from lies under none. Audio thread.
DocumentNodeServices* findDocumentNodeServices(const EngineObjectNode* from) noexcept;

/// The track node that message 20 names; null for none or a node that is no track node.
TrackNodeLink* trackNodeOf(const engine::Arguments* arguments) noexcept;

/// The object id of the hardware control that source is (HardwareControlSource), which a value's report carries;
/// 0 for null or any other node. Audio thread; no heap call.
std::int32_t userInputSourceIdOf(const EngineObjectNode* source) noexcept;
/// Posts value message messageId to node's object with the value and the object id of the hardware control that
/// caused it (0 for none); dropped (and counted by the node manager) when no record is free. Audio thread.
void postValueMessage(ValueAtomNode& node, std::uint32_t messageId, double value, std::int32_t sourceId = 0);
void postValueMessage(ValueAtomNode& node, std::uint32_t messageId, std::int32_t value, std::int32_t sourceId = 0);
void postValueMessage(ValueAtomNode& node, std::uint32_t messageId, bool value, std::int32_t sourceId = 0);
/// Posts the manual override's switch (message 14).
void postManualOverride(ValueAtomNode& node, bool on);

/// The node factory of a value atom: a Node for an Atom, null for any other object. Document thread.
template <typename Node, typename Atom = ValueAtom>
EngineObjectNode* newValueNode(EngineObject& object)
{
    auto* atom = dynamic_cast<Atom*>(&object);
    return atom != nullptr ? new Node(*atom) : nullptr;
}

} // namespace kst::core
