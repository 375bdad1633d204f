// orrery/core/WholeObjectRead.h — the whole read of one object with everything it holds, as
// ClassDefinition::readObject makes it, into a read info that the caller keeps: for a caller that must reach the
// objects read after the read, failed or not (the compact binary fuzz target breaks the cycles that its test
// schema's shared links can form). One thread, one read.
#pragma once

#include "base/core/Object.h"

namespace orrery::io {
class ObjectInput;
} // namespace orrery::io

namespace orrery::core {

class ClassDefinition;
class ModelObject;
class ReadInfo;
class ReadOptions;

/// ClassDefinition::readObject of expected over input with options, into info, a fresh one, which keeps every
/// object read for as long as it lives, whether the read succeeds or throws (the exceptions of readObject).
base::core::SmartPtr<ModelObject> readWholeObject(ClassDefinition& expected, io::ObjectInput& input,
                                                  ReadOptions& options, ReadInfo& info);

} // namespace orrery::core
