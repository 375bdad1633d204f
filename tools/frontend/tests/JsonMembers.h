// tools/frontend/tests/JsonMembers.h — an object's JSON form as the front end writes it, with one member left
// out or given another value, for tests of what the engine makes of such data.
#pragma once

#include "tools/frontend/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace frontend::testing {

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
    return withMember(toJSONLine(object), key, "");
}

} // namespace frontend::testing
