// engine/process/tests/ReceivedLines.h — what the engine sent the front end, as lines: the records received on
// a front end's connection up to the one that says what a test waits for.
#pragma once

#include "tools/frontend/FrontEndConnection.h"

#include "orrery/client/tests/RecordLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {

inline bool anyContains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

/// The lines of the records received until one that contains text, that record whole, the items of composite
/// records unmarked; the lines so far, and a test failure, when none came within patience.
inline std::vector<std::string> recordLinesUntil(frontend::FrontEndConnection& connection, const std::string& text,
                                                 std::chrono::milliseconds patience)
{
    std::vector<std::string> lines;
    while (base::core::SmartPtr<orrery::core::ModelObject> record = connection.nextReceived(patience)) {
        orrery::client::testing::appendLines(*record, lines);
        for (std::string& line : lines) {
            if (line.starts_with(orrery::client::testing::ITEM)) {
                line.erase(0, orrery::client::testing::ITEM.size());
            }
        }
        if (anyContains(lines, text)) {
            return lines;
        }
    }
    ADD_FAILURE() << "no " << text << " in " << ::testing::PrintToString(lines);
    return lines;
}

/// recordLinesUntil up to the first line that contains text.
inline std::vector<std::string> linesUntil(frontend::FrontEndConnection& connection, const std::string& text,
                                           std::chrono::milliseconds patience)
{
    std::vector<std::string> lines = recordLinesUntil(connection, text, patience);
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; });
    lines.erase(found == lines.end() ? found : found + 1, lines.end());
    return lines;
}

} // namespace kst::engine_configuration::testing
