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

/// A table keyed by object in one block (open addressing, linear probing): collecting the objects of a whole
/// document costs no allocation per object.
template <typename Value>
class ObjectTable {
public:
    explicit ObjectTable(std::size_t expected) { rehash(std::bit_ceil(std::max<std::size_t>(64, 2 * expected))); }

    /// The value kept for object, made with Value{} when object was not in the table; inserted tells which.
    Value& insert(const ModelObject* object, bool& inserted)
    {
        std::size_t slot = slotOf(object);
        inserted = !mSlots[slot].object;
        if (inserted) {
            // At most half full, so that probes stay short and always end at a free slot.
            if (2 * (mCount + 1) > mSlots.size()) {
                rehash(2 * mSlots.size());
                slot = slotOf(object);
            }
            mSlots[slot].object = object;
            ++mCount;
        }
        return mSlots[slot].value;
    }
    /// The value kept for object, or null.
    const Value* find(const ModelObject* object) const
    {
        const Slot& slot = mSlots[slotOf(object)];
        return slot.object ? &slot.value : nullptr;
    }

private:
    struct Slot {
        const ModelObject* object = nullptr;
        [[no_unique_address]] Value value{};
    };

    /// The slot that holds object, or the free slot where it belongs.
    std::size_t slotOf(const ModelObject* object) const
    {
        const std::size_t mask = mSlots.size() - 1;
        // Fibonacci hashing: the product's high bits depend on all bits of the address.
        std::size_t slot = (reinterpret_cast<std::uintptr_t>(object) * 0x9E3779B97F4A7C15u >> 32) & mask;
        while (mSlots[slot].object && mSlots[slot].object != object) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }
    void rehash(std::size_t slotCount)
    {
        std::vector<Slot> previous(slotCount);
        previous.swap(mSlots);
        for (Slot& entry : previous) {
            if (entry.object) {
                mSlots[slotOf(entry.object)] = std::move(entry);
            }
        }
    }

    std::vector<Slot> mSlots;
    std::size_t mCount = 0;
};

class ObjectSet {
public:
    explicit ObjectSet(std::size_t expected) : mTable(expected) {}

    /// Whether object was new.
    bool insert(const ModelObject* object)
    {
        bool inserted = false;
        mTable.insert(object, inserted);
        return inserted;
    }
    bool contains(const ModelObject* object) const { return mTable.find(object) != nullptr; }

private:
    struct Nothing {};
    ObjectTable<Nothing> mTable;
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

/// Shows that root holds an object from what the read itself knows, without visiting every object: the chain of
/// owners above the object (each holds the next through a strong relationship), and the shared links the read
/// made to the objects of that chain (Link: holder, relationship and target), each still in place, whose holders
/// are shown held in turn. An object shown held is one that heldObjects reaches; "not shown" decides nothing and
/// leaves the object to heldObjects. Searches give up, answering "not shown" from then on, past MAXIMUM_DEPTH
/// holders or once they have taken a few times the steps of the walk over every object.
template <typename Link>
class HeldObjects {
public:
    /// Sized for the weak links, not the objects: searches add only the objects they pass, and the sets grow as
    /// needed.
    HeldObjects(const ModelObject& root, const std::vector<Link>& links, std::size_t objectCount,
                std::size_t weakLinkCount)
        : mRoot(root), mLinks(links), mShown(weakLinkCount), mBudget(4 * (objectCount + links.size()) + 1024)
    {
    }

    bool show(const ModelObject& object)
    {
        if (mGivenUp) {
            return false;
        }
        ++mSearch;
        return reach(object, 0);
    }

private:
    // Deeper chains of shared holders are left to the walk: the search recurses once per holder.
    static constexpr int MAXIMUM_DEPTH = 64;
    static constexpr std::size_t NO_LINK = ~std::size_t{0};

    /// Whether the search shows object held, adding what it passed on the way to the objects shown held.
    bool reach(const ModelObject& object, int depth)
    {
        const std::size_t first = mPassed.size();
        for (const ModelObject* current = &object; current; current = current->getOwner()) {
            if (current == &mRoot || mShown.contains(current)) {
                return shown(first, mPassed.size());
            }
            if (!spend(1)) {
                mPassed.resize(first);
                return false;
            }
            mPassed.push_back(current);
        }
        // The chain ends below root: its objects may be held through shared links. One met before in this search
        // is searched from there, and so is the chain above it.
        std::size_t end = first;
        while (end < mPassed.size()) {
            bool inserted = false;
            std::uint64_t& search = mSeen.insert(mPassed[end], inserted);
            if (search == mSearch) {
                break;
            }
            search = mSearch;
            ++end;
        }
        mPassed.resize(end);
        if (end > first) {
            index();
        }
        for (std::size_t at = first; at < end && !mGivenUp; ++at) {
            for (std::size_t link = firstLinkTo(mPassed[at]); link != NO_LINK; link = mNext[link]) {
                if (depth == MAXIMUM_DEPTH || !spend(1)) {
                    mGivenUp = true;
                    break;
                }
                if (stillHolds(mLinks[link]) && reach(*mLinks[link].holder, depth + 1)) {
                    return shown(first, at + 1);
                }
                if (mGivenUp) {
                    break;
                }
            }
        }
        mPassed.resize(first);
        return false;
    }

    /// Each of the passed objects from first to end is held by the next, and the one before end is held.
    bool shown(std::size_t first, std::size_t end)
    {
        for (std::size_t at = first; at < end; ++at) {
            mShown.insert(mPassed[at]);
        }
        mPassed.resize(first);
        return true;
    }

    /// Whether link's holder holds its target still: a later value of the same member may have taken its place.
    bool stillHolds(const Link& link)
    {
        RelationshipDefinition& relationship = *link.relationship;
        const std::size_t at = relationship.indexOf(*link.holder, link.target);
        return spend(at) && at < relationship.getItemCount(*link.holder) &&
               relationship.getItem(*link.holder, at) == link.target;
    }

    /// The links to each target in reading order, made when a search first needs them.
    void index()
    {
        if (mFirst) {
            return;
        }
        mFirst.emplace(mLinks.size());
        mNext.assign(mLinks.size(), NO_LINK);
        for (std::size_t link = mLinks.size(); link-- > 0;) {
            bool inserted = false;
            std::size_t& head = mFirst->insert(mLinks[link].target, inserted);
            mNext[link] = inserted ? NO_LINK : head;
            head = link;
        }
    }
    std::size_t firstLinkTo(const ModelObject* target) const
    {
        const std::size_t* head = mFirst->find(target);
        return head ? *head : NO_LINK;
    }

    bool spend(std::size_t steps)
    {
        if (steps >= mBudget) {
            mGivenUp = true;
            return false;
        }
        mBudget -= steps;
        return true;
    }

    const ModelObject& mRoot;
    const std::vector<Link>& mLinks;
    // Objects shown held.
    ObjectSet mShown;
    // Per object met, the last search that met it.
    ObjectTable<std::uint64_t> mSeen{64};
    std::uint64_t mSearch = 0;
    // The objects of the owner chains being searched, innermost search last.
    std::vector<const ModelObject*> mPassed;
    // Per target of shared links, the first of them; per link, the next to the same target.
    std::optional<ObjectTable<std::size_t>> mFirst;
    std::vector<std::size_t> mNext;
    std::size_t mBudget;
    bool mGivenUp = false;
};

} // namespace

ReadInfo::ReadInfo()
{
    mObjects.reserve(RESERVED_OBJECTS);
}

ReadInfo::~ReadInfo()
{
    // The references are let go in reading order, as the vector would; by now most of a document's objects have
    // left the cache, so each is fetched a few places before its turn.
    constexpr std::size_t AHEAD = 8;
    for (std::size_t index = 0; index < mObjects.size(); ++index) {
        if (index + AHEAD < mObjects.size()) {
            __builtin_prefetch(mObjects[index + AHEAD].object.get(), 1);
        }
        mObjects[index].object = nullptr;
    }
}

void ReadInfo::addObject(ModelObject* object)
{
    mObjects.push_back({base::core::SmartPtr<ModelObject>(object), object ? object->getClassDefinition() : nullptr});
}

ModelObject* ReadInfo::findObject(std::int32_t reference) const
{
    if (reference < 1 || static_cast<std::size_t>(reference) > mObjects.size()) {
        return nullptr;
    }
    return mObjects[static_cast<std::size_t>(reference) - 1].object.get();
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

void ReadInfo::addLink(RelationshipDefinition& relationship, ModelObject& target)
{
    BASE_ASSERT(!mOpenObjects.empty(), "A link read outside every object");
    ModelObject* holder = mOpenObjects.back();
    if (relationship.isWeak()) {
        mWeakLinks.push_back({holder, &target});
    } else if (holder) {
        mSharedLinks.push_back({holder, &relationship, &target});
    }
}

void ReadInfo::checkWeakLinks(ModelObject& root) const
{
    // Nearly every weak link leads to an object held through its owners or through the shared links the read
    // made; only when one is not shown held so is the set of everything root holds needed.
    if (mWeakLinks.empty()) {
        return;
    }
    HeldObjects<SharedLink> shown(root, mSharedLinks, mObjects.size(), mWeakLinks.size());
    std::optional<ObjectSet> held;
    for (const WeakLink& link : mWeakLinks) {
        if (!held) {
            if (shown.show(*link.target)) {
                continue;
            }
            held.emplace(heldObjects(root, mObjects.size()));
        }
        if (held->contains(link.holder) && !held->contains(link.target)) {
            throw io::WeaklyHeldObjectException(link.target->getClassDefinition()->getQualifiedName());
        }
    }
}

std::vector<std::uint64_t>& ReadInfo::getPendingProperties()
{
    BASE_ASSERT(mDepth >= 0, "Pending properties outside every object");
    while (mPendingProperties.size() <= static_cast<std::size_t>(mDepth)) {
        auto list = std::make_unique<std::vector<std::uint64_t>>();
        list->reserve(RESERVED_PROPERTIES / 64);
        mPendingProperties.push_back(std::move(list));
    }
    return *mPendingProperties[static_cast<std::size_t>(mDepth)];
}

} // namespace orrery::core
