// engine/process/tests/ReceivedLines.h — what the engine sent the front end, as lines: the records received on
// a front end's connection up to the one that says what a test waits for. The lines that linesUntil or
// receivesLineWithin leaves of the record it stopped in are the next call's first lines on that connection (any
// of the functions'), until the test ends.
#pragma once

#include "tools/frontend/FrontEndConnection.h"

#include "orrery/client/tests/RecordLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {

namespace received_lines_detail {

/// The lines kept for each connection; a test's connections go with it, so its lines go when it ends.
struct KeptLines {
    std::mutex mutex;
    std::map<const frontend::FrontEndConnection*, std::vector<std::string>> byConnection;   // under mutex
    bool eraserInstalled = false;                                                           // under mutex
};

inline KeptLines& keptLines()
{
    static KeptLines kept;
    return kept;
}

class KeptLinesEraser final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        KeptLines& kept = keptLines();
        const std::lock_guard<std::mutex> lock(kept.mutex);
        kept.byConnection.clear();
    }
};

inline std::vector<std::string> takeKept(const frontend::FrontEndConnection& connection)
{
    KeptLines& kept = keptLines();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    const auto found = kept.byConnection.find(&connection);
    if (found == kept.byConnection.end()) {
        return {};
    }
    std::vector<std::string> lines = std::move(found->second);
    kept.byConnection.erase(found);
    return lines;
}

/// lines come before whatever is kept for connection already.
inline void keep(const frontend::FrontEndConnection& connection, std::vector<std::string> lines)
{
    KeptLines& kept = keptLines();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (!kept.eraserInstalled) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new KeptLinesEraser);
        kept.eraserInstalled = true;
    }
    std::vector<std::string>& held = kept.byConnection[&connection];
    held.insert(held.begin(), lines.begin(), lines.end());
}

} // namespace received_lines_detail

inline bool anyContains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

namespace received_lines_detail {

/// Appends to lines the lines of the records received until one that contains text, that record whole, the items
/// of composite records unmarked, after the lines a linesUntil kept; false when none came within patience.
inline bool appendLinesUntil(frontend::FrontEndConnection& connection, const std::string& text,
                             std::chrono::milliseconds patience, std::vector<std::string>& lines)
{
    std::vector<std::string> kept = takeKept(connection);
    lines.insert(lines.end(), kept.begin(), kept.end());
    if (anyContains(lines, text)) {
        return true;
    }
    while (base::core::SmartPtr<orrery::core::ModelObject> record = connection.nextReceived(patience)) {
        std::vector<std::string> recordLines;
        orrery::client::testing::appendLines(*record, recordLines);
        for (std::string& line : recordLines) {
            if (line.starts_with(orrery::client::testing::ITEM)) {
                line.erase(0, orrery::client::testing::ITEM.size());
            }
        }
        lines.insert(lines.end(), recordLines.begin(), recordLines.end());
        if (anyContains(recordLines, text)) {
            return true;
        }
    }
    return false;
}

/// Keeps the lines after the first that contains text for the next call, and drops them from lines.
inline void keepLinesAfter(const frontend::FrontEndConnection& connection, const std::string& text,
                           std::vector<std::string>& lines)
{
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; });
    if (found != lines.end() && found + 1 != lines.end()) {
        keep(connection, {found + 1, lines.end()});
        lines.erase(found + 1, lines.end());
    }
}

} // namespace received_lines_detail

/// The lines of the records received until one that contains text, that record whole, the items of composite
/// records unmarked, after the lines a linesUntil kept; the lines so far, and a test failure, when none came
/// within patience.
inline std::vector<std::string> recordLinesUntil(frontend::FrontEndConnection& connection, const std::string& text,
                                                 std::chrono::milliseconds patience)
{
    std::vector<std::string> lines;
    if (!received_lines_detail::appendLinesUntil(connection, text, patience, lines)) {
        ADD_FAILURE() << "no " << text << " in " << ::testing::PrintToString(lines);
    }
    return lines;
}

/// Whether a line that contains text comes within patience, without a test failure when none does: the lines
/// after it, or all of them when none came, are the next call's first lines on that connection.
inline bool receivesLineWithin(frontend::FrontEndConnection& connection, const std::string& text,
                               std::chrono::milliseconds patience)
{
    std::vector<std::string> lines;
    if (!received_lines_detail::appendLinesUntil(connection, text, patience, lines)) {
        received_lines_detail::keep(connection, std::move(lines));
        return false;
    }
    received_lines_detail::keepLinesAfter(connection, text, lines);
    return true;
}

/// recordLinesUntil up to the first line that contains text; the lines after it are the next call's.
inline std::vector<std::string> linesUntil(frontend::FrontEndConnection& connection, const std::string& text,
                                           std::chrono::milliseconds patience)
{
    std::vector<std::string> lines = recordLinesUntil(connection, text, patience);
    received_lines_detail::keepLinesAfter(connection, text, lines);
    return lines;
}

} // namespace kst::engine_configuration::testing
