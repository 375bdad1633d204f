// base/json_scanner/tests/PositionText.h — a scanner position as the scanner tests compare and print it.
#pragma once

#include "base/json_scanner/JSONScanner.h"

#include <string>

namespace base::json_scanner::tests {

inline std::string describe(const JSONScanner::Position& position)
{
    return std::to_string(position.line) + ":" + std::to_string(position.column) + "@" +
           std::to_string(position.offset);
}

} // namespace base::json_scanner::tests
