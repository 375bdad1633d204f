#include "orrery/core/ReadInfo.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/SerializationException.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace orrery::core {

namespace {

// Room for the objects of most messages, and for the properties of nearly every class.
constexpr std::size_t RESERVED_OBJECTS = 4096;
constexpr std::size_t RESERVED_PROPERTIES = 1024;

} // namespace

ReadInfo::ReadInfo()
{
    mObjects.reserve(RESERVED_OBJECTS);
}

ReadInfo::~ReadInfo() = default;

void ReadInfo::addObject(ModelObject* object)
{
    mObjects.emplace_back(object);
}

ModelObject* ReadInfo::findObject(std::int32_t reference) const
{
    if (reference < 1 || static_cast<std::size_t>(reference) > mObjects.size()) {
        return nullptr;
    }
    return mObjects[static_cast<std::size_t>(reference) - 1].get();
}

void ReadInfo::enterObject(ModelObject* object)
{
    if (mDepth + 1 >= io::MAXIMUM_NESTING_DEPTH) {
        throw io::NestingTooDeepException();
    }
    mOpenObjects.push_back(object);
    ++mDepth;
}

void ReadInfo::leaveObject() noexcept
{
    mOpenObjects.pop_back();
    --mDepth;
}

bool ReadInfo::isBeingRead(const ModelObject* object) const noexcept
{
    return std::find(mOpenObjects.begin(), mOpenObjects.end(), object) != mOpenObjects.end();
}

void ReadInfo::addWeaklyHeldObject(ModelObject* object)
{
    mWeaklyHeldObjects.push_back(object);
}

void ReadInfo::checkWeaklyHeldObjects() const
{
    for (const ModelObject* object : mWeaklyHeldObjects) {
        if (object->getRefCount() == 1) {
            throw io::WeaklyHeldObjectException(object->getClassDefinition()->getQualifiedName());
        }
    }
}

std::vector<PropertyDefinition*>& ReadInfo::getPendingProperties()
{
    BASE_ASSERT(mDepth >= 0, "Pending properties outside every object");
    while (mPendingProperties.size() <= static_cast<std::size_t>(mDepth)) {
        mPendingProperties.emplace_back().reserve(RESERVED_PROPERTIES);
    }
    return mPendingProperties[static_cast<std::size_t>(mDepth)];
}

} // namespace orrery::core
