// engine/atoms/TransferFunctionAtomNode.h — the node of the transfer-function atoms (the gain computers): an atom
// node that also holds the node of the atom's "engine_analysis_helper", through whose shared-memory slot its
// processors publish the range of their input level. The helper hands its publishing flag on as this node's
// message 0, which reaches the processors and which they ignore: they read the flag from the helper itself.
//
// Document thread while built; audio thread once in the graph. The helper node goes with this node, unless its
// object's own delete record took it first (then this node forgets it and its processors publish nothing).
#pragma once

#include "engine/node/AtomNode.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {
class EngineSharedMemoryHelperNode;
} // namespace kst::core

namespace kst::common_atoms {

class TransferFunctionAtom;

class TransferFunctionAtomAtomNode final : public core::AtomNode {
public:
    /// The {minimum, maximum} floats of the input level.
    static constexpr std::size_t SLOT_SIZE = 8;
    /// The id under which the helper hands its publishing flag on.
    static constexpr std::int32_t HELPER_FORWARDING_MESSAGE = 0;

    /// Takes the node of the atom's helper, made on first use; without a helper (logged) the node is built
    /// without one and nothing is published. Document thread.
    explicit TransferFunctionAtomAtomNode(TransferFunctionAtom& atom);
    /// Without a model: the given helper node, which may be null and is not held.
    TransferFunctionAtomAtomNode(core::EngineObjectInterface* object, core::EngineSharedMemoryHelperNode* helper);
    ~TransferFunctionAtomAtomNode() override;

    /// Null without a helper.
    core::EngineSharedMemoryHelperNode* getHelperNode() const noexcept { return mHelper; }
    /// Whether the front end asks for the range: the helper's publishing flag.
    bool isPublishing() const noexcept;
    /// Where the range goes; null without a helper or a slot.
    void* getSlotAddress() const noexcept;

protected:
    void heldNodeGoes(core::EngineObjectNode& node) noexcept override;

private:
    void adopt(core::EngineSharedMemoryHelperNode* helper) noexcept;

    core::EngineSharedMemoryHelperNode* mHelper = nullptr;
    bool mHoldsHelper = false;
};

} // namespace kst::common_atoms
