/*
 * Runs the value nodes behind the project's shuffle and accent and turns their output into one
 * plain set of numbers per block. A refresh takes the nodes from the document's groove and chooses
 * their process functions; after that, each block first runs them and then reads their buffers.
 * That order matters, because reading computes nothing and returns whatever the nodes last
 * rendered.
 */
#include "engine/transport/Groove.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/Groove.h"
#include "engine/node/ValueAtomNode.h"

namespace kst::core {

namespace {

/// The value the node rendered at the block's first sample, or fallback while it renders none.
double firstValue(const ValueAtomNode* node, double fallback) noexcept
{
    const std::int32_t* buffer = node != nullptr ? node->getCurrentValueBuffer() : nullptr;
    return buffer != nullptr ? static_cast<double>(ValueAtomNode::valueAt(buffer, 0)) : fallback;
}

std::int32_t ordinalOf(const ValueAtomNode* node) noexcept
{
    // An ordinal is never negative: -1 stands for "none", which selects no rate.
    const double value = firstValue(node, -1.0);
    // The range is tested before the cast because converting a double that does not fit an int32
    // is undefined. NaN fails both comparisons and ends as -1; a fraction is cut off, so 1.9
    // selects ordinal 1.
    return value >= 0.0 && value < 2147483647.0 ? static_cast<std::int32_t>(value) : -1;
}

void choose(ValueAtomNode* node)
{
    if (node != nullptr) {
        node->refreshProcessFunc();
        node->initialize();
    }
}

void run(ValueAtomNode* node, const engine::Context* context) noexcept
{
    if (node != nullptr && !node->getProcessFunc().isNull()) {
        node->getProcessFunc()(context);
    }
}

} // namespace

GrooveNode::~GrooveNode()
{
    for (ValueAtomNode* node : {mAccentAmountNode, mAccentPhaseNode, mAccentRateNode, mShuffleAmountNode,
                                mShuffleRateNode, mEnabledNode}) {
        deleteHeldNode(node);
    }
}

void GrooveNode::refresh()
{
    ComponentNode::refresh();
    auto* groove = getObject() != nullptr ? dynamic_cast<Groove*>(&getObject()->getModelObject()) : nullptr;
    if (groove == nullptr) {
        // Without a groove the nodes taken earlier stay held and keep their process functions.
        return;
    }
    // Takes the node of an atom in place of the one held, deleting another node held before.
    const auto take = [this](ValueAtomNode*& held, orrery::core::ModelObject* atom) {
        auto* node = dynamic_cast<ValueAtomNode*>(EngineObject::nodeOf(atom));
        // The comparison keeps a repeated refresh from deleting the very node it is about to keep.
        // When the cast above gives null, the old node still goes and the slot reads as its
        // fallback.
        if (held != nullptr && held != node) {
            deleteHeldNode(held);
        }
        held = node;
        hold(held);
    };
    take(mAccentAmountNode, groove->getAccentAmount());
    take(mAccentPhaseNode, groove->getAccentPhase());
    take(mAccentRateNode, groove->getAccentRate());
    take(mShuffleAmountNode, groove->getShuffleAmount());
    take(mShuffleRateNode, groove->getShuffleRate());
    take(mEnabledNode, groove->getEnabled());
    for (ValueAtomNode* node : {mAccentAmountNode, mAccentPhaseNode, mAccentRateNode, mShuffleAmountNode,
                                mShuffleRateNode, mEnabledNode}) {
        choose(node);
    }
}

void GrooveNode::processValues(const engine::Context* context) noexcept
{
    for (ValueAtomNode* node : {mAccentAmountNode, mAccentPhaseNode, mAccentRateNode, mShuffleAmountNode,
                                mShuffleRateNode, mEnabledNode}) {
        run(node, context);
    }
}

GrooveValues GrooveNode::getValues() const noexcept
{
    static constexpr double ACCENT_RATES[] = {0.5, 1.0, 2.0};
    static constexpr double SHUFFLE_RATES[] = {1.0, 2.0};
    GrooveValues values;
    values.enabled = firstValue(mEnabledNode, 0.0) != 0.0;
    const std::int32_t accentRate = ordinalOf(mAccentRateNode);
    // Both bounds guard the table, since the ordinal may be -1 or too large: 2 picks 2.0, 3 gives
    // 0.0.
    values.accentRate = accentRate >= 0 && accentRate < 3 ? ACCENT_RATES[accentRate] : 0.0;
    values.accentAmount = firstValue(mAccentAmountNode, 0.0);
    values.accentPhase = firstValue(mAccentPhaseNode, 0.0);
    const std::int32_t shuffleRate = ordinalOf(mShuffleRateNode);
    // This table is one entry shorter, so ordinal 2, valid for the accent, gives 0.0 here.
    values.shuffleRate = shuffleRate >= 0 && shuffleRate < 2 ? SHUFFLE_RATES[shuffleRate] : 0.0;
    values.shuffleAmount = firstValue(mShuffleAmountNode, 0.0);
    return values;
}

} // namespace kst::core
