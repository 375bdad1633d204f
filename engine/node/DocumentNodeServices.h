// engine/node/DocumentNodeServices.h — what the nodes below the document's root node ask of it: the pools that
// lend value nodes their user-input buffers for a block, and the stream of the document's "solo_as_cue" that the
// track strips' mute rules read. The document node lives above every domain; a node finds
// it by walking up its owners to the first one that shows this face.
//
// Audio thread.
#pragma once

namespace engine {
class Processable;
}

namespace kst::core {

struct UserInputPools;

class DocumentNodeServices {
public:
    virtual UserInputPools& getUserInputPools() noexcept = 0;
    /// The processable whose outport 0 carries "solo_as_cue" as boolean events; null without one.
    virtual engine::Processable* getSoloAsCueProcessable() noexcept { return nullptr; }

protected:
    ~DocumentNodeServices() = default;
};

} // namespace kst::core
