// A strip runs block after block on an audio thread while the document thread inserts, removes and clears its sends
// through the strip's record and sets solo, solo in place, the mute button and the delay. The two meet only through
// the node manager (TSan); the audio thread allocates nothing, and once the edits stop the strip lists the model's
// sends in the model's order and follows the last values set.
#include "engine/mixer/tests/StripRig.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kst::mixer_test {
namespace {

constexpr int ROUNDS = 400;
constexpr std::size_t SENDS = 6;

TEST(MixerStripConcurrencyTest, SendEditsAndStripMessagesMeetARunningStrip)
{
    // The engine makes the process-wide silent outports before main; a send edit that leaves an input
    // unconnected must not be the first to make one, on the audio thread.
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
        engine::AudioOutport::getSilentOutport(channels);
    }
    StripRig rig;
    rig.feedConstant(0.5f, 0.5f);
    core::TrackMixerModuleNode& strip = rig.strip();
    strip.setActive(true);
    std::vector<core::SendModule*> sends;
    for (std::size_t i = 0; i < SENDS; ++i) {
        sends.push_back(&rig.send(0.25));
    }

    std::atomic<bool> done{false};
    std::atomic<std::size_t> audioAllocations{0};
    std::atomic<std::size_t> applied{0};
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
        const auto block = [&] {
            const std::size_t batches = rig.applyPublished();
            ++context.blockCounter;
            strip.runIfChosen(&context);
            applied.fetch_add(batches, std::memory_order_release);
        };
        const engine::tests::AllocationCounter counter;
        while (!done.load(std::memory_order_acquire)) {
            block();
        }
        block();
        audioAllocations = counter.getCount();
    });

    std::mt19937 random(20261219);
    std::vector<core::SendModule*> listed;
    std::size_t published = 0;
    bool solo = false;
    bool inPlace = false;
    bool muted = false;
    std::int32_t delay = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        core::TrackMixerModule& mixer = rig.mixer();
        rig.publish([&] {
            switch (random() % 6) {
            case 0:
            case 1:
                for (core::SendModule* send : sends) {
                    if (std::find(listed.begin(), listed.end(), send) == listed.end()) {
                        const std::size_t index = random() % (listed.size() + 1);
                        mixer.insertIntoSends(send, index);
                        listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(index), send);
                        break;
                    }
                }
                break;
            case 2:
                if (!listed.empty()) {
                    const std::size_t index = random() % listed.size();
                    mixer.removeFromSends(listed[index], index, false);
                    listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(index));
                }
                break;
            case 3:
                if (random() % 4 == 0) {
                    mixer.removeAllSends();
                    listed.clear();
                }
                break;
            case 4: {
                solo = random() % 2 == 0;
                inPlace = random() % 2 == 0;
                auto* soloValue = new engine::Arguments;
                soloValue->addBool(solo);
                core::EngineObject::sendMessageToNode(mixer.getNode(), core::MixerModuleNode::SOLO_MESSAGE, soloValue);
                auto* inPlaceValue = new engine::Arguments;
                inPlaceValue->addBool(inPlace);
                core::EngineObject::sendMessageToNode(mixer.getNode(), core::MixerModuleNode::SOLO_IN_PLACE_MESSAGE,
                                                      inPlaceValue);
                break;
            }
            default:
                muted = random() % 2 == 0;
                dynamic_cast<core::BooleanValueAtom&>(rig.muteButton()).setValue(muted);
                delay = static_cast<std::int32_t>(random() % 2000);
                mixer.setOutputAlignmentCompensationDelay(delay);
                break;
            }
        });
        ++published;
        if (round % 16 == 0) {
            while (applied.load(std::memory_order_acquire) < published) {
                std::this_thread::yield();
            }
        }
    }
    while (applied.load(std::memory_order_acquire) < published) {
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(audioAllocations.load(), 0u);
    ASSERT_EQ(strip.getSendCount(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(strip.getSend(i), listed[i]->getNode()) << i;
        EXPECT_EQ(strip.getSend(i)->getOwner(), &strip);
    }
    EXPECT_EQ(strip.getDelayProcessor().getDelay(), delay);
    // Blocks enough for the last values to pass the solo processors, the expression and the mute's fade.
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = RATE;
    for (int block = 0; block < 8; ++block) {
        ++context.blockCounter;
        strip.runIfChosen(&context);
    }
    EXPECT_EQ(rig.muteState(), !solo && (muted || inPlace));

    // The sends the strip no longer lists are the test's: their objects would delete them in an engine.
    for (core::SendModule* send : sends) {
        if (std::find(listed.begin(), listed.end(), send) == listed.end() && send->getNode() != nullptr) {
            delete send->getNode();
        }
    }
}

} // namespace
} // namespace kst::mixer_test
