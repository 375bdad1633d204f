// orrery/compact_binary/CompactBinarySerializationFormat.h — makes the compact binary readers and writers of one model:
// every reader it creates resolves classes with the format's model and selects properties with its read
// options. A format without model or read options still makes working writers, but its readers can read
// values only, no objects.
#pragma once

#include "orrery/core/SerializationFormat.h"

namespace orrery::core {

class Model;
class ReadOptions;

class CompactBinarySerializationFormat final : public io::SerializationFormat {
public:
    CompactBinarySerializationFormat(base::core::SmartPtr<Model> model, base::core::SmartPtr<ReadOptions> readOptions);
    ~CompactBinarySerializationFormat() override;

    base::core::SmartPtr<io::ObjectInput> createObjectInput(base::core::SmartPtr<base::core::InputStream> stream) override;
    base::core::SmartPtr<io::ObjectOutput> createObjectOutput(
        base::core::SmartPtr<base::core::OutputStream> stream) override;
    const base::core::TextEncoding* getTextEncoding() const override { return nullptr; }

private:
    const base::core::SmartPtr<Model> mModel;
    const base::core::SmartPtr<ReadOptions> mReadOptions;
};

} // namespace orrery::core
