// engine/model/tests/ChangeCounter.h — a model change listener that counts the announcements a test cares about.
#pragma once

#include "orrery/core/ModelChangeListener.h"

#include <cstddef>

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

} // namespace kst::model_test
