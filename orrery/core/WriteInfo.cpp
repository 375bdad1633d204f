/*
 * Numbers the objects of one write in the order they are added and keeps a pointer to each, so
 * that the destructor can undo every index it set.
 */
#include "orrery/core/WriteInfo.h"

#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"

#include <limits>

namespace orrery::core {

namespace {

// Room for the objects of most writes.
constexpr std::size_t RESERVED_OBJECTS = 4096;

} // namespace

WriteInfo::WriteInfo(ModelObject& root) : mRoot(&root)
{
    mObjects.reserve(RESERVED_OBJECTS);
}

WriteInfo::~WriteInfo()
{
    for (ModelObject* object : mObjects) {
        object->setWriteIndex(-1);
    }
}

std::int32_t WriteInfo::addObject(ModelObject& object)
{
    // The check comes before the increment, since signed overflow would be undefined.
    BASE_ASSERT(mNextIndex < std::numeric_limits<std::int32_t>::max(), "Too many objects in one write");
    const std::int32_t index = mNextIndex++;
    object.setWriteIndex(index);
    mObjects.push_back(&object);
    return index;
}

} // namespace orrery::core
