// engine/node/tests/TestValueNode.h — a value node for tests of the code around value nodes: it holds a normalized
// value, continuous or in whole steps, and keeps every user input it is given, in order.
#pragma once

#include "engine/node/ValueAtomNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kst::node_test {

class TestValueNode : public core::ValueAtomNode {
public:
    /// One user input: a value (steps 0) or a number of steps (value 0).
    struct Input {
        const core::EngineObjectNode* source;
        std::int32_t time;
        double value;
        std::int32_t steps;

        bool operator==(const Input&) const = default;
    };

    /// step 0: a continuous value; otherwise one that holds whole multiples of step only.
    explicit TestValueNode(core::EngineObjectInterface* object = nullptr, double value = 0.0, double step = 0.0)
        : ValueAtomNode(object), value(value), step(step)
    {
    }

    double getNormalizedValue() const override { return value; }
    bool isStepped() const override { return step != 0.0; }
    void setValueFromUserInput(core::EngineObjectNode* source, std::int32_t time, double normalizedValue) override
    {
        inputs.push_back({source, time, normalizedValue, 0});
        value = held(normalizedValue);
    }
    void adjustByStepsFromUserInput(std::int32_t steps, core::EngineObjectNode* source, std::int32_t time) override
    {
        inputs.push_back({source, time, 0.0, steps});
        value = held(value + steps * step);
    }
    void setDocumentValue() override {}

    double value;
    double step;
    std::vector<Input> inputs;

private:
    double held(double normalizedValue) const
    {
        const double clamped = std::clamp(normalizedValue, 0.0, 1.0);
        return step == 0.0 ? clamped : std::round(clamped / step) * step;
    }
};

} // namespace kst::node_test
