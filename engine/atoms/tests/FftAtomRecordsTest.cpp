// The FFT and IFFT records: the creators and nodes they name, the front end's window, square-root and overlap
// edits as node messages, and processors built for the order, window and overlap the atom holds.
#include "engine/atoms/FftAtomProcessors.h"
#include "engine/atoms/FftAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using node_test::RecordingNodeManager;

// Drives the FFT and IFFT atoms through client edits and checks what comes out on the node side
// and the processor side. In the first test a recording manager is current, so edits made after a
// node exists turn into records, which messagesOf filters by node and message id. The second test
// involves no node: it sets the attributes, asks the atom for a description and builds processors
// from that. In both, an order has to be set before the node or processor is made for it to show
// there.
constexpr std::int32_t HANNING = 4;

// Scans the records in the order they were stored, so the result keeps the order of the edits. The
// pointers are borrowed from the records and are valid only while the manager keeps them.
std::vector<const engine::Arguments*> messagesOf(const RecordingNodeManager& manager, const void* node,
                                                 std::uint32_t messageId)
{
    std::vector<const engine::Arguments*> found;
    for (const RecordingNodeManager::Record& record : manager.records) {
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node &&
            record.messageId == messageId) {
            found.push_back(record.arguments.get());
        }
    }
    return found;
}

TEST(FftAtomRecordsTest, EditsReachTheNodeAsWindowAndOverlapMessagesAndNodesKeepTheirOrder)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto fft = test::newObject<FftAtom>("kestrel_common_atoms.fft_atom");
    ASSERT_NE(fft.get(), nullptr);
    EXPECT_EQ(fft->getProcessorCreator(), &engine::ProcessorCreatorSingleton<FftAtomProcessor>::instance());
    orrery::core::ClassDefinition& type = *fft->getClassDefinition();
    // The order is set before createNode, which is why the node reports 10 below; the IFFT atom
    // further down is left untouched and its node reports -1.
    AbstractFftAtomClass::EffectiveFftOrderAttributeDefinition::in(type).setValueFromClient(*fft, 10);
    auto* node = dynamic_cast<FftAtomNode*>(fft->createNode<core::EngineObjectNode>());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getOrder(), 10);
    EXPECT_EQ(node->getOutportKind(0), static_cast<std::uint32_t>(engine::SpectrumEvent::PORT_CODE));

    auto& window = AbstractFftAtomClass::WindowFunctionAttributeDefinition::in(type);
    // The enumeration attribute takes an enum value object, so the id is first looked up in the
    // attribute's own definition.
    window.setValueFromClient(*fft, window.getEnumDefinition()->findValueById(HANNING)->getEnumValue());
    AbstractFftAtomClass::WindowSqrtAttributeDefinition::in(type).setValueFromClient(*fft, true);
    FftAtomClass::OverlapAttributeDefinition::in(type).setValueFromClient(*fft, 0.5);

    const auto windows = messagesOf(manager, node, FftAtomProcessor::WINDOW_MESSAGE);
    // Either edit sends a message with both settings, window first and square root second. The
    // first message therefore carries false, the state before the square-root edit, and the second
    // repeats the window id beside true.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]->getInt32(0), HANNING);
    EXPECT_FALSE(windows[0]->getBool(1));
    EXPECT_EQ(windows[1]->getInt32(0), HANNING);
    EXPECT_TRUE(windows[1]->getBool(1));
    const auto overlaps = messagesOf(manager, node, FftAtomProcessor::OVERLAP_MESSAGE);
    ASSERT_EQ(overlaps.size(), 1u);
    // Exact comparison is fine here because 0.5 has an exact binary form.
    EXPECT_EQ(overlaps[0]->getDouble(0), 0.5);

    auto ifft = test::newObject<IfftAtom>("kestrel_common_atoms.ifft_atom");
    ASSERT_NE(ifft.get(), nullptr);
    EXPECT_EQ(ifft->getProcessorCreator(), &engine::ProcessorCreatorSingleton<IfftAtomProcessor>::instance());
    auto* inverseNode = dynamic_cast<IfftAtomNode*>(ifft->createNode<core::EngineObjectNode>());
    ASSERT_NE(inverseNode, nullptr);
    EXPECT_EQ(inverseNode->getOrder(), -1);
    EXPECT_EQ(inverseNode->getInportKind(0), static_cast<std::uint32_t>(engine::SpectrumEvent::PORT_CODE));
}

TEST(FftAtomRecordsTest, ProcessorsAreBuiltForTheOrderTheAtomHoldsWhenTheyAreMade)
{
    const engine::tests::TestEngine engine(256, 48000.0);
    auto fft = test::newObject<FftAtom>("kestrel_common_atoms.fft_atom");
    auto ifft = test::newObject<IfftAtom>("kestrel_common_atoms.ifft_atom");
    orrery::core::ClassDefinition& type = *fft->getClassDefinition();
    // Orders 2 to 16 are accepted and give a frame of 2 to the power of the order: 2 gives 4, 12
    // gives 4096 and 16 gives 65536. The pairs on either side of that range, such as 1 and 17,
    // expect a frame size of 0, and a processor is still built for them.
    for (const auto& [order, frameSize] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{2, 4}, std::pair{12, 4096},
                                           std::pair{16, 65536}, std::pair{17, 0}, std::pair{25, 0}}) {
        SCOPED_TRACE(order);
        AbstractFftAtomClass::EffectiveFftOrderAttributeDefinition::in(type).setValueFromClient(*fft, order);
        AbstractFftAtomClass::EffectiveFftOrderAttributeDefinition::in(*ifft->getClassDefinition())
            .setValueFromClient(*ifft, order);
        FftAtomClass::OverlapAttributeDefinition::in(type).setValueFromClient(*fft, 0.5);
        // The description is made anew on each pass, after the edits, so the processors see this
        // pass's order and overlap and nothing from the previous one.
        const std::unique_ptr<core::ProcessorDescription> description(fft->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(fft->createProcessors(*description));
        ASSERT_EQ(processors->size(), 1u);
        // A cast to a reference throws std::bad_cast if the list holds another processor type, so
        // no null check is needed.
        const auto& forward = dynamic_cast<const FftAtomProcessor&>(*processors->front());
        EXPECT_EQ(forward.getFrameSize(), frameSize);
        // With an overlap of 0.5 half the frame is kept, for example 2048 of 4096; for a refused
        // order both numbers are 0.
        EXPECT_EQ(forward.getKeep(), frameSize / 2);
        const std::unique_ptr<core::ProcessorDescription> inverseDescription(ifft->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> inverse(ifft->createProcessors(*inverseDescription));
        ASSERT_EQ(inverse->size(), 1u);
        EXPECT_EQ(dynamic_cast<const IfftAtomProcessor&>(*inverse->front()).getFrameSize(), frameSize);
    }
}

} // namespace
} // namespace kst::common_atoms
