// orrery/core/OperationArgumentException.h — the arguments of an operation call do not fit its parameters (too
// many, too few, or of another kind). Front-end requests are checked with it before an operation runs.
#pragma once

#include "base/core/Exception.h"

namespace orrery::core {

class OperationArgumentException final : public base::core::Exception {
public:
    using Exception::Exception;
    OperationArgumentException* clone() const override { return new OperationArgumentException(*this, CloneTag{}); }

private:
    OperationArgumentException(const OperationArgumentException& other, CloneTag tag) : Exception(other, tag) {}
};

} // namespace orrery::core
