// Track groups, tracks and file preview players under a seeded random sequence of edits: the document thread edits
// the model inside actions, whose records the real node manager hands to an audio thread that applies them
// between simulated chunks. After every batch the audio side's tree (nodes, order, activity flags) and its flat
// lists of tracks must be those that the model gave when the batch was published.
#include "engine/process/PerUserEngineSettingsNode.h"
#include "engine/process/ProjectNodes.h"

#include "engine/track/FilePreviewPlayerNode.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/model/core/FilePreviewPlayer.h"
#include "engine/model/core/PerUserEngineSettings.h"
#include "engine/node/ProcessingList.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kst::track_test {
namespace {

using core::TrackGroup;
using core::TrackGroupNode;
using core::TrackOrTrackGroupNode;
using Description = std::vector<std::uintptr_t>;

constexpr std::uint32_t SEED = 45;
constexpr int ACTIONS = 1500;
constexpr std::size_t MAX_OBJECTS = 120;
constexpr std::size_t SNAPSHOTS = 64;
constexpr std::size_t DESCRIPTION_CAPACITY = 8192;

// Entries between the nodes of a description; no node lives at such an address.
enum Mark : std::uintptr_t { MAIN = 1, EFFECT, MASTER, END, FLAT, PLAYERS };

std::uintptr_t flags(bool active, bool parentActive)
{
    return 16 + (active ? 2 : 0) + (parentActive ? 1 : 0);
}

/// The audio side's view, from the nodes alone.
void describeNode(TrackOrTrackGroupNode& node, Description& out)
{
    out.push_back(reinterpret_cast<std::uintptr_t>(&node));
    out.push_back(flags(node.isActive(), node.isParentActive()));
    if (!node.processesChildrenAsList()) {
        return;
    }
    auto& group = static_cast<TrackGroupNode&>(node);
    out.push_back(MAIN);
    for (std::size_t index = 0; index < group.getMainTracks().size(); ++index) {
        describeNode(*group.getMainTracks().at(index), out);
    }
    out.push_back(EFFECT);
    for (std::size_t index = 0; index < group.getEffectTracks().size(); ++index) {
        describeNode(*group.getEffectTracks().at(index), out);
    }
    out.push_back(MASTER);
    describeNode(*group.getMasterTrackNode(), out);
    out.push_back(END);
}

void appendFlatList(core::ComponentNodeWithChildren& node, core::ProcessingList& list, Description& out)
{
    static const engine::Context context;
    list.clear();
    node.collectProcessingEntries(&context, list);
    out.push_back(FLAT);
    for (const core::ProcessingEntry& entry : list) {
        out.push_back(reinterpret_cast<std::uintptr_t>(entry.node));
    }
}

void describeGraph(TrackGroupNode& root, core::PerUserEngineSettingsNode& settings, core::ProcessingList& list,
                   Description& out)
{
    out.clear();
    describeNode(root, out);
    appendFlatList(root, list, out);
    out.push_back(PLAYERS);
    for (std::size_t index = 0; index < settings.getPlayers().size(); ++index) {
        core::FilePreviewPlayerNode* player = settings.getPlayers().at(index);
        out.push_back(reinterpret_cast<std::uintptr_t>(player));
        describeNode(*player->getPreviewTrackGroupNode(), out);
    }
    appendFlatList(settings, list, out);
}

/// The document side's expectation, from the model and the nodes its objects made.
struct ModelDescription {
    Description tree;
    Description flat;

    void track(ModelObject& object, bool parentActive)
    {
        auto& channel = dynamic_cast<core::Channel&>(object);
        const std::uintptr_t node = reinterpret_cast<std::uintptr_t>(channel.getNode());
        tree.push_back(node);
        tree.push_back(flags(channel.getActive(), parentActive));
        if (channel.getActive() && parentActive) {
            flat.push_back(node);
        }
    }
    void group(const TrackGroup& group, bool parentActive)
    {
        tree.push_back(reinterpret_cast<std::uintptr_t>(group.getNode()));
        tree.push_back(flags(group.getActive(), parentActive));
        const bool running = parentActive && group.getActive();
        tree.push_back(MAIN);
        for (std::size_t index = 0; index < group.getOwnedMainTracksCount(); ++index) {
            ModelObject* item = group.getOwnedMainTracksItem(index);
            if (const auto* nested = dynamic_cast<const TrackGroup*>(item)) {
                this->group(*nested, running);
            } else {
                track(*item, running);
            }
        }
        tree.push_back(EFFECT);
        for (std::size_t index = 0; index < group.getOwnedEffectTracksCount(); ++index) {
            track(*group.getOwnedEffectTracksItem(index), running);
        }
        tree.push_back(MASTER);
        track(*group.getMasterTrack(), running);
        tree.push_back(END);
    }
    /// The flat list gathered so far closes the tree's part.
    void closeFlatList()
    {
        tree.push_back(FLAT);
        tree.insert(tree.end(), flat.begin(), flat.end());
        flat.clear();
    }
};

TrackGroup& previewGroupOf(ModelObject& player)
{
    return dynamic_cast<TrackGroup&>(*dynamic_cast<core::FilePreviewPlayer&>(player).getPreviewTrackGroup());
}

class TrackTreeConcurrencyTest : public TrackTreeFixture {
protected:
    TrackTreeConcurrencyTest()
    {
        core::installProjectNodes();
        for (Description& snapshot : mSnapshots) {
            snapshot.reserve(DESCRIPTION_CAPACITY);
        }
    }

    void describeModel(Description& out) const
    {
        ModelDescription description;
        description.group(*mRoot, true);
        description.closeFlatList();
        description.tree.push_back(PLAYERS);
        for (std::size_t index = 0; index < mSettings->getFilePreviewPlayersCount(); ++index) {
            ModelObject* player = mSettings->getFilePreviewPlayersItem(index);
            description.tree.push_back(
                reinterpret_cast<std::uintptr_t>(dynamic_cast<core::EngineObject&>(*player).getNode()));
            description.group(previewGroupOf(*player), true);
        }
        description.closeFlatList();
        out = description.tree;
    }

    /// Every group of the project and of the players, nested ones included, with how many objects they hold.
    void collectGroups(TrackGroup& group, std::vector<TrackGroup*>& out, std::size_t& objects) const
    {
        out.push_back(&group);
        objects += 2 + group.getOwnedEffectTracksCount();
        for (std::size_t index = 0; index < group.getOwnedMainTracksCount(); ++index) {
            if (auto* nested = dynamic_cast<TrackGroup*>(group.getOwnedMainTracksItem(index))) {
                collectGroups(*nested, out, objects);
            } else {
                ++objects;
            }
        }
    }

    SmartPtr<TrackGroup> filledGroup(bool active, const char* className)
    {
        SmartPtr<TrackGroup> made = group(active, className);
        const std::size_t count = mRandom() % 3;
        for (std::size_t index = 0; index < count; ++index) {
            made->insertIntoOwnedMainTracks(track(mRandom() % 4 != 0).get(), index);
        }
        return made;
    }

    template <typename Count, typename Item, typename Remove>
    void removeOne(Count count, Item item, Remove remove)
    {
        if (const std::size_t size = count(); size != 0) {
            const std::size_t index = mRandom() % size;
            remove(item(index), index);
        }
    }

    /// One random edit inside an action.
    void edit()
    {
        std::vector<TrackGroup*> groups;
        std::size_t objects = 0;
        collectGroups(*mRoot, groups, objects);
        for (std::size_t index = 0; index < mSettings->getFilePreviewPlayersCount(); ++index) {
            collectGroups(previewGroupOf(*mSettings->getFilePreviewPlayersItem(index)), groups, objects);
        }
        TrackGroup& group = *groups[mRandom() % groups.size()];
        const bool room = objects < MAX_OBJECTS;
        switch (mRandom() % 11) {
        case 0:
        case 1:
            if (room) {
                group.insertIntoOwnedMainTracks(track(mRandom() % 4 != 0).get(),
                                                mRandom() % (group.getOwnedMainTracksCount() + 1));
            }
            break;
        case 2:
            if (room) {
                group.insertIntoOwnedEffectTracks(track(mRandom() % 4 != 0).get(),
                                                  mRandom() % (group.getOwnedEffectTracksCount() + 1));
            }
            break;
        case 3:
            if (room) {
                group.insertIntoOwnedMainTracks(filledGroup(mRandom() % 3 != 0, "track_group").get(),
                                                mRandom() % (group.getOwnedMainTracksCount() + 1));
            }
            break;
        case 4:
            removeOne([&] { return group.getOwnedMainTracksCount(); },
                      [&](std::size_t index) { return group.getOwnedMainTracksItem(index); },
                      [&](ModelObject* item, std::size_t index) { group.removeFromOwnedMainTracks(item, index, true); });
            break;
        case 5:
            removeOne([&] { return group.getOwnedEffectTracksCount(); },
                      [&](std::size_t index) { return group.getOwnedEffectTracksItem(index); },
                      [&](ModelObject* item, std::size_t index) {
                          group.removeFromOwnedEffectTracks(item, index, true);
                      });
            break;
        case 6:
            if (mRandom() % 2 == 0) {
                group.removeAllOwnedMainTracks();
            } else {
                group.removeAllOwnedEffectTracks();
            }
            break;
        case 7:
        case 8:
            group.setActive(!group.getActive());
            break;
        case 9:
            if (room) {
                const SmartPtr<ModelObject> player = make("file_preview_player");
                orrery::core::replaceValue<core::FilePreviewPlayerClass::PreviewTrackGroupRelationshipDefinition>(
                    *player, filledGroup(mRandom() % 4 != 0, "preview_track_group").get());
                mSettings->insertIntoFilePreviewPlayers(player.get(),
                                                        mRandom() % (mSettings->getFilePreviewPlayersCount() + 1));
            }
            break;
        default:
            if (mRandom() % 8 == 0) {
                mSettings->removeAllFilePreviewPlayers();
            } else {
                removeOne([&] { return mSettings->getFilePreviewPlayersCount(); },
                          [&](std::size_t index) { return mSettings->getFilePreviewPlayersItem(index); },
                          [&](ModelObject* item, std::size_t index) {
                              mSettings->removeFromFilePreviewPlayers(item, index, true);
                          });
            }
            break;
        }
    }

    std::minstd_rand mRandom{SEED};
    SmartPtr<TrackGroup> mRoot;
    SmartPtr<core::PerUserEngineSettings> mSettings;
    std::array<Description, SNAPSHOTS> mSnapshots;
};

TEST_F(TrackTreeConcurrencyTest, AfterEveryBatchTheAudioSidesTreeAndFlatListsAreTheModels)
{
    mRoot = filledGroup(true, "track_group");
    TrackGroupNode& rootNode = buildRoot(mRoot);
    mSettings = make<core::PerUserEngineSettings>("per_user_engine_settings");
    auto* settingsNode = makeRoot<core::PerUserEngineSettingsNode>(mSettings);
    settingsNode->initialize();

    std::atomic<std::uint64_t> verified{0};
    std::atomic<bool> stop{false};
    int mismatches = 0;
    std::thread audio([&] {
        Description graph;
        graph.reserve(DESCRIPTION_CAPACITY);
        core::ProcessingList list;
        list.reserve();
        std::uint64_t applied = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const std::size_t count = mManager->applyPublishedBatchesRtSafe();
            if (count == 0) {
                std::this_thread::yield();
                continue;
            }
            applied += count;
            describeGraph(rootNode, *settingsNode, list, graph);
            mismatches += graph != mSnapshots[applied % SNAPSHOTS] ? 1 : 0;
            verified.store(applied, std::memory_order_release);   // pairs with the acquires of the document side
        }
    });

    std::uint64_t published = 0;
    for (int actionIndex = 0; actionIndex < ACTIONS; ++actionIndex) {
        const std::uint64_t sequence = published + 1;
        while (sequence - verified.load(std::memory_order_acquire) >= SNAPSHOTS) {
            std::this_thread::yield();
        }
        action([&] {
            const int edits = 1 + static_cast<int>(mRandom() % 3);
            for (int index = 0; index < edits; ++index) {
                edit();
            }
            describeModel(mSnapshots[sequence % SNAPSHOTS]);
        });
        published = sequence;
        tick();
    }
    while (verified.load(std::memory_order_acquire) < published) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    tick();

    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(verified.load(), published);
    EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
    mRoot = nullptr;
    mSettings = nullptr;
}

} // namespace
} // namespace kst::track_test
