#include "orrery/core/CloneInformation.h"

#include "orrery/core/internal/Lookup.h"

namespace orrery::core {

void CloneInformation::addCopy(ModelObject* copy, ModelObject* source)
{
    mSourceByCopy[copy] = source;
    mCopyBySource[source] = copy;
}

ModelObject* CloneInformation::getCopy(const ModelObject* source) const
{
    return internal::findIn(mCopyBySource, source);
}

ModelObject* CloneInformation::getSource(const ModelObject* copy) const
{
    return internal::findIn(mSourceByCopy, copy);
}

void CloneInformation::deferReference(bool weak, std::function<void()> step)
{
    (weak ? mWeakSteps : mSharedSteps).push_back(std::move(step));
}

void CloneInformation::completeDeferredReferences()
{
    for (std::vector<std::function<void()>>* steps : {&mSharedSteps, &mWeakSteps}) {
        // A step may defer more: index rather than iterate, and take each step out before it runs.
        for (std::size_t index = 0; index < steps->size(); ++index) {
            const std::function<void()> step = std::move((*steps)[index]);
            step();
        }
        steps->clear();
    }
}

} // namespace orrery::core
