// orrery/core/InvariantFailedException.h — an object that breaks a rule of its class, found by its invariant
// check, and the narrower case of a rule that could not be evaluated for the object at all.
#pragma once

#include "base/core/Exception.h"

namespace orrery::core {

class Expression;
class ModelObject;

class InvariantFailedException : public base::core::Exception {
public:
    /// "Invariant failed"; takes a reference to object and to invariant, which is null when a property's own
    /// check failed rather than one of the class's invariant expressions.
    explicit InvariantFailedException(ModelObject& object, Expression* invariant = nullptr);
    ~InvariantFailedException() override;
    InvariantFailedException* clone() const override { return new InvariantFailedException(*this, CloneTag{}); }

    ModelObject* getModelObject() const noexcept { return mObject.get(); }
    /// The class's invariant expression that failed, or null.
    Expression* getInvariant() const noexcept { return mInvariant.get(); }

protected:
    InvariantFailedException(ModelObject& object, Expression* invariant, const base::core::Exception* cause);
    InvariantFailedException(const InvariantFailedException& other, CloneTag tag);

private:
    const base::core::SmartPtr<ModelObject> mObject;
    const base::core::SmartPtr<Expression> mInvariant;
};

/// The invariant's value could not be computed for the object (no evaluator, or the evaluator failed); the
/// object is not known to break it, but not known to keep it either.
class InvariantCouldNotBeEvaluatedException : public InvariantFailedException {
public:
    /// "Invariant failed"; cause (may be null) is the evaluation failure, kept as a copy.
    InvariantCouldNotBeEvaluatedException(ModelObject& object, Expression& invariant,
                                          const base::core::Exception* cause);
    ~InvariantCouldNotBeEvaluatedException() override;
    InvariantCouldNotBeEvaluatedException* clone() const override
    {
        return new InvariantCouldNotBeEvaluatedException(*this, CloneTag{});
    }

protected:
    InvariantCouldNotBeEvaluatedException(const InvariantCouldNotBeEvaluatedException& other, CloneTag tag);
};

} // namespace orrery::core
