// engine/process/ActionScope.h — an action of an object manager that ends however the work inside it ends, for
// the periodic work that the managers run on their thread's tick.
#pragma once

#include "orrery/core/ObjectManager.h"

namespace kst::core {

class ActionScope {
public:
    /// manager must outlive the scope.
    explicit ActionScope(orrery::core::ObjectManager& manager) : mManager(manager) { mManager.beginAction(); }
    ~ActionScope() { mManager.endAction(); }
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    orrery::core::ObjectManager& mManager;
};

} // namespace kst::core
