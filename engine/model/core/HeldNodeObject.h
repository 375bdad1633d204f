// engine/model/core/HeldNodeObject.h — the object whose node another object's node holds outside any child list
// (an auxiliary device's contents, a meter's atoms). The holding node keeps that node for its whole life and
// deletes it with itself, so the object must not queue the node's deletion meanwhile: once its node is taken,
// the object stays alive here, also after the holder's member names another object, until the holder goes.
//
// Document thread only.
#pragma once

#include "engine/model/core/EngineObject.h"

#include "base/core/Object.h"

namespace kst::core {

class HeldNodeObject {
public:
    /// object's node, made on first use, for a new node to hold; from now on object lives at least as long as
    /// this. Null for null, for an object that makes no node, and for a node that another node holds already
    /// (with a log line): two holders would delete it twice.
    EngineObjectNode* take(orrery::core::ModelObject* object);
    /// As take, with a node made here initialised.
    EngineObjectNode* takeInitialized(orrery::core::ModelObject* object);
    /// Whether this keeps object alive (take).
    bool holds(const orrery::core::ModelObject& object) const noexcept { return mObject.get() == &object; }

private:
    base::core::SmartPtr<orrery::core::ModelObject> mObject;
};

/// From the prepareForDeletion of an object whose node plays only while a list holds it, before its base's: a node
/// that no list or node holds and for which no delete record is queued goes as a node a list lets go of would,
/// prepared first, so that what stays (the mappings of a source below it) forgets it. While released nodes are
/// deleted (the holder of the object going) and an engine runs, it gets a delete record and the answer is false:
/// the object goes after the node's release. While no engine runs and no action is open, it is prepared and
/// deleted here, as nothing else would delete it. Otherwise the base queues its record.
bool deleteNodeNoneHolds(EngineObject& object);

} // namespace kst::core
