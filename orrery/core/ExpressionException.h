// orrery/core/ExpressionException.h — failures of model expressions; a semantic failure is a name or construct
// that does not fit where it is written, an evaluation failure one that shows only while a value is computed.
#pragma once

#include "base/core/Exception.h"

namespace orrery::core {

class ExpressionException : public base::core::Exception {
public:
    using Exception::Exception;

protected:
    ExpressionException(const ExpressionException& other, CloneTag tag) : Exception(other, tag) {}
};

class ExpressionSemanticException : public ExpressionException {
public:
    using ExpressionException::ExpressionException;
    ExpressionSemanticException* clone() const override { return new ExpressionSemanticException(*this, CloneTag{}); }

protected:
    ExpressionSemanticException(const ExpressionSemanticException& other, CloneTag tag)
        : ExpressionException(other, tag)
    {
    }
};

BASE_EXCEPTION_CLASS(ExpressionEvaluationException, ExpressionException);

} // namespace orrery::core
