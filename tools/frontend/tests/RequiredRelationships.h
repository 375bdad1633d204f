// tools/frontend/tests/RequiredRelationships.h — objects as the front end sends them, under the names the tests
// of the modules above use.
#pragma once

#include "tools/frontend/CompleteObjects.h"

namespace frontend::testing {

using frontend::concreteClassFor;
using frontend::fillRequiredRelationships;
using frontend::newCompleteObject;

} // namespace frontend::testing
