// orrery/core/CloneInformation.h — the record of one deep copy: which copy was made of which source, so that
// references within the copied tree can be redirected to the copies, and the object the copy started from.
// It lives on the stack for one copy; it keeps each copy alive (the only pointers in it that are counted), so
// that every copy made can hear that the copy is complete.
//
// Weak and shared references are redirected into the copy only once the copied tree is complete, so that a
// reference to an object copied later (a sibling further down a list) still finds its copy: the relationships
// defer those steps here, and whoever made the CloneInformation completes them after copying the root. A shared
// reference to an owned object that has no copy yet may wait for a later step to copy its owner (an object that
// only shared references hold, copied with everything it owns), so that the object is not copied twice.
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
    explicit CloneInformation(ModelObject& copyRoot);
    ~CloneInformation();
    CloneInformation(const CloneInformation&) = delete;
    CloneInformation& operator=(const CloneInformation&) = delete;

    ModelObject& getCopyRoot() const noexcept { return *mCopyRoot; }
    /// Records the pair in both directions, replacing earlier entries of either object.
    void addCopy(ModelObject* copy, ModelObject* source);
    /// Gives each copy recorded so far updateDerivedState, in the order they were made: once the deferred steps
    /// are complete, every member of every copy is in place.
    void updateDerivedStateOfCopies() const;
    /// The copy made of source so far, or null.
    ModelObject* getCopy(const ModelObject* source) const;
    /// The source that copy was made of, or null.
    ModelObject* getSource(const ModelObject* copy) const;

    /// Runs step in completeDeferredReferences; weak: after every step of shared references, since only those
    /// may still make copies that a weak link should reach. A step answers false, having changed nothing, when
    /// it must wait for copies that other steps may still make; it then runs again later.
    void deferReference(bool weak, std::function<bool()> step);
    /// Whether a step may still wait: false once a round of the waiting steps has made no copy, after which every
    /// step must complete.
    bool mayWait() const noexcept { return mMayWait; }
    /// Runs the deferred steps in the order deferred, shared ones first, including those that the steps defer in
    /// turn, and the waiting ones again until they complete; leaves none behind.
    void completeDeferredReferences();

private:
    ModelObject* const mCopyRoot;
    using Steps = std::vector<std::function<bool()>>;
    /// Runs steps, including those they defer in turn, until none waits.
    void complete(Steps& steps);

    Steps mSharedSteps;
    Steps mWeakSteps;
    bool mMayWait = true;
    std::map<const ModelObject*, ModelObject*> mSourceByCopy;
    std::map<const ModelObject*, ModelObject*> mCopyBySource;
    std::vector<base::core::SmartPtr<ModelObject>> mCopies;   // in the order made
};

} // namespace orrery::core
