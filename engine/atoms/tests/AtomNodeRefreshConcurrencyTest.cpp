// Atoms get their nodes on the document thread while a node in the graph takes new processors on the audio
// thread, which lets the old ones go to the document thread. A node made and refreshed meanwhile must not hand
// anything to that ring of retired processors, whose only producer is the audio thread (TSan).
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/model/core/Atom.h"
#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr int REFRESH_SWAPS = 400;
constexpr int REFRESH_NODES = 200;

TEST(AtomNodeRefreshConcurrencyTest, NodesMadeOnTheDocumentThreadWhileTheAudioThreadSwapsProcessors)
{
    const engine::tests::TestEngine engine(64, 48000.0);
    const base::core::SmartPtr<core::Atom> playing =
        test::newObject<core::Atom>("kestrel_common_atoms.exponential_decay_atom");
    // Built ahead, as the atom's messages are: the audio thread only swaps them in.
    std::vector<std::unique_ptr<core::ProcessorsArguments>> swaps;
    for (int swap = 0; swap < REFRESH_SWAPS; ++swap) {
        core::ProcessorDescription* description = playing->makeProcessorDescription();
        swaps.push_back(
            std::make_unique<core::ProcessorsArguments>(description, playing->createProcessors(*description)));
    }
    core::AtomNode inGraph;

    std::atomic<bool> started{false};
    std::thread audio([&] {
        started.store(true, std::memory_order_release);
        for (const std::unique_ptr<core::ProcessorsArguments>& swap : swaps) {
            inGraph.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, swap.get());
        }
    });
    while (!started.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    for (int made = 0; made < REFRESH_NODES; ++made) {
        const base::core::SmartPtr<core::Atom> atom =
            test::newObject<core::Atom>("kestrel_common_atoms.exponential_decay_atom");
        std::unique_ptr<core::AbstractAtomNode> node(atom->createNode<core::AbstractAtomNode>());
        ASSERT_EQ(node->getProcessors().size(), 1u);
        ASSERT_NE(node->getDescription(), nullptr);
        core::RetiredProcessors::instance().deleteRetired();
    }
    audio.join();
    core::RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(core::RetiredProcessors::instance().getOverflowCount(), 0u);
}

} // namespace
} // namespace kst::common_atoms
