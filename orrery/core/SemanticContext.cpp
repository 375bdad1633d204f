#include "orrery/core/SemanticContext.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/LocalVariableDeclaration.h"
#include "orrery/core/internal/Lookup.h"

namespace orrery::core {

SemanticContext::SemanticContext(ClassDefinition* classDefinition, SemanticContext* outerContext)
    : mClassDefinition(classDefinition), mOuterContext(outerContext)
{
}

SemanticContext::~SemanticContext() = default;

Model* SemanticContext::getModel() const
{
    return mClassDefinition->getModel();
}

void SemanticContext::declare(LocalVariableDeclaration& declaration)
{
    mDeclarations.insert_or_assign(declaration.getName(), &declaration);
}

void SemanticContext::declare(const base::core::String& name, const base::core::SmartPtr<Type>& type)
{
    const base::core::SmartPtr<LocalVariableDeclaration> declaration(new LocalVariableDeclaration(name, type));
    declare(*declaration);
}

LocalVariableDeclaration* SemanticContext::lookup(const base::core::String& name) const
{
    return internal::findIn(mDeclarations, name).get();
}

} // namespace orrery::core
