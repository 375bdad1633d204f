// engine/node/DocumentNodeServices.h — what the nodes below the document's root node ask of it: the pools that
// lend value nodes their user-input buffers for a block. The document node lives above every domain; a node finds
// it by walking up its owners to the first one that shows this face.
//
// Audio thread.
#pragma once

namespace kst::core {

struct UserInputPools;

class DocumentNodeServices {
public:
    virtual UserInputPools& getUserInputPools() noexcept = 0;

protected:
    ~DocumentNodeServices() = default;
};

} // namespace kst::core
