// engine/node/EngineObjectInterface.h — what the graph side knows of an engine object. The engine object is a
// document object whose class the model generates above this module; it derives from this interface, so that a
// node can name its object and the node manager can deliver the node's messages to it and delete it once the
// audio thread has let go of the node.
//
// Document thread only, like every document object.
#pragma once

#include <cstdint>

namespace engine {
class Arguments;
}

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class EngineObjectInterface {
public:
    /// A message that the object's node sent back; arguments stay the caller's, who frees them after.
    virtual void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) = 0;
    /// The object as a document object: its owner chain tells whether an owner is being deleted.
    virtual orrery::core::ModelObject& getModelObject() noexcept = 0;
    /// Deletes the object whose node the audio thread has released; its count is already zero.
    virtual void deleteAfterNodeRelease() = 0;

protected:
    EngineObjectInterface() = default;
    ~EngineObjectInterface() = default;
};

} // namespace kst::core
