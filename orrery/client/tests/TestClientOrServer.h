// orrery/client/tests/TestClientOrServer.h — a connection end for tests and benchmarks: a document model with one
// test module, an id map that the caller fills by hand and the default read options.
#pragma once

#include "orrery/client/ClientOrServer.h"

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ReadOptions.h"

#include <cstdint>
#include <map>

namespace orrery::protocol {

/// Module is a generated module facade (registerIn).
template <typename Module>
class TestClientOrServer final : public ClientOrServer {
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
    orrery::core::ModuleDefinition& getModule() const noexcept { return mModule; }

private:
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    orrery::core::ModuleDefinition& mModule{Module::registerIn(*mModel)};
    std::map<std::int32_t, orrery::core::ModelObject*> mObjects;
};

} // namespace orrery::protocol
