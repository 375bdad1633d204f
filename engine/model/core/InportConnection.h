// engine/model/core/InportConnection.h — the wiring of one inport of a component: the component whose outport
// feeds it, that outport's index, the quality of a converter between them and the value the inport reads while
// unwired. Its members reach the settings node only when the front end says that the connection changed, with one
// exception: a source that goes, which the settings node names by its node, empties the link here and the settings
// node hears of it at once, ahead of that node's deletion.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/InportConnectionBase.h"

namespace kst::core {

class InportConnection : public InportConnectionBase {
public:
    using InportConnectionBase::InportConnectionBase;

protected:
    /// The source went (the front end's own null waits for its word that the connection changed): the owning
    /// settings send the connection to their node and ask for a relink.
    void weakLinkEmptied(orrery::core::Relationship& relationship) override;
};

} // namespace kst::core
