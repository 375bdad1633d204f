// orrery/core/LocalVariable.h — a named, typed value that an evaluation context holds for the expressions it
// evaluates. Used by the thread of its context only.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace orrery::core {

class Type;

class LocalVariable final : public base::core::Object {
public:
    LocalVariable(const base::core::String& name, const base::core::SmartPtr<Type>& type, base::core::Object* value);
    ~LocalVariable() override;

    const base::core::String& getName() const noexcept { return mName; }
    const base::core::SmartPtr<Type>& getType() const noexcept { return mType; }
    base::core::Object* getValue() const noexcept { return mValue.get(); }
    /// Takes a reference to value (null: none).
    void setValue(base::core::Object* value) { mValue = value; }

private:
    const base::core::String mName;
    const base::core::SmartPtr<Type> mType;
    base::core::SmartPtr<base::core::Object> mValue;
};

} // namespace orrery::core
