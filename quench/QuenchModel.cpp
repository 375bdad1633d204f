#include "quench/QuenchModel.h"

#include "base/core/Object.h"

namespace quench {

namespace {

/// Made on first use rather than before the entry point, so that its release comes after that of every static
/// made once the Quench modules were registered: static destructors run in the reverse order of construction.
base::core::SmartPtr<base::core::Object>& heldModel()
{
    static base::core::SmartPtr<base::core::Object> model;
    return model;
}

} // namespace

base::core::Object* getQuenchModel() noexcept
{
    return heldModel().get();
}

void storeQuenchModel(base::core::Object& model)
{
    heldModel() = &model;
}

} // namespace quench
