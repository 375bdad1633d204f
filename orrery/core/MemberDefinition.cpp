/*
 * Answers what a member knows through the class that holds it, and frames a property's value on
 * output.
 */
#include "orrery/core/MemberDefinition.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ObjectOutput.h"

namespace orrery::core {

ModuleDefinition* MemberDefinition::getModule() const
{
    // The link is null until a class takes the definition, so an unheld member has no module.
    return mDeclaringClass ? mDeclaringClass->getModule() : nullptr;
}

base::core::String MemberDefinition::getQualifiedClassName() const
{
    return mDeclaringClass ? mDeclaringClass->getQualifiedName() : base::core::String();
}

void PropertyDefinition::writeProperty(ModelObject& object, WriteOptions& options, io::ObjectOutput& output,
                                       WriteInfo& info)
{
    // The begin and end calls must enclose the value; a subclass supplies just writeValue().
    output.writePropertyBegin(getName(), getId());
    writeValue(object, options, output, info);
    output.writePropertyEnd();
}

void PropertyDefinition::checkInvariants(ModelObject&) {}

} // namespace orrery::core
