// orrery/client/ProtocolModel.h — the model in which every protocol message is read and written: the core module
// and the module "orrery_protocol", nothing else. Protocol class ids overlap those of the document models, so a
// message must never be decoded with a document model, nor a document with this one.
#pragma once

#include "orrery/core/Model.h"
#include "orrery/core/ModuleDefinition.h"

namespace orrery::protocol {

class ProtocolModel final : public orrery::core::Model {
public:
    /// The process-wide model, built by the first call; concurrent first calls wait for that one construction.
    /// It lives until the process exits and is read-only, so any thread may use it without locks.
    static ProtocolModel& getInstance();

    /// The module "orrery_protocol" of this model.
    orrery::core::ModuleDefinition& getProtocolModule() const noexcept { return *mProtocolModule; }

private:
    ProtocolModel() = default;

    orrery::core::ModuleDefinition* mProtocolModule = nullptr;
};

} // namespace orrery::protocol
