// orrery/core/WriteInfo.h — the bookkeeping of one write of an object graph: every object written in full gets
// the next write index (1 for the root), so that a later occurrence is written as a reference to that index.
// Indices are 32 bits wide: a document easily holds more than 32,767 objects. When the write ends (the
// destructor, also after a failure) every object written gets its index back to -1. One thread, one write.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::core {

class ModelObject;

class WriteInfo final {
public:
    /// root: the object the write starts from; it and every object written must outlive the WriteInfo.
    explicit WriteInfo(ModelObject& root);
    ~WriteInfo();
    WriteInfo(const WriteInfo&) = delete;
    WriteInfo& operator=(const WriteInfo&) = delete;

    ModelObject& getRoot() const noexcept { return *mRoot; }
    /// Gives object the next write index, lists it and answers the index.
    std::int32_t addObject(ModelObject& object);
    std::int32_t getNextIndex() const noexcept { return mNextIndex; }
    const std::vector<ModelObject*>& getObjects() const noexcept { return mObjects; }

private:
    ModelObject* const mRoot;
    std::int32_t mNextIndex = 1;
    std::vector<ModelObject*> mObjects;
};

} // namespace orrery::core
