// orrery/client/tests/ReplicaClientOrServer.h — a connection end for tests and benchmarks of the replica document:
// a document model with the replica module, an id map that the caller fills by hand and the default read options.
#pragma once

#include "orrery/client/ClientOrServer.h"
#include "orrery/client/tests/replica/ReplicaBoardModule.h"

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ReadOptions.h"

#include <cstdint>
#include <map>

namespace orrery::protocol {

class ReplicaClientOrServer final : public ClientOrServer {
public:
    orrery::core::ModelObject* getObjectById(std::int32_t objectId) override
    {
        const auto found = mObjects.find(objectId);
        return found == mObjects.end() ? nullptr : found->second;
    }
    orrery::core::Model& getModel() override { return *mModel; }
    const base::core::SmartPtr<orrery::core::ReadOptions>& getReadOptions() override
    {
        return orrery::core::ReadOptions::DEFAULT;
    }

    /// Makes object findable by its id; the caller keeps it alive.
    void add(orrery::core::ModelObject& object) { mObjects[object.getObjectId()] = &object; }
    orrery::core::ModuleDefinition& getReplicaModule() const noexcept { return mReplicaModule; }

private:
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    orrery::core::ModuleDefinition& mReplicaModule{orrery::client::replica::ReplicaBoardModule::registerIn(*mModel)};
    std::map<std::int32_t, orrery::core::ModelObject*> mObjects;
};

} // namespace orrery::protocol
