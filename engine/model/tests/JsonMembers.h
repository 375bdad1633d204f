// engine/model/tests/JsonMembers.h — the front end's JSON data with a member left out or replaced, under the
// model tests' names.
#pragma once

#include "tools/frontend/tests/JsonMembers.h"

namespace kst::model_test {

using frontend::testing::withMember;
using frontend::testing::withoutMember;

} // namespace kst::model_test
