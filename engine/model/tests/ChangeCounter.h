// engine/model/tests/ChangeCounter.h — a model change listener that counts the announcements a test cares about.
#pragma once

#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace kst::model_test {

class ChangeCounter final : public orrery::core::ModelChangeListener {
public:
    void relationshipValueReplaced(orrery::core::Relationship&, orrery::core::ModelObject*, bool) override
    {
        ++replaced;
    }
    void childAdded(orrery::core::Relationship&, orrery::core::ModelObject*) override {}
    void itemRemoved(orrery::core::Relationship&, orrery::core::ModelObject*, std::size_t, bool) override {}
    void allItemsRemoved(orrery::core::Relationship&) override { ++emptied; }

    int replaced = 0;
    int emptied = 0;
};

/// Replaces oldValue, the value of a strong single relationship of owner, with newValue through replace and
/// expects the framework's steps: one announcement, newValue owned by owner, oldValue detached and released.
template <typename Replace>
void expectStrongReplacement(orrery::core::ModelObject& owner, orrery::core::ModelObject& oldValue,
                             orrery::core::ModelObject& newValue, const ChangeCounter& counter, Replace replace)
{
    const int announced = counter.replaced;
    const std::int32_t oldCount = oldValue.getRefCount();
    replace(&newValue);
    EXPECT_EQ(counter.replaced, announced + 1);
    EXPECT_EQ(newValue.getOwner(), &owner);
    EXPECT_EQ(oldValue.getOwner(), nullptr) << "the old value is detached";
    EXPECT_EQ(oldValue.getRefCount(), oldCount - 1) << "and released";
}

} // namespace kst::model_test
