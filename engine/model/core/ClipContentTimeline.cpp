/*
 * Mirrors three automation lists of the document into three child lists of the node, with the same
 * three operations for each. Insertions change the model first and the child list second; removals
 * and clearings run the other way round. A model list and its child list share their indices, so
 * each override passes on the index it was given, and both sides have to see the same sequence of
 * changes.
 */
#include "engine/model/core/ClipContentTimeline.h"

namespace kst::core {

void ClipContentTimeline::insertIntoAbsoluteAutomationTimelines(orrery::core::ModelObject* item, std::size_t index)
{
    // The base goes first, so that if it throws, no node is queued for an item the model did not
    // take.
    ClipContentTimelineBase::insertIntoAbsoluteAutomationTimelines(item, index);
    addChildNode(ABSOLUTE_AUTOMATION_CHILD_LIST, item, index);
}

void ClipContentTimeline::removeFromAbsoluteAutomationTimelines(orrery::core::ModelObject* item, std::size_t index,
                                                                bool deleted)
{
    // The element removed is the one at the index, which the protocol has checked.
    orrery::core::ModelObject* element =
        index < getAbsoluteAutomationTimelinesCount() ? getAbsoluteAutomationTimelinesItem(index) : nullptr;
    // Passes the element found in the list, not item. The lookup has to come before the base call:
    // once index 1 of three is removed, the former third element stands at index 1.
    removeChildNode(ABSOLUTE_AUTOMATION_CHILD_LIST, element, index);
    ClipContentTimelineBase::removeFromAbsoluteAutomationTimelines(item, index, deleted);
}

void ClipContentTimeline::removeAllAbsoluteAutomationTimelines()
{
    clearChildNodes(ABSOLUTE_AUTOMATION_CHILD_LIST);
    ClipContentTimelineBase::removeAllAbsoluteAutomationTimelines();
}

void ClipContentTimeline::insertIntoAdditiveAutomationTimelines(orrery::core::ModelObject* item, std::size_t index)
{
    ClipContentTimelineBase::insertIntoAdditiveAutomationTimelines(item, index);
    addChildNode(ADDITIVE_AUTOMATION_CHILD_LIST, item, index);
}

void ClipContentTimeline::removeFromAdditiveAutomationTimelines(orrery::core::ModelObject* item, std::size_t index,
                                                                bool deleted)
{
    // The element removed is the one at the index, which the protocol has checked.
    orrery::core::ModelObject* element =
        index < getAdditiveAutomationTimelinesCount() ? getAdditiveAutomationTimelinesItem(index) : nullptr;
    // An index equal to the count, such as 2 in a list of two, skips the lookup, and a null
    // element goes on with the index.
    removeChildNode(ADDITIVE_AUTOMATION_CHILD_LIST, element, index);
    ClipContentTimelineBase::removeFromAdditiveAutomationTimelines(item, index, deleted);
}

void ClipContentTimeline::removeAllAdditiveAutomationTimelines()
{
    // Clears this child list alone; the absolute and multiplicative nodes stay listed.
    clearChildNodes(ADDITIVE_AUTOMATION_CHILD_LIST);
    ClipContentTimelineBase::removeAllAdditiveAutomationTimelines();
}

void ClipContentTimeline::insertIntoMultiplicativeAutomationTimelines(orrery::core::ModelObject* item,
                                                                      std::size_t index)
{
    ClipContentTimelineBase::insertIntoMultiplicativeAutomationTimelines(item, index);
    // The index counts within this list only, so the first multiplicative automation stands at 0
    // however many additive ones there are.
    addChildNode(MULTIPLICATIVE_AUTOMATION_CHILD_LIST, item, index);
}

void ClipContentTimeline::removeFromMultiplicativeAutomationTimelines(orrery::core::ModelObject* item,
                                                                      std::size_t index, bool deleted)
{
    // The element removed is the one at the index, which the protocol has checked.
    orrery::core::ModelObject* element =
        index < getMultiplicativeAutomationTimelinesCount() ? getMultiplicativeAutomationTimelinesItem(index) : nullptr;
    removeChildNode(MULTIPLICATIVE_AUTOMATION_CHILD_LIST, element, index);
    ClipContentTimelineBase::removeFromMultiplicativeAutomationTimelines(item, index, deleted);
}

void ClipContentTimeline::removeAllMultiplicativeAutomationTimelines()
{
    clearChildNodes(MULTIPLICATIVE_AUTOMATION_CHILD_LIST);
    ClipContentTimelineBase::removeAllMultiplicativeAutomationTimelines();
}

} // namespace kst::core
