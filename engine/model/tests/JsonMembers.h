// engine/model/tests/JsonMembers.h — an object's JSON data as the front end sends it, with one member left out or
// given another value, for reading tests.
#pragma once

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kst::model_test {

/// An object's JSON data with the member named key ("name(id)"), whose value is a token, a list or an object,
/// given the value replacement ("null"), or left out when replacement is empty.
inline std::string withMember(std::string data, const std::string& key, const std::string& replacement)
{
    const std::size_t start = data.find(",\"" + key + "\" : ");
    EXPECT_NE(start, std::string::npos) << data;
    if (start == std::string::npos) {
        return data;
    }
    std::size_t end = start + key.size() + 6;
    for (int depth = 0; end < data.size(); ++end) {
        const char c = data[end];
        depth += (c == '[' || c == '{') ? 1 : (c == ']' || c == '}') ? -1 : 0;
        if (depth < 0 || (depth == 0 && c == ',')) {
            break;
        }
    }
    return data.replace(start, end - start, replacement.empty() ? "" : ",\"" + key + "\" : " + replacement);
}

/// The JSON data of object without the member named key.
inline std::string withoutMember(orrery::core::ModelObject& object, const std::string& key)
{
    return withMember(frontend::toJSONLine(object), key, "");
}

} // namespace kst::model_test
