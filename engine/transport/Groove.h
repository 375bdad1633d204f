// engine/transport/Groove.h — the node of "groove": the project's shuffle and accent. It only holds the nodes of
// the groove's six value atoms; the transport runs them at the start of every block and reads their values into
// the block context's shuffle fields and the per-sample accent. A value whose atom renders no value yet reads as
// its default, which leaves the groove off.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class ValueAtomNode;

/// The groove's values for one block.
struct GrooveValues {
    bool enabled = false;
    /// Cycles per beat of the accent: 0.5, 1 or 2 for the accent-rate ordinals 0, 1 and 2, else 0.
    double accentRate = 0.0;
    double accentAmount = 0.0;
    /// In cycles.
    double accentPhase = 0.0;
    /// 1.0 or 2.0 for the shuffle-rate ordinals 0 and 1, else 0.
    double shuffleRate = 0.0;
    double shuffleAmount = 0.0;
};

class GrooveNode final : public ComponentNode {
public:
    explicit GrooveNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
    ~GrooveNode() override;

    /// The voice count, then the six value nodes, in the order of the members below; each is then initialised.
    void refresh() override;
    /// Runs the six value nodes' process functions for the block of context. Audio thread.
    void processValues(const engine::Context* context) noexcept;
    /// The values of the block's first sample (the accent rate and the shuffle rate from their ordinals).
    GrooveValues getValues() const noexcept;

private:
    ValueAtomNode* mAccentAmountNode = nullptr;
    ValueAtomNode* mAccentPhaseNode = nullptr;
    ValueAtomNode* mAccentRateNode = nullptr;
    ValueAtomNode* mShuffleAmountNode = nullptr;
    ValueAtomNode* mShuffleRateNode = nullptr;
    ValueAtomNode* mEnabledNode = nullptr;
};

} // namespace kst::core
