// engine/model/tests/Refusals.h — the client's check that each bad record is refused with a report and the next
// one served, in the namespace of these tests.
#pragma once

#include "orrery/client/tests/Refusals.h"

namespace kst::model_test {

using orrery::client::testing::expectEachRefused;

} // namespace kst::model_test
