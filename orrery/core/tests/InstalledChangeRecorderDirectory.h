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

/// Answers one recorder for every document, installed while it lives (as a client's registry answers its buffer).
class OneRecorderDirectory final : public ChangeRecorderDirectory {
public:
    explicit OneRecorderDirectory(ChangeRecorder& recorder) : mRecorder(recorder) {}

    ChangeRecorder* findChangeRecorder(ModelObject&) override { return &mRecorder; }

private:
    ChangeRecorder& mRecorder;
    InstalledChangeRecorderDirectory mInstalled{*this};
};

} // namespace orrery::core::tests
