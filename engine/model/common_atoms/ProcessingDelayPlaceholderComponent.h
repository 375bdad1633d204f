// engine/model/common_atoms/ProcessingDelayPlaceholderComponent.h — the record of the processing-delay
// placeholders (audio, user-configurable and note): node message 0, the latency the node measured (one int32
// frame count), becomes the operation "set_latency_from_engine" to the front end; the document's owner applies
// it. Their nodes are the common atoms' domain's, installed as node factories.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/ProcessingDelayPlaceholderComponentBase.h"

#include "engine/graph/Arguments.h"

#include <cstdint>

namespace kst::common_atoms {

class ProcessingDelayPlaceholderComponent : public ProcessingDelayPlaceholderComponentBase {
public:
    /// One int32: the measured latency in frames.
    static constexpr std::uint32_t LATENCY_MESSAGE = 0;

    using ProcessingDelayPlaceholderComponentBase::ProcessingDelayPlaceholderComponentBase;

    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        if (messageId != LATENCY_MESSAGE) {
            ProcessingDelayPlaceholderComponentBase::handleNodeMessage(messageId, arguments);
            return;
        }
        if (arguments != nullptr && arguments->getCount() >= 1 && arguments->getTag(0) == engine::Arguments::INT32) {
            setLatencyFromEngine(arguments->getInt32(0));
        }
    }
};

} // namespace kst::common_atoms
