// engine/model/tests/HolderId.h — the object id of the holder at the root of the documents that the tests of the
// model's families build, one constant for all of them, so that test files that share a translation unit agree.
#pragma once

#include <cstdint>

namespace kst::model_test {

/// The root holder's id; the objects below it take ids of their test's own choosing.
inline constexpr std::int32_t HOLDER_ID = 1;

} // namespace kst::model_test
