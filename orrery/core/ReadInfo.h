// orrery/core/ReadInfo.h — the bookkeeping of one read of an object graph: the objects read so far in reading
// order (an object reference n in the input names the n-th), the nesting depth, and per depth the scratch list
// of properties not yet read. It keeps the objects alive until the read ends. One thread, one read.
#pragma once

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orrery::core {

class ClassDefinition;
class ModelObject;
class RelationshipDefinition;

class ReadInfo final {
public:
    ReadInfo();
    ~ReadInfo();
    ReadInfo(const ReadInfo&) = delete;
    ReadInfo& operator=(const ReadInfo&) = delete;

    /// Appends the object read next (null for an object skipped whole), taking a reference to it.
    void addObject(ModelObject* object);
    std::size_t getObjectCount() const noexcept { return mObjects.size(); }
    /// The object that a reference read from an input names, or null when the reference is not in
    /// 1..getObjectCount() or names a skipped object: the caller decides how to report that.
    ModelObject* findObject(std::int32_t reference) const;
    /// The class of the object that findObject answers, noted when it was added; the reference must be valid.
    const ClassDefinition* findObjectClass(std::int32_t reference) const
    {
        return mObjects[static_cast<std::size_t>(reference) - 1].objectClass;
    }

    /// -1 outside every object.
    std::int32_t getDepth() const noexcept { return mDepth; }
    /// One level deeper, into the body of object (null for an object skipped whole); NestingTooDeepException
    /// beyond MAXIMUM_NESTING_DEPTH levels.
    void enterObject(ModelObject* object = nullptr);
    void leaveObject() noexcept;
    /// Whether object's body is still being read: it is the object being read or one that holds it.
    bool isBeingRead(const ModelObject* object) const noexcept;

    /// Notes that the object being read links to target, an object of this read (read in full or named by a
    /// back reference), through relationship, which is weak or shared: a weak link does not keep target alive,
    /// a shared one does.
    void addLink(RelationshipDefinition& relationship, ModelObject& target);
    /// At the end of a read whose result is root: WeaklyHeldObjectException when an object of root's graph links
    /// weakly to an object that nothing in that graph holds through a strong or shared relationship. Such an
    /// object is held only by weak links, or only by objects the read skipped, and would be destroyed with this
    /// read, leaving the link dangling.
    void checkWeakLinks(ModelObject& root) const;
    /// The scratch words of the current depth, which must be at least 0, for the properties of its object not
    /// read yet; words of deeper levels may be added while they are in use without moving them.
    std::vector<std::uint64_t>& getPendingProperties();

private:
    struct ReadObject {
        base::core::SmartPtr<ModelObject> object;
        // Beside the object's pointer: a back reference checks the class without touching the object, and finds
        // both in one line of the cache.
        const ClassDefinition* objectClass;
    };
    std::vector<ReadObject> mObjects;
    // Each depth's words in a block of their own, so that adding a deeper level moves none in use; found by depth
    // in one step, as every object read asks for its words.
    std::vector<std::unique_ptr<std::vector<std::uint64_t>>> mPendingProperties;
    // Per depth, the object whose body is being read there (null while skipping).
    std::vector<ModelObject*> mOpenObjects;
    struct WeakLink {
        const ModelObject* holder;
        const ModelObject* target;
    };
    std::vector<WeakLink> mWeakLinks;
    struct SharedLink {
        ModelObject* holder;
        RelationshipDefinition* relationship;
        const ModelObject* target;
    };
    // Most targets of weak links that root does not own are held through these: with them the check shows
    // that without a walk over every object.
    std::vector<SharedLink> mSharedLinks;
    std::int32_t mDepth = -1;
};

} // namespace orrery::core
