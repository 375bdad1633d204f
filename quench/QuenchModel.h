// quench/QuenchModel.h — the model that the Quench modules were registered with: the Quench atom reads its
// compiler-cache entry files against it. This folder sits below the model framework, so the model is held as the
// reference-counted object it is (an orrery::core::Model); the registration of the Quench modules
// (engine/model/quench_test/QuenchTestRegistration.h) stores it.
#pragma once

namespace base::core {
class Object;
}

namespace quench {

/// The model stored last; null before the first store. Stored on the main thread at start-up, read afterwards.
base::core::Object* getQuenchModel() noexcept;

/// Holds model with a reference of its own, releasing the one held before when it differs. The holder is made by
/// the first call and releases its model when the process exits, after the statics made later are gone: made at
/// start-up, before anything can hold a Quench object, it outlives every user of the model.
void storeQuenchModel(base::core::Object& model);

} // namespace quench
