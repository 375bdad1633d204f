// engine/node/DocumentNodeServices.h — what the nodes below the document's root node ask of it: the pools that
// lend value nodes their user-input buffers for a block, the stream of the document's "solo_as_cue" that the
// track strips' mute rules read, whether the document has started up (a track's clip player plays from then on),
// and the transport's time signature that the master track's launcher follows. The document node lives above every domain; a node finds
// it by walking up its owners to the first one that shows this face.
//
// Audio thread.
#pragma once

namespace engine {
class Processable;
}

namespace kst::core {

class LauncherTimeSignature;
struct UserInputPools;

class DocumentNodeServices {
public:
    virtual UserInputPools& getUserInputPools() noexcept = 0;
    /// The processable whose outport 0 carries "solo_as_cue" as boolean events; null without one.
    virtual engine::Processable* getSoloAsCueProcessable() noexcept { return nullptr; }
    /// Whether the document's start-up with its node has completed; false until then.
    virtual bool hasStartedUp() const noexcept { return false; }
    /// The transport's time signature; null without one.
    virtual LauncherTimeSignature* getLauncherTimeSignature() noexcept { return nullptr; }

protected:
    ~DocumentNodeServices() = default;
};

} // namespace kst::core
