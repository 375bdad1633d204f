// engine/model/core/SendModule.h — a send of a mixer strip. The schema sends its switches to its node on every
// store, and this record its delay, with the node's line built here. Its node holds the nodes of "send_amount" and "send_output" as they were when it was made; an
// object the front end puts in their place changes only the document, and the replaced one stays alive here until
// the send goes, so that it never queues the deletion of a node the send's node still runs.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/SendModuleBase.h"

#include <cstdint>

namespace kst::core {

class SendModule : public SendModuleBase {
public:
    /// One int32, the frames, with the line the node made for it when it makes one.
    static constexpr std::uint32_t DELAY_MESSAGE = 1;

    using SendModuleBase::SendModuleBase;

    /// The generated store, then message 1 on every store (sendDelayMessage).
    void setOutputAlignmentCompensationDelay(std::int32_t value) override;

    /// The node of the current "send_amount", made on first use, for the send's new node; null without one.
    EngineObjectNode* takeSendAmountNode() { return mNodeSendAmount.take(getSendAmount()); }
    /// The node of the current "send_output", made on first use, for the send's new node; null without one.
    EngineObjectNode* takeSendOutputNode() { return mNodeSendOutput.take(getSendOutput()); }

    bool holdsNodeOf(const orrery::core::ModelObject& child) const override
    {
        return mNodeSendAmount.holds(child) || mNodeSendOutput.holds(child);
    }

private:
    HeldNodeObject mNodeSendAmount;
    HeldNodeObject mNodeSendOutput;
};

} // namespace kst::core
