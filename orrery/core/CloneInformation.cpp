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

} // namespace orrery::core
