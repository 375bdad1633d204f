// engine/model/tests/engine_objects/HelperOwner.h — an engine object that keeps, as lines "<message id> <bool>",
// the messages handed to it as if from its node.
#pragma once

#include "engine/model/tests/engine_objects/HelperOwnerBase.h"

#include "engine/graph/Arguments.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {

class HelperOwner final : public HelperOwnerBase {
public:
    using HelperOwnerBase::HelperOwnerBase;

    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        messages.push_back(std::to_string(messageId) + (arguments->getBool(0) ? " true" : " false"));
    }

    std::vector<std::string> messages;
};

} // namespace kst::model_test
