// base/json_scanner/JSONException.h — the root of the exceptions about JSON text, so that a caller can catch
// every failure of the JSON layers in one clause.
#pragma once

#include "base/core/Exception.h"

namespace base::json_scanner {

class JSONException : public base::core::Exception {
public:
    using base::core::Exception::Exception;
    JSONException* clone() const override { return new JSONException(*this, CloneTag{}); }

protected:
    JSONException(const JSONException& other, CloneTag tag) : base::core::Exception(other, tag) {}
};

} // namespace base::json_scanner
