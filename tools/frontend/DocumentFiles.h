// tools/frontend/DocumentFiles.h — the files that the front-end program plays: the document it serves, read
// with the document's model, and the script of records it sends, read with the protocol model. The document
// model starts with the core module; the engine's document modules join it through registrations, so that the
// program can serve any document whose modules it has been given.
#pragma once

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

#include <functional>
#include <vector>

namespace frontend {

/// Adds one module (and what it needs) to a document model.
using ModuleRegistration = std::function<void(orrery::core::Model& model)>;

/// A model of the core module and the registered modules, in order.
base::core::SmartPtr<orrery::core::Model> makeDocumentModel(const std::vector<ModuleRegistration>& registrations);
/// Which members a document in the JSON object format gives: the persistent ones (a configuration, whose
/// transient members the engine fills in itself), or all of them (a project, whose login must carry the
/// transient relationships that it requires).
enum class JSONMembers { PERSISTENT, ALL };

/// The root object of the document in the file at the native path: the JSON object format when the name ends
/// in ".json", else compact binary (every member). The file's and the reader's exceptions pass.
base::core::SmartPtr<orrery::core::ModelObject> readDocumentFile(orrery::core::Model& model,
                                                                 const base::core::String& path,
                                                                 JSONMembers members = JSONMembers::PERSISTENT);
/// The items of the one "composite_request" in the JSON object-format file at the native path, in order.
/// IOException when the file holds another record.
std::vector<base::core::SmartPtr<orrery::core::ModelObject>> readScriptFile(const base::core::String& path);

} // namespace frontend
