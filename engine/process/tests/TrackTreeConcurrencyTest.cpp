// Track groups, tracks and file preview players under a seeded random sequence of edits: the document thread edits
// the model inside actions, whose records the real node manager hands to an audio thread that applies them
// between simulated chunks. After every batch the audio side's tree (nodes, order, activity flags) and its flat
// lists of tracks must be those that the model gave when the batch was published. The audio thread may die in the
// middle of the edits, as with its device: the document thread goes on editing and deleting, applies the batches
// itself once nothing else does, and the next device's audio thread finds the model's graph.
#include "engine/process/PerUserEngineSettingsNode.h"
#include "engine/process/ProjectNodes.h"

#include "engine/track/FilePreviewPlayerNode.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/model/core/FilePreviewPlayer.h"
#include "engine/model/core/PerUserEngineSettings.h"
#include "engine/node/ProcessingList.h"

#include "base/core/PointerRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
/// While no audio thread runs, actions that edit and seldom delete, more than the node manager's ring of published
/// batches holds, then actions that delete a group or a track each, until more objects were deleted than its ring
/// of pending deletions holds.
constexpr std::size_t ACTIONS_FILLING_THE_BATCHES = base::core::PointerRing::CAPACITY + 1000;
constexpr std::size_t DELETIONS_FILLING_THE_PENDING = base::core::PointerRing::CAPACITY + 1000;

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

using Snapshots = std::array<Description, SNAPSHOTS>;

/// The audio thread of one device: applies the published batches between simulated chunks, under the lock that a
/// render holds (the device's engine slot), and after each application compares the graph with the model's
/// snapshot of the last batch applied. It stops where it is at die(), as a dying audio thread does.
class AudioSide {
public:
    /// applied: the batches published before this side started. With afterDeath, this side follows one that
    /// died with batches unapplied, which the document thread applied in part, in numbers nobody counts: its
    /// first application checks the graph against afterDeath and brings the count to applied.
    AudioSide(core::NodeManager& manager, TrackGroupNode& root, core::PerUserEngineSettingsNode& settings,
              const Snapshots& snapshots, std::mutex& slot, std::uint64_t applied,
              const Description* afterDeath = nullptr)
        : mManager(manager), mRoot(root), mSettings(settings), mSnapshots(snapshots), mSlot(slot),
          mAfterDeath(afterDeath), mApplied(afterDeath != nullptr ? applied - 1 : applied),
          mThread([this, applied] { run(applied); })
    {
    }
    ~AudioSide() { die(); }
    AudioSide(const AudioSide&) = delete;
    AudioSide& operator=(const AudioSide&) = delete;

    void die()
    {
        mStop.store(true, std::memory_order_release); // pairs with the acquire in run()
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    /// The batches applied and checked so far.
    std::uint64_t getApplied() const { return mApplied.load(std::memory_order_acquire); }
    /// After die().
    int getMismatches() const { return mMismatches; }

private:
    void run(std::uint64_t applied)
    {
        if (mAfterDeath != nullptr) {
            --applied;
        }
        Description graph;
        graph.reserve(DESCRIPTION_CAPACITY);
        core::ProcessingList list;
        list.reserve();
        while (!mStop.load(std::memory_order_acquire)) {
            std::size_t count = 0;
            {
                const std::lock_guard<std::mutex> lock(mSlot);
                count = mManager.applyPublishedBatchesRtSafe();
                if (count != 0) {
                    applied = mAfterDeath != nullptr ? applied + 1 : applied + count;
                    describeGraph(mRoot, mSettings, list, graph);
                    mMismatches += graph != (mAfterDeath != nullptr ? *mAfterDeath : mSnapshots[applied % SNAPSHOTS]);
                    mAfterDeath = nullptr;
                }
            }
            if (count == 0) {
                std::this_thread::yield();
                continue;
            }
            mApplied.store(applied, std::memory_order_release); // pairs with the acquires of the document side
        }
    }

    core::NodeManager& mManager;
    TrackGroupNode& mRoot;
    core::PerUserEngineSettingsNode& mSettings;
    const Snapshots& mSnapshots;
    std::mutex& mSlot;
    const Description* mAfterDeath; // audio side only, from the start on
    std::atomic<std::uint64_t> mApplied;
    std::atomic<bool> mStop{false};
    int mMismatches = 0;
    std::thread mThread;
};

/// Counts the objects deleted after their nodes' release.
class DeletionCounter final : public core::DeleteEngineObjectListener {
public:
    bool onEngineObjectDeleted(core::EngineObjectInterface*) override
    {
        ++mCount;
        return true;
    }
    std::size_t getCount() const noexcept { return mCount; }

private:
    std::size_t mCount = 0;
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
            // A player whose group has no main track offers none of the group's tracks.
            const std::size_t flat = description.flat.size();
            description.group(previewGroupOf(*player), true);
            if (previewGroupOf(*player).getOwnedMainTracksCount() == 0) {
                description.flat.resize(flat);
            }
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
                orrery::core::definitionIn<core::FilePreviewPlayerClass::IsShownAttributeDefinition>(*player)
                    .setValueSilently(*player, true);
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

    /// Builds the project's track tree and the players' settings with their nodes.
    void buildGraph()
    {
        mRoot = filledGroup(true, "track_group");
        mRootNode = &buildRoot(mRoot);
        mSettings = make<core::PerUserEngineSettings>("per_user_engine_settings");
        mSettingsNode = makeRoot<core::PerUserEngineSettingsNode>(mSettings);
        mSettingsNode->initialize();
    }

    std::unique_ptr<AudioSide> startAudioSide(const Description* afterDeath = nullptr)
    {
        return std::make_unique<AudioSide>(*mManager, *mRootNode, *mSettingsNode, mSnapshots, mSlot, mPublished,
                                           afterDeath);
    }

    /// Random edits in count actions, each published with the model's snapshot, never more than the snapshots
    /// ahead of the audio side.
    void editChecked(int count, const AudioSide& audio)
    {
        for (int actionIndex = 0; actionIndex < count; ++actionIndex) {
            const std::uint64_t sequence = mPublished + 1;
            while (sequence - audio.getApplied() >= SNAPSHOTS) {
                std::this_thread::yield();
            }
            action([&] {
                const int edits = 1 + static_cast<int>(mRandom() % 3);
                for (int index = 0; index < edits; ++index) {
                    edit();
                }
                describeModel(mSnapshots[sequence % SNAPSHOTS]);
            });
            mPublished = sequence;
            tick();
        }
    }

    void waitUntilApplied(const AudioSide& audio) const
    {
        while (audio.getApplied() < mPublished) {
            std::this_thread::yield();
        }
    }

    std::minstd_rand mRandom{SEED};
    SmartPtr<TrackGroup> mRoot;
    SmartPtr<core::PerUserEngineSettings> mSettings;
    TrackGroupNode* mRootNode = nullptr;
    core::PerUserEngineSettingsNode* mSettingsNode = nullptr;
    Snapshots mSnapshots;
    std::uint64_t mPublished = 0;
    // The device's engine slot: a render and the document thread's own application never overlap.
    std::mutex mSlot;
};

TEST_F(TrackTreeConcurrencyTest, AfterEveryBatchTheAudioSidesTreeAndFlatListsAreTheModels)
{
    buildGraph();
    int mismatches = 0;
    {
        const std::unique_ptr<AudioSide> audio = startAudioSide();
        editChecked(ACTIONS, *audio);
        waitUntilApplied(*audio);
        audio->die();
        mismatches = audio->getMismatches();
        EXPECT_EQ(audio->getApplied(), mPublished);
    }
    tick();

    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
    mRoot = nullptr;
    mSettings = nullptr;
}

// The audio thread dies with batches still published, as with its device, and the document thread goes on: more
// actions than the node manager's ring of batches holds, then more deletions than its ring of pending deletions
// holds. The document thread applies the batches itself when a ring fills, never waits for the dead side, and
// keeps the objects awaiting deletion below the ring's size; the next device's audio thread then finds the
// model's graph and follows the edits from there.
TEST_F(TrackTreeConcurrencyTest, AfterTheAudioThreadDiesMidEditTheDocumentGoesOnAndTheNextDeviceFindsTheModel)
{
    buildGraph();
    std::uint64_t appliedInPlace = 0;
    mManager->setApplier([this, &appliedInPlace](core::NodeManager& manager) {
        const std::lock_guard<std::mutex> lock(mSlot);
        appliedInPlace += manager.applyPublishedBatchesRtSafe();
    });
    DeletionCounter deletions;
    mManager->addDeleteListener(&deletions);
    int mismatches = 0;
    {
        const std::unique_ptr<AudioSide> audio = startAudioSide();
        editChecked(ACTIONS / 2, *audio);
        // No wait: the side dies with what it has not applied yet still published.
        audio->die();
        mismatches += audio->getMismatches();
    }
    std::size_t mostPending = 0;
    const auto actionWithoutAudio = [&](const auto& edits) {
        action(edits);
        ++mPublished;
        mostPending = std::max(mostPending, mManager->getPendingDeletionCount());
        tick();
    };
    for (std::size_t actionIndex = 0; actionIndex < ACTIONS_FILLING_THE_BATCHES; ++actionIndex) {
        actionWithoutAudio([&] {
            mRoot->setActive(!mRoot->getActive());
            if (actionIndex % 16 == 0) {
                edit();
            }
        });
    }
    const std::uint64_t appliedInPlaceForTheBatches = appliedInPlace;
    const std::size_t deletionsBefore = deletions.getCount();
    while (deletions.getCount() - deletionsBefore < DELETIONS_FILLING_THE_PENDING) {
        actionWithoutAudio([&] {
            // One group or track in and one out, so that every action deletes.
            const std::size_t count = mRoot->getOwnedMainTracksCount();
            if (mRandom() % 2 == 0) {
                mRoot->insertIntoOwnedMainTracks(filledGroup(mRandom() % 3 != 0, "track_group").get(),
                                                 mRandom() % (count + 1));
            } else {
                mRoot->insertIntoOwnedMainTracks(track(mRandom() % 4 != 0).get(), mRandom() % (count + 1));
            }
            const std::size_t index = mRandom() % mRoot->getOwnedMainTracksCount();
            mRoot->removeFromOwnedMainTracks(mRoot->getOwnedMainTracksItem(index), index, true);
        });
    }
    Description afterDeath;
    actionWithoutAudio([&] {
        edit();
        describeModel(afterDeath);
    });
    const std::size_t deletedWithoutAudio = deletions.getCount() - deletionsBefore;
    {
        const std::unique_ptr<AudioSide> audio = startAudioSide(&afterDeath);
        waitUntilApplied(*audio);
        editChecked(ACTIONS / 2, *audio);
        waitUntilApplied(*audio);
        audio->die();
        mismatches += audio->getMismatches();
        EXPECT_EQ(audio->getApplied(), mPublished);
    }
    tick();
    mManager->removeDeleteListener(&deletions);
    mManager->setApplier({});

    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(appliedInPlaceForTheBatches, 0u) << "the batches filled their ring and the document applied them";
    EXPECT_GT(appliedInPlace, appliedInPlaceForTheBatches) << "the deletions filled theirs, and it applied again";
    EXPECT_GE(deletedWithoutAudio, DELETIONS_FILLING_THE_PENDING);
    EXPECT_LE(mostPending, core::NodeManager::MAX_PENDING_DELETIONS);
    EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
    mRoot = nullptr;
    mSettings = nullptr;
}

} // namespace
} // namespace kst::track_test
