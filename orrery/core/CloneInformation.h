// orrery/core/CloneInformation.h — the record of one deep copy: which copy was made of which source, so that
// references within the copied tree can be redirected to the copies, and the object the copy started from.
// It lives on the stack for one copy; no pointer in it is counted.
//
// Weak and shared references are redirected into the copy only once the copied tree is complete, so that a
// reference to an object copied later (a sibling further down a list) still finds its copy: the relationships
// defer those steps here, and whoever made the CloneInformation completes them after copying the root.
#pragma once

#include "base/core/Object.h"

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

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

    /// Runs step in completeDeferredReferences; weak: after every step of shared references, since only those
    /// may still make copies that a weak link should reach.
    void deferReference(bool weak, std::function<void()> step);
    /// Runs the deferred steps in the order deferred, shared ones first, including those that the steps defer in
    /// turn; leaves none behind.
    void completeDeferredReferences();

private:
    ModelObject* const mCopyRoot;
    std::vector<std::function<void()>> mSharedSteps;
    std::vector<std::function<void()>> mWeakSteps;
    std::map<const ModelObject*, ModelObject*> mSourceByCopy;
    std::map<const ModelObject*, ModelObject*> mCopyBySource;
};

} // namespace orrery::core
