// engine/model/tests/ArgumentsText.h — a node message's values as text, for tests that compare what a record sent
// its node.
#pragma once

#include "engine/graph/Arguments.h"

#include "base/core/Object.h"

#include <functional>
#include <string>

namespace kst::model_test {

/// The values in order, separated by blanks: "int32 2", "bool true", "float 0.500000", "double 0.500000",
/// "beat time 4294967296" (the raw 32.32 value), "pointer set" or "pointer null", "node set" or "node null", and
/// for a counted object what counted makes of it ("counted set" or "counted null" without counted); "other" for
/// any other tag. Empty for null arguments.
inline std::string argumentsText(const engine::Arguments* arguments,
                                 const std::function<std::string(base::core::Object*)>& counted = {})
{
    const auto setOrNull = [](const char* kind, const void* value) {
        return std::string(kind) + (value != nullptr ? " set" : " null");
    };
    std::string text;
    for (std::int32_t index = 0; arguments != nullptr && index < arguments->getCount(); ++index) {
        text += index > 0 ? " " : "";
        switch (arguments->getTag(index)) {
        case engine::Arguments::INT32: text += "int32 " + std::to_string(arguments->getInt32(index)); break;
        case engine::Arguments::INT64: text += "int64 " + std::to_string(arguments->getInt64(index)); break;
        case engine::Arguments::BOOL: text += arguments->getBool(index) ? "bool true" : "bool false"; break;
        case engine::Arguments::FLOAT: text += "float " + std::to_string(arguments->getFloat(index)); break;
        case engine::Arguments::DOUBLE: text += "double " + std::to_string(arguments->getDouble(index)); break;
        case engine::Arguments::POINTER: text += setOrNull("pointer", arguments->getPointer(index)); break;
        case engine::Arguments::BEAT_TIME:
            text += "beat time " + std::to_string(arguments->getBeatTime(index).getRaw());
            break;
        case engine::Arguments::ENGINE_OBJECT: text += setOrNull("node", arguments->getEngineObject(index)); break;
        case engine::Arguments::COUNTED_OBJECT:
            text += counted ? counted(arguments->getCountedObject(index))
                            : setOrNull("counted", arguments->getCountedObject(index));
            break;
        default: text += "other"; break;
        }
    }
    return text;
}

} // namespace kst::model_test
