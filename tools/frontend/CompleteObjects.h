// tools/frontend/CompleteObjects.h — objects as the front end sends them: the engine reads every member, so a
// single relationship that refuses null must hold an object, down the tree, and a value type must span a range.
// The scripted front end's documents (the demo project's tracks among them) and the tests that send tracks are
// built this way.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>

namespace frontend {

/// The class whose objects stand for targetClass: itself when concrete, else the concrete class nearest below it
/// (breadth first, subclasses in registration order), as a front end sends an object of some concrete class;
/// null when there is none.
const orrery::core::ClassDefinition* concreteClassFor(const orrery::core::ClassDefinition& targetClass);

/// Gives every strong or shared single relationship of object that refuses null, and those of the objects given, a
/// new object of its target class, numbered from nextId on; one that may be absent (a transient one) is filled too,
/// as a front end that sends it must send a target. A weak one is left to the caller.
void fillRequiredRelationships(orrery::core::Model& model, orrery::core::ModelObject& object, std::int32_t& nextId);

/// A new object of the class qualifiedName (a concrete one) with its defaults and id, its required relationships
/// filled down the tree from nextId on, and each value type in it that declares an empty range ("min" equal to
/// "max", as the defaults leave it) spanning 0 to 1, as the front end sends a complete track.
base::core::SmartPtr<orrery::core::ModelObject> newCompleteObject(orrery::core::Model& model,
                                                                  const base::core::String& qualifiedName,
                                                                  std::int32_t id, std::int32_t& nextId);

} // namespace frontend
