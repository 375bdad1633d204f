// orrery/json_io/JSONSerializationFormat.h — the JSON object format: its writer lays objects out as fixed-layout
// JSON text, its reader takes that text and a lenient superset of it (JSONStreamingObjectInput.h). The format
// needs no model: the text names classes and properties itself. One process-wide instance, created on first use
// and kept until exit; any thread may use it.
#pragma once

#include "orrery/core/SerializationFormat.h"

namespace orrery::json_io {

class JSONSerializationFormat final : public io::SerializationFormat {
public:
    static const base::core::SmartPtr<JSONSerializationFormat>& getInstance();

    /// Scans the first token at once: text that starts malformed throws ScannerException here.
    base::core::SmartPtr<io::ObjectInput> createObjectInput(
        base::core::SmartPtr<base::core::InputStream> stream) override;
    /// Strings escape the characters U+0100..U+FFFF.
    base::core::SmartPtr<io::ObjectOutput> createObjectOutput(
        base::core::SmartPtr<base::core::OutputStream> stream) override;
    /// UTF-8. The writer prints characters through the stream's own encoding, the reader decodes with it.
    const base::core::TextEncoding* getTextEncoding() const override;

private:
    JSONSerializationFormat() = default;
};

} // namespace orrery::json_io
