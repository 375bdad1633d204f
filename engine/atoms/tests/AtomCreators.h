// engine/atoms/tests/AtomCreators.h — the check the atom records' tests share: each common-atom class names its
// processor type through one creator, which every object of the class answers.
#pragma once

#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/model/core/Atom.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace kst::common_atoms::test {

/// A class of "kestrel_common_atoms" and the type name its processors' creator gives.
struct CreatorRow {
    const char* atom;
    const char* typeName;
};

inline void expectCreatorsNameTheirTypes(std::initializer_list<CreatorRow> rows)
{
    for (const CreatorRow& row : rows) {
        SCOPED_TRACE(row.atom);
        const std::string name = std::string("kestrel_common_atoms.") + row.atom;
        const engine::ProcessorCreatorSingletonBase* creator = newObject<core::Atom>(name.c_str())->getProcessorCreator();
        ASSERT_NE(creator, nullptr);
        EXPECT_STREQ(creator->getTypeName(), row.typeName);
        EXPECT_EQ(newObject<core::Atom>(name.c_str())->getProcessorCreator(), creator);
    }
}

} // namespace kst::common_atoms::test
