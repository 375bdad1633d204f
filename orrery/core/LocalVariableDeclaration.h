// orrery/core/LocalVariableDeclaration.h — a name that a semantic context lets expressions use, with the type
// of the values it stands for. Immutable.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace orrery::core {

class Type;

class LocalVariableDeclaration final : public base::core::Object {
public:
    LocalVariableDeclaration(const base::core::String& name, const base::core::SmartPtr<Type>& type);
    ~LocalVariableDeclaration() override;

    const base::core::String& getName() const noexcept { return mName; }
    const base::core::SmartPtr<Type>& getType() const noexcept { return mType; }

private:
    const base::core::String mName;
    const base::core::SmartPtr<Type> mType;
};

} // namespace orrery::core
