/*
 * Builds the three shared option objects from captureless lambdas, which convert to the plain
 * function pointer a WriteOptions stores.
 */
#include "orrery/core/WriteOptions.h"

#include "orrery/core/MemberDefinition.h"

namespace orrery::core {

const base::core::SmartPtr<WriteOptions> WriteOptions::DEFAULT(
    new WriteOptions([](ModelObject&, PropertyDefinition& property) { return !property.isTransient(); }));
const base::core::SmartPtr<WriteOptions> WriteOptions::NON_DEFAULT_VALUES(
    new WriteOptions([](ModelObject& object, PropertyDefinition& property) {
        // isDefaultValue is asked only when a default exists, so a property without one is written
        // whatever it holds.
        return !property.isTransient() && !(property.hasDefaultValue() && property.isDefaultValue(object));
    }));
const base::core::SmartPtr<WriteOptions> WriteOptions::ALL_PROPERTIES(
    new WriteOptions([](ModelObject&, PropertyDefinition&) { return true; }));

} // namespace orrery::core
