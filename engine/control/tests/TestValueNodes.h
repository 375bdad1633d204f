// engine/control/tests/TestValueNodes.h — one value node per value kind over the typed layer, as the typed nodes
// will be: a decimal one with a range, an integer one with a range and whole steps, a boolean one. Their process
// functions count their runs and, when told, park the node as a constant output does; voiceModeChanged is counted.
#pragma once

#include "engine/control/ValueAtomNodeWithAutomation.h"

#include "engine/graph/Context.h"

#include <algorithm>
#include <cstdint>

namespace kst::control_test {

/// What every test node adds to its layer.
template <typename Layer>
class TestNodeMixin : public Layer {
public:
    using Layer::Layer;
    ~TestNodeMixin() override { ++deletions; }

    void processPlain(const engine::Context*) { run(0); }
    void processMonophonicModulation(const engine::Context*) { run(1); }
    void processPolyphonicModulation(const engine::Context*) { run(2); }
    void voiceModeChanged(bool polyphonic) override
    {
        ++voiceModeChanges;
        Layer::voiceModeChanged(polyphonic);
    }
    void parkNow() { this->park(); }

    /// Runs per process function: plain, monophonic, polyphonic.
    int runs[3] = {0, 0, 0};
    int voiceModeChanges = 0;
    /// Nodes of the class deleted so far.
    static inline int deletions = 0;
    /// The process functions park the node, as one that rendered a constant without event input.
    bool constantOutput = false;

private:
    void run(int function)
    {
        ++runs[function];
        if (constantOutput) {
            this->park();
        }
        this->endBlock();
    }
};

class TestDecimalNode final
    : public TestNodeMixin<core::ValueAtomNodeWithFloatAutomation<TestDecimalNode>> {
public:
    TestDecimalNode(core::ValueAtom& atom, double minimum, double maximum)
        : TestNodeMixin(atom, static_cast<float>(minimum)), minimum(minimum), maximum(maximum)
    {
    }
    double getMinimum() const noexcept { return minimum; }
    double getMaximum() const noexcept { return maximum; }

    double minimum;
    double maximum;
};

class TestIntegerNode final : public TestNodeMixin<core::ValueAtomNodeWithDiscreteAutomation<TestIntegerNode, int>> {
public:
    TestIntegerNode(core::ValueAtom& atom, std::int32_t minimum, std::int32_t maximum)
        : TestNodeMixin(atom, minimum, 0), minimum(minimum), maximum(maximum)
    {
    }
    std::int32_t getMinimum() const noexcept { return minimum; }
    std::int32_t getMaximum() const noexcept { return maximum; }
    void adjustByStepsFromUserInput(std::int32_t steps, core::EngineObjectNode* source, std::int32_t time) override
    {
        addUserInput(source, time, std::clamp(getCurrentValue() + steps, minimum, maximum));
    }

    std::int32_t minimum;
    std::int32_t maximum;
};

class TestBooleanNode final
    : public TestNodeMixin<core::ValueAtomNodeWithDiscreteAutomation<TestBooleanNode, bool>> {
public:
    explicit TestBooleanNode(core::ValueAtom& atom) : TestNodeMixin(atom, false, false) {}
    void adjustByStepsFromUserInput(std::int32_t steps, core::EngineObjectNode* source, std::int32_t time) override
    {
        addUserInput(source, time, steps > 0);
    }
};

} // namespace kst::control_test
