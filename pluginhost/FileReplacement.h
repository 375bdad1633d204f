// pluginhost/FileReplacement.h — a file written under a temporary name in its target's folder and renamed over
// the target only once it is complete, so that a save that fails on the way (the plug-in refuses its state, the
// disk is full, a write fails) leaves the file already there as it was, and nothing else behind.
//
// One thread at a time; the temporary file is open from create until commit or destruction.
#pragma once

#include "base/core/String.h"

namespace pluginhost {

class FileReplacement {
public:
    /// The target is a native path; a symbolic link is replaced at the file it names. Nothing happens on disk yet.
    explicit FileReplacement(const base::core::String& targetPath);
    /// Removes the temporary file unless it was committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    /// Creates the empty temporary file beside the target, with the target's permission bits when it exists
    /// (else those of any new file); 0, or the errno of the failure.
    int tryCreate() noexcept;
    /// tryCreate, failing with IOException "Could not open file "<target>" for writing: <error>".
    void create();
    /// The native path to write the new contents to, once created.
    const base::core::String& getTemporaryPath() const noexcept { return mTemporaryPath; }
    /// Flushes the written file to its device and renames it over the target; IOException "Could not replace
    /// file "<target>": <error>" when either fails, the temporary file removed.
    void commit();

private:
    void removeTemporary() noexcept;

    base::core::String mTargetPath;
    base::core::String mTemporaryPath;
    int mDescriptor = -1;
};

} // namespace pluginhost
