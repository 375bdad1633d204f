/*
 * Keeps the pairs of one deep copy findable from either side and runs the reference steps put off
 * until the tree is copied. Shared steps finish before weak ones, and the copies' derived state is
 * refreshed by a separate call afterwards.
 */
#include "orrery/core/CloneInformation.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/internal/Lookup.h"

namespace orrery::core {

CloneInformation::CloneInformation(ModelObject& copyRoot) : mCopyRoot(&copyRoot) {}

CloneInformation::~CloneInformation() = default;

void CloneInformation::addCopy(ModelObject* copy, ModelObject* source)
{
    // True only for a copy not yet recorded, so recording one again changes its source without
    // listing it twice for updateDerivedState.
    if (mSourceByCopy.insert_or_assign(copy, source).second) {
        mCopies.emplace_back(copy);
    }
    mCopyBySource[source] = copy;
}

void CloneInformation::updateDerivedStateOfCopies() const
{
    for (const base::core::SmartPtr<ModelObject>& copy : mCopies) {
        copy->updateDerivedState();
    }
}

ModelObject* CloneInformation::getCopy(const ModelObject* source) const
{
    return internal::findIn(mCopyBySource, source);
}

ModelObject* CloneInformation::getSource(const ModelObject* copy) const
{
    return internal::findIn(mSourceByCopy, copy);
}

void CloneInformation::deferReference(bool weak, std::function<bool()> step)
{
    (weak ? mWeakSteps : mSharedSteps).push_back(std::move(step));
}

void CloneInformation::completeDeferredReferences()
{
    complete(mSharedSteps);
    complete(mWeakSteps);
}

void CloneInformation::complete(Steps& steps)
{
    // The shared steps may have ended with this false; the weak ones start with leave to wait
    // again.
    mMayWait = true;
    while (!steps.empty()) {
        // Say three steps run, one makes a copy and two wait: the count grew, so both may wait
        // again. If their next round adds no copy, mayWait turns false, and a step that still
        // answered false would keep this loop running for ever.
        const std::size_t copiesBefore = mCopyBySource.size();
        Steps waiting;
        // A step may defer more: index rather than iterate, and take each step out before it runs.
        for (std::size_t index = 0; index < steps.size(); ++index) {
            std::function<bool()> step = std::move(steps[index]);
            if (!step()) {
                waiting.push_back(std::move(step));
            }
        }
        // Waiting helps only while the steps still make copies.
        mMayWait = mCopyBySource.size() != copiesBefore;
        steps = std::move(waiting);
    }
}

} // namespace orrery::core
