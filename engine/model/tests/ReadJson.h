// engine/model/tests/ReadJson.h — the object of the front end's JSON data, or an object written in the compact
// format, read as the client reads it, under the model tests' names.
#pragma once

#include "engine/model/tests/SchemaModel.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/StringInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {

/// The object of the schema model that input holds, as a T; null when it holds another class.
template <typename T>
base::core::SmartPtr<T> readObjectOf(orrery::io::ObjectInput& input)
{
    base::core::SmartPtr<orrery::core::ModelObject> object = schemaModel().getCoreModule()->getObjectClass()->readObject(
        input, *orrery::core::ReadOptions::ALL_PROPERTIES);
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

/// The object that data holds, as a T; null when it holds another class.
template <typename T>
base::core::SmartPtr<T> readJSON(const std::string& data)
{
    const base::core::SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::StringInputStream>(base::core::String(data.c_str())));
    return readObjectOf<T>(*input);
}

/// A new object read from written in the compact format with every member, as the JSON data of the front end has
/// them, as a T; null when it reads as another class.
template <typename T>
base::core::SmartPtr<T> readCompactOf(orrery::core::ModelObject& written)
{
    const base::core::SmartPtr<orrery::io::SerializationFormat> compact(new orrery::core::CompactBinarySerializationFormat(
        sharedSchemaModel(), orrery::core::ReadOptions::ALL_PROPERTIES));
    std::vector<std::uint8_t> bytes;
    const base::core::SmartPtr<orrery::io::ObjectOutput> output =
        compact->createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    orrery::core::writeObject(written, *output, *orrery::core::WriteOptions::ALL_PROPERTIES);
    output->flush();
    const base::core::SmartPtr<orrery::io::ObjectInput> input =
        compact->createObjectInput(base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()));
    return readObjectOf<T>(*input);
}

} // namespace kst::model_test
