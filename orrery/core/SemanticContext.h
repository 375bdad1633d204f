// orrery/core/SemanticContext.h — what an expression may name while it is checked: the members of the class
// whose objects it is checked for, and the local variables declared here. Contexts nest, but a lookup answers
// this context's own declarations only. Used by one thread at a time.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <map>

namespace orrery::core {

class ClassDefinition;
class LocalVariableDeclaration;
class Model;
class Type;

class SemanticContext final : public base::core::Object {
public:
    /// Takes references to both; outerContext may be null.
    SemanticContext(ClassDefinition* classDefinition, SemanticContext* outerContext);
    ~SemanticContext() override;

    ClassDefinition* getClassDefinition() const noexcept { return mClassDefinition.get(); }
    SemanticContext* getOuterContext() const noexcept { return mOuterContext.get(); }
    /// The class definition's model.
    Model* getModel() const;

    /// Enters declaration under its name, in place of an earlier one of that name.
    void declare(LocalVariableDeclaration& declaration);
    void declare(const base::core::String& name, const base::core::SmartPtr<Type>& type);
    /// The declaration of that name in this context, or null.
    LocalVariableDeclaration* lookup(const base::core::String& name) const;

private:
    const base::core::SmartPtr<ClassDefinition> mClassDefinition;
    const base::core::SmartPtr<SemanticContext> mOuterContext;
    std::map<base::core::String, base::core::SmartPtr<LocalVariableDeclaration>> mDeclarations;
};

} // namespace orrery::core
