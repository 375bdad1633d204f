// engine/process/tests/PreferencesTestObjects.h — objects of the preferences as the front end would send them:
// made by their classes, their required members stored as the reader stores them, numbered for a document.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/String.h"

#include <cstdint>
#include <string>

namespace kst::engine_configuration::testing {

/// A new object of the class with classId with its defaults.
inline base::core::SmartPtr<orrery::core::ModelObject> newObject(orrery::core::Model& model, std::int32_t classId)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(model.getClass(classId)->newInstance());
    object->initializeProperties();
    return object;
}

/// Stores value in the member of that name through its definition, as the reader stores what it reads, so also
/// members that no setter changes.
template <typename Definition, typename Value>
void storeRead(orrery::core::ModelObject& object, const char* member, const Value& value)
{
    dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(base::core::String(member)))
        .setValueSilently(object, value);
}

/// The object of the class with classId read from the front end's JSON text; the client reads transient members
/// too (ALL_PROPERTIES), among them the object id.
inline base::core::SmartPtr<orrery::core::ModelObject> readObject(
    orrery::core::Model& model, std::int32_t classId, const std::string& text,
    orrery::core::ReadOptions& options = *orrery::core::ReadOptions::DEFAULT)
{
    const base::core::SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(text.data(), text.size()));
    return model.getClass(classId)->readObject(*input, options);
}

/// The message of the exception that reading text throws; empty when the read succeeds.
inline std::string readFailure(orrery::core::Model& model, std::int32_t classId, const std::string& text,
                               orrery::core::ReadOptions& options = *orrery::core::ReadOptions::DEFAULT)
{
    try {
        readObject(model, classId, text, options);
    } catch (const base::core::Exception& exception) {
        return exception.getMessage().toUtf8();
    }
    return "";
}

} // namespace kst::engine_configuration::testing
