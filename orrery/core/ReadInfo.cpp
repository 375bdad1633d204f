#include "orrery/core/ReadInfo.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/SerializationException.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

namespace orrery::core {

namespace {

// Room for the objects of most messages, and for the properties of nearly every class.
constexpr std::size_t RESERVED_OBJECTS = 4096;
constexpr std::size_t RESERVED_PROPERTIES = 1024;

/// A set of objects in one block (open addressing, linear probing): collecting the objects of a whole document
/// costs no allocation per object.
class ObjectSet {
public:
    explicit ObjectSet(std::size_t expected) { rehash(std::bit_ceil(std::max<std::size_t>(64, 2 * expected))); }

    /// Whether object was new.
    bool insert(const ModelObject* object)
    {
        std::size_t slot = slotOf(object);
        if (mSlots[slot]) {
            return false;
        }
        // At most half full, so that probes stay short and always end at a free slot.
        if (2 * (mCount + 1) > mSlots.size()) {
            rehash(2 * mSlots.size());
            slot = slotOf(object);
        }
        mSlots[slot] = object;
        ++mCount;
        return true;
    }
    bool contains(const ModelObject* object) const { return mSlots[slotOf(object)] != nullptr; }

private:
    /// The slot that holds object, or the free slot where it belongs.
    std::size_t slotOf(const ModelObject* object) const
    {
        const std::size_t mask = mSlots.size() - 1;
        // Fibonacci hashing: the product's high bits depend on all bits of the address.
        std::size_t slot = (reinterpret_cast<std::uintptr_t>(object) * 0x9E3779B97F4A7C15u >> 32) & mask;
        while (mSlots[slot] && mSlots[slot] != object) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }
    void rehash(std::size_t slotCount)
    {
        std::vector<const ModelObject*> previous(slotCount, nullptr);
        previous.swap(mSlots);
        for (const ModelObject* object : previous) {
            if (object) {
                mSlots[slotOf(object)] = object;
            }
        }
    }

    std::vector<const ModelObject*> mSlots;
    std::size_t mCount = 0;
};

/// root and every object that it keeps alive through strong and shared relationships: what outlives the read.
ObjectSet heldObjects(ModelObject& root, std::size_t expected)
{
    ObjectSet held(expected);
    held.insert(&root);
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
                if (item && held.insert(item)) {
                    pending.push_back(item);
                }
            }
        }
    }
    return held;
}

/// Whether root reaches object through a chain of owners, each holding the next through a strong relationship:
/// then root keeps object alive. owned holds objects found so far to be owned so: a walk stops at the first of
/// them and adds the objects it passed, so that the owners shared by many link targets are visited once.
bool isOwnedBy(const ModelObject& object, const ModelObject& root, ObjectSet& owned,
               std::vector<const ModelObject*>& passed)
{
    passed.clear();
    for (const ModelObject* current = &object; current; current = current->getOwner()) {
        if (current == &root || owned.contains(current)) {
            for (const ModelObject* below : passed) {
                owned.insert(below);
            }
            return true;
        }
        passed.push_back(current);
    }
    return false;
}

} // namespace

ReadInfo::ReadInfo()
{
    mObjects.reserve(RESERVED_OBJECTS);
    mObjectClasses.reserve(RESERVED_OBJECTS);
}

ReadInfo::~ReadInfo() = default;

void ReadInfo::addObject(ModelObject* object)
{
    mObjectClasses.push_back(object ? object->getClassDefinition() : nullptr);
    try {
        mObjects.emplace_back(object);
    } catch (...) {
        mObjectClasses.pop_back();
        throw;
    }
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
    // Nearly every weak link leads to an object in root's ownership tree, which is held whatever holds the link;
    // only the other targets need the set of everything root holds.
    if (mWeakLinks.empty()) {
        return;
    }
    // Sized for the links, not the objects: the walks add only the owners they pass, and the set grows as needed.
    ObjectSet owned(mWeakLinks.size());
    std::vector<const ModelObject*> passed;
    std::optional<ObjectSet> held;
    for (const WeakLink& link : mWeakLinks) {
        if (isOwnedBy(*link.target, root, owned, passed)) {
            continue;
        }
        if (!held) {
            held.emplace(heldObjects(root, mObjects.size()));
        }
        if (held->contains(link.holder) && !held->contains(link.target)) {
            throw io::WeaklyHeldObjectException(link.target->getClassDefinition()->getQualifiedName());
        }
    }
}

std::vector<PropertyDefinition*>& ReadInfo::getPendingProperties()
{
    BASE_ASSERT(mDepth >= 0, "Pending properties outside every object");
    while (mPendingProperties.size() <= static_cast<std::size_t>(mDepth)) {
        auto list = std::make_unique<std::vector<PropertyDefinition*>>();
        list->reserve(RESERVED_PROPERTIES);
        mPendingProperties.push_back(std::move(list));
    }
    return *mPendingProperties[static_cast<std::size_t>(mDepth)];
}

} // namespace orrery::core
