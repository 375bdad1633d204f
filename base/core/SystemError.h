// base/core/SystemError.h — the text of an errno value, which every IOException from a failed system call ends
// with. Safe on any thread.
#pragma once

namespace base::core {

class String;

/// The system's description of the error number, as strerror_r gives it.
String systemErrorText(int errorNumber);

} // namespace base::core
