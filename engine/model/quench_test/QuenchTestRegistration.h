// engine/model/quench_test/QuenchTestRegistration.h — the start-up registration of the three Quench modules into
// the engine's model, which it also keeps as the Quench model (quench/QuenchModel.h). The generated
// quench_test::registerQuenchTestModule registers the execution tests' module alone; the engine's entry point and
// the test programs that read Quench objects call this one, after the common atoms have registered "quench".
#pragma once

namespace orrery::core {
class Model;
}

namespace quench {

/// Stores model as the Quench model, then registers "quench", "quench_cache" and "quench_test" into it, each
/// unless it is registered already: a later call only stores the model again. Main thread, at start-up.
void registerQuenchTestModule(orrery::core::Model& model);

} // namespace quench
