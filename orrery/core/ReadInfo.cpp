#include "orrery/core/ReadInfo.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/SerializationException.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <unordered_set>

namespace orrery::core {

namespace {

// Room for the objects of most messages, and for the properties of nearly every class.
constexpr std::size_t RESERVED_OBJECTS = 4096;
constexpr std::size_t RESERVED_PROPERTIES = 1024;

/// root and every object that it keeps alive through strong and shared relationships: what outlives the read.
std::unordered_set<const ModelObject*> heldObjects(ModelObject& root)
{
    std::unordered_set<const ModelObject*> held{&root};
    std::vector<ModelObject*> pending{&root};
    std::vector<ModelObject*> items;
    while (!pending.empty()) {
        ModelObject& object = *pending.back();
        pending.pop_back();
        for (RelationshipDefinition* relationship : object.getClassDefinition()->getRelationships()) {
            if (relationship->isWeak()) {
                continue;
            }
            items.clear();
            relationship->collectItems(object, items);
            for (ModelObject* item : items) {
                if (item && held.insert(item).second) {
                    pending.push_back(item);
                }
            }
        }
    }
    return held;
}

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

void ReadInfo::addWeakLink(ModelObject& target)
{
    BASE_ASSERT(!mOpenObjects.empty(), "A weak link read outside every object");
    mWeakLinks.push_back({mOpenObjects.back(), &target});
}

void ReadInfo::checkWeakLinks(ModelObject& root) const
{
    if (mWeakLinks.empty()) {
        return;
    }
    const std::unordered_set<const ModelObject*> held = heldObjects(root);
    for (const WeakLink& link : mWeakLinks) {
        if (held.count(link.holder) != 0 && held.count(link.target) == 0) {
            throw io::WeaklyHeldObjectException(link.target->getClassDefinition()->getQualifiedName());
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
