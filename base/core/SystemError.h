// base/core/SystemError.h — the text of an errno value, which every IOException from a failed system call ends
// with, and the checked opening of stdio files that the file streams share. Safe on any thread.
#pragma once

#include <cstdio>

namespace base::core {

class String;

/// The system's description of the error number, as strerror_r gives it.
String systemErrorText(int errorNumber);

/// fopen of the path in UTF-8; on failure IOException "Could not open file \"<path>\" for <purpose>: " + the
/// system's text.
std::FILE* openFile(const String& path, const char* mode, const char* purpose);

} // namespace base::core
