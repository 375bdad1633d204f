// The state-variable filter's record: the creator it names, what the front end's values do before the atom has a
// node (stored, nothing sent), and the processors built afterwards, which read what the atom stores.
#include "engine/atoms/SvfFilterAtom.h"
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ValueOutOfRangeException.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace kst::common_atoms::svf_atom_tests {
namespace {

using base::core::SmartPtr;

// Creates the filter's record by its class name and checks the path from the front end to a
// processor. Values go in through the attribute definitions, which check the range before the
// record stores them. The processors are built afterwards from the record's own description and
// must show the stored values. The order matters, because without a node there is no processor
// that a value could be sent to.
SmartPtr<SvfFilterAtom> newFilterAtom()
{
    return test::newObject<SvfFilterAtom>("kestrel_common_atoms.svf_filter_atom");
}

const orrery::core::EnumValue* enumValue(orrery::core::EnumAttributeDefinition& attribute, std::int32_t ordinal)
{
    // The lookup result is used without a null check, so the ordinal must belong to the
    // attribute's enum.
    return attribute.getEnumDefinition()->findValueById(ordinal)->getEnumValue();
}

TEST(SvfFilterAtomTest, ValuesSetBeforeTheNodeAreStoredAndTheProcessorsBuiltLaterReadThem)
{
    const SmartPtr<SvfFilterAtom> atom = newFilterAtom();
    const SmartPtr<SvfFilterAtom> other = newFilterAtom();
    ASSERT_NE(atom.get(), nullptr);
    // Both records name the one singleton, so comparing addresses is enough and no creator belongs
    // to a single atom.
    EXPECT_EQ(atom->getProcessorCreator(), &engine::ProcessorCreatorSingleton<SvfFilterAtomProcessor>::instance());
    EXPECT_EQ(other->getProcessorCreator(), atom->getProcessorCreator());
    EXPECT_EQ(atom->getInternalOversampling(), 1);
    EXPECT_EQ(atom->getClipLevel(), 0.0);

    orrery::core::ClassDefinition& type = *atom->getClassDefinition();
    SvfFilterAtomClass::InternalOversamplingAttributeDefinition::in(type).setValueFromClient(*atom, 4);
    auto& nonlinearity = SvfFilterAtomClass::NonlinearityAttributeDefinition::in(type);
    nonlinearity.setValueFromClient(*atom, enumValue(nonlinearity, 1));
    auto& mode = SvfFilterAtomClass::ResonanceModeAttributeDefinition::in(type);
    mode.setValueFromClient(*atom, enumValue(mode, 1));
    auto& clipLevel = SvfFilterAtomClass::ClipLevelAttributeDefinition::in(type);
    clipLevel.setValueFromClient(*atom, 36.0);
    // NaN fails every ordered comparison, so a range test has to be written so that it refuses NaN
    // as well. The value -36.5 below is the plain case, just outside the lower end.
    EXPECT_THROW(clipLevel.setValueFromClient(*atom, std::numeric_limits<double>::quiet_NaN()),
                 orrery::core::ValueOutOfRangeException);
    EXPECT_THROW(clipLevel.setValueFromClient(*atom, -36.5), orrery::core::ValueOutOfRangeException);
    // A refused value leaves the one stored before it, here 36.
    EXPECT_EQ(atom->getClipLevel(), 36.0);

    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    // The atom was made without a device around it, and one processor comes out.
    ASSERT_EQ(processors->size(), 1u);
    // The cast to a reference throws if the creator built another type, so the test cannot go on
    // with a wrong object.
    const auto& filter = dynamic_cast<const SvfFilterAtomProcessor&>(*processors->front());
    EXPECT_EQ(filter.getOversampling(), 4);
    EXPECT_EQ(filter.getNonlinearity(), 1);
    EXPECT_EQ(filter.getResonanceMode(), 1);
    // 36 dB becomes 10^(36 / 20), about 63.1. The inverse is compared exactly, as the float
    // quotient of that same number.
    EXPECT_EQ(filter.getClipGain(), 63.095734f);
    EXPECT_EQ(filter.getInverseClipGain(), 1.0f / 63.095734f);
}

} // namespace
} // namespace kst::common_atoms::svf_atom_tests
