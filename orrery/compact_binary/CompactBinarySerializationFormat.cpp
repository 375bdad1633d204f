/*
 * Creates a new reader or writer for each stream, giving every reader the same model and read
 * options and moving the stream pointer into the object that uses it.
 */
#include "orrery/compact_binary/CompactBinarySerializationFormat.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/Model.h"
#include "orrery/core/ReadOptions.h"

#include <utility>

namespace orrery::core {

CompactBinarySerializationFormat::CompactBinarySerializationFormat(base::core::SmartPtr<Model> model,
                                                                   base::core::SmartPtr<ReadOptions> readOptions)
    : mModel(std::move(model)), mReadOptions(std::move(readOptions))
{
}

CompactBinarySerializationFormat::~CompactBinarySerializationFormat() = default;

base::core::SmartPtr<io::ObjectInput> CompactBinarySerializationFormat::createObjectInput(
    base::core::SmartPtr<base::core::InputStream> stream)
{
    // Both members are copied, not moved, so later calls can pass them on again.
    return base::core::makeSmart<CompactBinaryObjectInput>(std::move(stream), mModel, mReadOptions);
}

base::core::SmartPtr<io::ObjectOutput> CompactBinarySerializationFormat::createObjectOutput(
    base::core::SmartPtr<base::core::OutputStream> stream)
{
    // The writer needs no model: class ids and names reach it through writeObjectBegin.
    return base::core::makeSmart<CompactBinaryObjectOutput>(std::move(stream));
}

} // namespace orrery::core
