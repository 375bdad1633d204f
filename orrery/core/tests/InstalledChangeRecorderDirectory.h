// orrery/core/tests/InstalledChangeRecorderDirectory.h — installs a test's change-recorder directory for the
// lifetime of this object and then puts back the one installed before, so a test cannot leave the process
// without the directory that a later test (a logged-in client's registry, for one) relies on.
#pragma once

#include "orrery/core/ChangeRecorder.h"

namespace orrery::core::tests {

class InstalledChangeRecorderDirectory {
public:
    explicit InstalledChangeRecorderDirectory(ChangeRecorderDirectory& directory)
        : mPrevious(setChangeRecorderDirectory(&directory))
    {
    }
    ~InstalledChangeRecorderDirectory() { setChangeRecorderDirectory(mPrevious); }
    InstalledChangeRecorderDirectory(const InstalledChangeRecorderDirectory&) = delete;
    InstalledChangeRecorderDirectory& operator=(const InstalledChangeRecorderDirectory&) = delete;

private:
    ChangeRecorderDirectory* const mPrevious;
};

} // namespace orrery::core::tests
