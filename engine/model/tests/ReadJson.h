// engine/model/tests/ReadJson.h — the object of the front end's JSON data, read as the client reads it, under the
// model tests' names.
#pragma once

#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/StringInputStream.h"

#include <string>

namespace kst::model_test {

/// The object that data holds, as a T; null when it holds another class.
template <typename T>
base::core::SmartPtr<T> readJSON(const std::string& data)
{
    const base::core::SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::StringInputStream>(base::core::String(data.c_str())));
    base::core::SmartPtr<orrery::core::ModelObject> object = schemaModel().getCoreModule()->getObjectClass()->readObject(
        *input, *orrery::core::ReadOptions::ALL_PROPERTIES);
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

} // namespace kst::model_test
