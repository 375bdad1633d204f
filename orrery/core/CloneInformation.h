// orrery/core/CloneInformation.h — the record of one deep copy: which copy was made of which source, so that
// references within the copied tree can be redirected to the copies, and the object the copy started from.
// It lives on the stack for one copy; no pointer in it is counted.
#pragma once

#include "base/core/Object.h"

#include <map>

namespace orrery::core {

class ModelObject;

class CloneInformation final {
public:
    /// copyRoot: the object whose copy is being made.
    explicit CloneInformation(ModelObject& copyRoot) : mCopyRoot(&copyRoot) {}
    CloneInformation(const CloneInformation&) = delete;
    CloneInformation& operator=(const CloneInformation&) = delete;

    ModelObject& getCopyRoot() const noexcept { return *mCopyRoot; }
    /// Records the pair in both directions, replacing earlier entries of either object.
    void addCopy(ModelObject* copy, ModelObject* source);
    /// The copy made of source so far, or null.
    ModelObject* getCopy(const ModelObject* source) const;
    /// The source that copy was made of, or null.
    ModelObject* getSource(const ModelObject* copy) const;

private:
    ModelObject* const mCopyRoot;
    std::map<const ModelObject*, ModelObject*> mSourceByCopy;
    std::map<const ModelObject*, ModelObject*> mCopyBySource;
};

} // namespace orrery::core
