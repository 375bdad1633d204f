// orrery/core/tests/ClassTableLines.h — reads the class tables that registered modules are checked against: a
// class per line, its members on the lines below it that start with "member"; blank lines and lines starting
// with '#' are comments. What the columns hold is each table's own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace orrery::core::testing {

/// Calls onClass with each class line (its first word already taken) and onMember with each member line's words
/// after "member"; a member line before the first class fails the test and is skipped.
inline void readClassTableLines(const char* path,
                                const std::function<void(const std::string& first, std::istringstream& words)>& onClass,
                                const std::function<void(std::istringstream& words)>& onMember)
{
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot open " << path;
    bool classSeen = false;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') {
            continue;
        }
        if (first != "member") {
            classSeen = true;
            onClass(first, words);
        } else if (classSeen) {
            onMember(words);
        } else {
            ADD_FAILURE() << "a member line before the first class";
        }
    }
}

} // namespace orrery::core::testing
