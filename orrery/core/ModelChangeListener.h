// orrery/core/ModelChangeListener.h — the observer of changes to the relationships of one object and of the
// objects below it (the object manager keeps its id map current this way), and the process-wide registry of
// listeners. Attribute changes are not observed. The registry, like the objects, is used only on the thread of
// the object manager that owns the tree, and takes no lock; neither side of an entry is counted, so whoever adds
// a listener removes it before the object or the listener dies.
#pragma once

#include "base/core/Object.h"

#include <cstddef>
#include <map>
#include <shared_mutex>
#include <vector>

namespace orrery::core {

class ModelObject;
class Relationship;

class ModelChangeListener : public base::core::Object {
public:
    /// The one-to-one relationship is about to hold newValue instead of its value; deleted: the old value is
    /// discarded rather than moved elsewhere.
    virtual void relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted) = 0;
    /// child is about to be inserted into the relationship.
    virtual void childAdded(Relationship& relationship, ModelObject* child) = 0;
    /// item is about to be removed from index of the relationship; deleted as above.
    virtual void itemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted) = 0;
    /// The one-to-many relationship is about to be emptied.
    virtual void allItemsRemoved(Relationship& relationship) = 0;
};

/// Per object, its listeners in the order added; an object has an entry only while it has listeners. An object's
/// listeners change on its own document's thread only, but the map is shared by every document (and by protocol
/// records read on connection threads), so each access takes modelChangeListenersMutex.
extern std::map<const ModelObject*, std::vector<ModelChangeListener*>> modelChangeListeners;
extern std::shared_mutex modelChangeListenersMutex;

} // namespace orrery::core
