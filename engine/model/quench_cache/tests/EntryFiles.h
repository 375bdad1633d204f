// engine/model/quench_cache/tests/EntryFiles.h — a model with the Quench modules of its own, their objects, and
// compiler-cache entry files written by the compact binary writer and read back as the engine reads them: through
// readObjectFromFile, expecting an object of any class.
//
// The compact binary format carries no member ids: its reader walks each class's properties in order, as the
// format's read options select them. So a member is absent from a file only where the writer and the reader's
// format agree to leave it out (LeftOutMembers); the engine's own read then finds it missing, as it would in any
// file that lacks it.
#pragma once

#include "engine/model/quench/QuenchModule.h"
#include "engine/model/quench_cache/QuenchCacheModule.h"

#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/LocalFileSystem.h"
#include "base/core/String.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quench_cache::testing {

/// While it lives, entry files are written and read without the members of these ids (and the transient ones).
class LeftOutMembers {
public:
    explicit LeftOutMembers(std::vector<std::int32_t> ids) { sIds = std::move(ids); }
    ~LeftOutMembers() { sIds.clear(); }
    LeftOutMembers(const LeftOutMembers&) = delete;
    LeftOutMembers& operator=(const LeftOutMembers&) = delete;

    static bool kept(const orrery::core::PropertyDefinition& property)
    {
        return !property.isTransient() && std::find(sIds.begin(), sIds.end(), property.getId()) == sIds.end();
    }
    static bool written(orrery::core::ModelObject&, orrery::core::PropertyDefinition& property)
    {
        return kept(property);
    }

private:
    static inline std::vector<std::int32_t> sIds;
};

/// A fresh model with "quench" and "quench_cache", released with the test: the modules exist once per process.
class EntryFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QuenchCacheModule::instance, nullptr);
        registerQuenchCacheModule(*mModel);
    }

    /// A new object of the class, as a reader makes it.
    template <typename Record>
    static base::core::SmartPtr<Record> make(orrery::core::ClassDefinition& classDefinition)
    {
        base::core::SmartPtr<Record> object(static_cast<Record*>(classDefinition.newInstance()));
        object->initializeProperties();
        return object;
    }

    static orrery::core::GeneratedModule& cacheModule() { return *QuenchCacheModule::instance; }
    static orrery::core::GeneratedModule& propertyModule() { return *quench::QuenchModule::instance; }

    /// object in the file at mPath, without the members left out.
    void writeEntryFile(orrery::core::ModelObject& object) const
    {
        const base::core::SmartPtr<orrery::core::WriteOptions> options(
            new orrery::core::WriteOptions(&LeftOutMembers::written));
        orrery::core::CompactBinaryObjectOutput output(
            base::core::LocalFileSystem::INSTANCE.createOutputStream(mPath, nullptr));
        orrery::core::writeObject(object, output, *options);
        output.close();
    }

    /// The file at mPath as the engine reads an entry file, its format leaving out what the writer left out.
    base::core::SmartPtr<orrery::core::ModelObject> readEntryFile() const
    {
        const base::core::SmartPtr<orrery::core::ReadOptions> options(
            new orrery::core::ReadOptions(&LeftOutMembers::kept));
        orrery::core::CompactBinarySerializationFormat format(mModel, options);
        return mModel->getCoreModule()->getObjectClass()->readObjectFromFile(base::core::LocalFileSystem::INSTANCE,
                                                                            mPath, format);
    }

    std::vector<std::uint8_t> fileBytes() const
    {
        std::ifstream file(mDirectory.native("entry.bin"), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    void replaceFile(const std::vector<std::uint8_t>& bytes) const
    {
        std::ofstream file(mDirectory.native("entry.bin"), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    const base::core::tests::TemporaryDirectory mDirectory;
    const base::core::String mPath = mDirectory.path("entry.bin");
};

} // namespace quench_cache::testing
