// engine/model/quench_test/tests/ExecutionTests.h — a model of its own with the three Quench modules registered as
// the engine registers them, and the entry-file helpers of the compiler-cache entries' tests for writing and
// reading execution tests in the compact binary format. The registration keeps the model as the Quench model, so
// each test hands that pointer on to an empty model as it ends: its own model, and the modules with it, go with the
// fixture, and the next test registers them afresh.
#pragma once

#include "engine/model/quench_cache/tests/EntryFiles.h"
#include "engine/model/quench_test/QuenchTestModule.h"
#include "engine/model/quench_test/QuenchTestRegistration.h"
#include "quench/QuenchModel.h"

#include "orrery/core/Model.h"

#include <gtest/gtest.h>

namespace quench_test::testing {

/// Lets go of the model that the last registration stored.
inline void releaseQuenchModel()
{
    quench::storeQuenchModel(*base::core::SmartPtr<orrery::core::Model>(new orrery::core::Model()));
}

class ExecutionTestsTest : public quench_cache::testing::EntryFileTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(quench_cache::QuenchCacheModule::instance, nullptr);
        ASSERT_EQ(QuenchTestModule::instance, nullptr);
        quench::registerQuenchTestModule(*mModel);
    }
    void TearDown() override { releaseQuenchModel(); }

    static orrery::core::GeneratedModule& testModule() { return *QuenchTestModule::instance; }
};

} // namespace quench_test::testing
