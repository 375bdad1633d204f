// engine/model/tests/ObjectFiles.h — an object written to and read from a file as the front end keeps them (JSON,
// the default options), for tests of what a file holds of a class and what a reader refuses.
#pragma once

#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {

/// object in JSON, with the members the default write options write.
inline std::string writtenToAFile(orrery::core::ModelObject& object)
{
    std::vector<std::uint8_t> bytes;
    const base::core::SmartPtr<orrery::io::ObjectOutput> output =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectOutput(
            base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    orrery::core::writeObject(object, *output, *orrery::core::WriteOptions::DEFAULT);
    output->flush();
    return std::string(bytes.begin(), bytes.end());
}

/// The object of JSON data as a file is read; the refusal's text in failure when it is refused.
inline base::core::SmartPtr<orrery::core::ModelObject> readFromAFile(const std::string& data, std::string& failure)
{
    const base::core::SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(
                reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    try {
        return schemaModel().getCoreModule()->getObjectClass()->readObject(*input,
                                                                          *orrery::core::ReadOptions::DEFAULT);
    } catch (const base::core::Exception& exception) {
        failure = exception.getMessage().toUtf8();
        return nullptr;
    }
}

} // namespace kst::model_test
