// orrery/core/OperationDefinition.h — the schema side of an operation: a named call with typed parameters that
// one side of the client/server pair asks the other to perform on one object. Operations return nothing;
// arguments travel as Objects (a BoolObject, a boxed number, a Value<String>, an enumeration constant, a model
// object or null), one per parameter. Built with the schema and read-only afterwards.
#pragma once

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ParameterDefinition.h"

#include <cstddef>
#include <vector>

namespace orrery::core {

class OperationDefinition : public MemberDefinition {
public:
    using Arguments = std::vector<base::core::SmartPtr<const base::core::Object>>;

    ~OperationDefinition() override;

    /// A new FunctionType of the current parameter types and the return type.
    base::core::SmartPtr<Type> getType() const override;
    /// A new Operation for object.
    base::core::SmartPtr<Member> getMember(ModelObject& object) override;
    /// The void type: no operation returns a value.
    base::core::SmartPtr<Type> getReturnType() const;

    const std::vector<base::core::SmartPtr<ParameterDefinition>>& getParameters() const noexcept
    {
        return mParameters;
    }
    std::size_t getParameterCount() const noexcept { return mParameters.size(); }
    /// index must be below getParameterCount().
    ParameterDefinition* getParameter(std::size_t index) const;
    /// Appends parameter (taking a reference) and makes this operation its holder; only while the schema is built.
    void addParameter(ParameterDefinition* parameter);
    /// The operation's name qualified by its class's, as messages name it.
    base::core::String getQualifiedName() const;

    /// Throws OperationArgumentException unless count is the number of parameters.
    void checkArgumentCount(std::size_t count) const;
    /// Performs the operation on object with one argument per parameter. Arguments come from the front end
    /// too: a list that does not fit the parameters throws OperationArgumentException before anything is done.
    virtual void invoke(ModelObject& object, const Arguments& arguments) = 0;
    /// Whether the client may keep only the latest pending call of the operation per object; here false.
    virtual bool isReducible() const { return false; }
    /// The operation of the same class whose pending call must go out before a call of this one; null for none
    /// (and for every operation of the framework itself).
    OperationDefinition* getFlushedOperation() const noexcept { return mFlushedOperation; }
    /// Set by the class descriptor once all its members exist.
    void setFlushedOperation(OperationDefinition* operation) noexcept { mFlushedOperation = operation; }

protected:
    using MemberDefinition::MemberDefinition;

private:
    std::vector<base::core::SmartPtr<ParameterDefinition>> mParameters;
    OperationDefinition* mFlushedOperation = nullptr;
};

} // namespace orrery::core
