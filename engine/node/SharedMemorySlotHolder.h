// engine/node/SharedMemorySlotHolder.h — the face that the node of a shared-memory helper shows the node that owns
// it: the address of the record that the front end maps for the owner's object. The helper's node lives above the
// owners that write through it (a sampler resource counts its playing voices there), so they reach it only through
// this face.
//
// Audio thread, once the nodes are in the graph.
#pragma once

namespace kst::core {

class SharedMemorySlotHolder {
public:
    /// The record's address; null while the front end assigned none, or one that could not be mapped. Valid until
    /// the holder's next message, which is applied between blocks.
    virtual void* getSlotAddress() const noexcept = 0;

protected:
    ~SharedMemorySlotHolder() = default;
};

} // namespace kst::core
