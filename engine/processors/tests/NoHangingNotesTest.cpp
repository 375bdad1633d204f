// Seeded random note streams through the note voice expander in every voice mode, and through the note mute and
// the note switch with their parameters flipping and their inputs reconnected: whatever is played, once every key
// is up no note may still sound and no input voice may still be active.
#include "engine/processors/NoteProcessors.h"
#include "engine/processors/tests/NoteStreamSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::int32_t FRAMES = 64;

/// A player with two hands on two channels: note-ons (some of keys already down), note-offs of keys down,
/// pedals, expressions, channel pressure and, when allowed, chokes; events of a block in time order.
class RandomPlayer {
public:
    RandomPlayer(std::uint32_t seed, bool chokes) : mRandom(seed), mChokes(chokes) {}

    std::vector<NoteEvent> block()
    {
        // Times first, so that a note-off never comes before the note-on it ends; on a coarse grid, so that
        // events often share a time with a choke.
        std::vector<std::int32_t> times(mRandom() % 7);
        for (std::int32_t& time : times) {
            time = static_cast<std::int32_t>(mRandom() % 8 * 8) << 8;
        }
        std::sort(times.begin(), times.end());
        std::vector<NoteEvent> events;
        for (const std::int32_t time : times) {
            events.push_back(randomEvent(time));
        }
        return events;
    }

    /// Every key up and every pedal up, at frame 0.
    std::vector<NoteEvent> releaseAll()
    {
        std::vector<NoteEvent> events;
        for (const auto& [channel, key] : mDown) {
            events.push_back(noteOff(0, key, channel));
        }
        mDown.clear();
        for (std::int32_t channel = 0; channel < 2; ++channel) {
            events.push_back(pedal(0, false, channel));
        }
        return events;
    }

private:
    NoteEvent randomEvent(std::int32_t time)
    {
        const std::int32_t channel = static_cast<std::int32_t>(mRandom() % 2);
        const std::int32_t key = 60 + static_cast<std::int32_t>(mRandom() % 8);
        const std::uint32_t kind = mRandom() % 100;
        if (kind < 40) {
            mDown.insert({channel, key});
            return {time, NoteEvent::NOTE_ON, channel, key, static_cast<float>(mRandom() % 128) / 127.0f};
        }
        if (kind < 75 && !mDown.empty()) {
            auto held = mDown.begin();
            std::advance(held, static_cast<std::ptrdiff_t>(mRandom() % mDown.size()));
            const NoteEvent off = noteOff(0, held->second, held->first);
            mDown.erase(held);
            return {time, off.eventType, off.channel, off.key, off.value};
        }
        if (kind < 83) {
            const NoteEvent change = pedal(0, mRandom() % 2 == 0, channel);
            return {time, change.eventType, change.channel, 0, 0.0f, 0, change.midiMessage};
        }
        if (kind < 88 && mChokes) {
            return {time, NoteEvent::NOTE_CHOKE, channel, key, 0.0f};
        }
        if (kind < 92) {
            return {time, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, 0xD0 | static_cast<std::int32_t>(mRandom() % 128) << 8};
        }
        return {time, static_cast<std::int32_t>(NoteEvent::TUNING_EXPRESSION + mRandom() % 5), channel, key, 0.5f,
                static_cast<std::int32_t>(mRandom() % 40)};
    }

    std::mt19937 mRandom;
    bool mChokes;
    std::set<std::pair<std::int32_t, std::int32_t>> mDown;
};

/// Plays the host's part and checks the gates: a voice sounds from a gate-on until a gate-off or until the host
/// stops it; a stopped voice ends at the next block, a voice whose gate is off after a release of three blocks.
class VoiceHostModel {
public:
    explicit VoiceHostModel(std::uint32_t voices) : mSounding(voices, false), mQuietBlocks(voices, 0) {}

    void afterBlock(NoteVoiceRig& rig)
    {
        for (std::uint32_t voice = 0; voice < mSounding.size(); ++voice) {
            const auto& gates = rig.gates(voice);
            for (std::uint32_t i = 0; i < gates.getCount(); ++i) {
                mSounding[voice] = gates[i].gate != 0;
                mQuietBlocks[voice] = 0;
            }
            NoteVoiceHost::VoiceState& state = rig.table.states[voice];
            if (state == NoteVoiceHost::STOPPING) {
                mSounding[voice] = false;
                state = NoteVoiceHost::FREE;
            } else if (state == NoteVoiceHost::ACTIVE && !mSounding[voice] && ++mQuietBlocks[voice] > 3) {
                state = NoteVoiceHost::FREE;
            }
        }
    }

    std::size_t sounding() const { return static_cast<std::size_t>(std::count(mSounding.begin(), mSounding.end(), true)); }

private:
    std::vector<bool> mSounding;
    std::vector<int> mQuietBlocks;
};

struct VoiceMode {
    const char* name;
    NoteVoiceSettings settings;
};

std::vector<VoiceMode> voiceModes()
{
    std::vector<VoiceMode> modes;
    const auto add = [&](const char* name, std::int32_t mode, std::int32_t limit, std::int32_t unison, bool retrigger,
                         bool onRelease, bool fresh, bool sameKeyStops) {
        NoteVoiceSettings settings;
        settings.voiceMode = mode;
        settings.voiceLimit = limit;
        settings.unisonCount = unison;
        settings.retrigger = retrigger;
        settings.retriggerOnRelease = onRelease;
        settings.freshVoicePerNote = fresh;
        settings.sameKeyStops = sameKeyStops;
        modes.push_back({name, settings});
    };
    add("polyphonic", 0, 6, 1, true, true, false, true);
    add("polyphonic limit 2", 0, 2, 1, true, true, false, true);
    add("polyphonic unison 3", 0, 6, 3, true, true, false, false);
    add("monophonic legato", 1, 1, 1, false, false, false, true);
    add("monophonic retrigger", 1, 1, 1, true, true, false, true);
    add("monophonic retrigger on note-on", 1, 1, 1, true, false, false, true);
    add("monophonic fresh voices", 1, 1, 1, true, true, true, true);
    add("monophonic unison 2", 1, 1, 2, false, false, false, true);
    return modes;
}

/// Plays blocks into the rig through play, then every key up, then quiet blocks for the releases to end.
template <typename Play>
void playAndRelease(NoteVoiceRig& rig, VoiceHostModel& host, RandomPlayer& player, Play&& play)
{
    for (int block = 0; block < 400; ++block) {
        rig.run(play(player.block(), block));
        host.afterBlock(rig);
    }
    rig.run(play(player.releaseAll(), -1));
    host.afterBlock(rig);
    for (int block = 0; block < 8; ++block) {
        rig.run(play({}, -1));
        host.afterBlock(rig);
    }
}

TEST(NoHangingNotesTest, EveryVoiceModeWithPedalsAndChokes)
{
    for (const VoiceMode& mode : voiceModes()) {
        for (std::uint32_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(std::string(mode.name) + ", seed " + std::to_string(seed));
            NoteVoiceRig rig(6, mode.settings);
            VoiceHostModel host(6);
            RandomPlayer player(seed, true);
            playAndRelease(rig, host, player, [](const std::vector<NoteEvent>& events, int) { return events; });
            EXPECT_TRUE(rig.expander->getActiveInputs().empty());
            EXPECT_EQ(host.sounding(), 0u);
        }
    }
}

/// Two players, one through a note mute, switched between by a note switch, into the expander; the mute flips
/// and the inputs are reconnected now and then.
TEST(NoHangingNotesTest, ThroughNoteMuteAndSwitchWithReconnects)
{
    for (const VoiceMode& mode : voiceModes()) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(mode.name) + ", seed " + std::to_string(seed));
            NoteVoiceRig rig(6, mode.settings);
            VoiceHostModel host(6);
            RandomPlayer first(seed, false);
            RandomPlayer second(seed + 100, true);
            const std::unique_ptr<Processor> mute(ProcessorCreatorSingleton<NoteMuteProcessor>::instance().create({}));
            const std::unique_ptr<Processor> noteSwitch(ProcessorCreatorSingleton<NoteSwitchProcessor>::instance().create(
                {0, {12, 12, BOOL_STREAM}, {12}}));
            NoteSource firstSources[2];
            NoteSource secondSource;
            DiscreteParameterOutport muteValue(createEventBuffer(BOOL_STREAM, 8));
            DiscreteParameterOutport selector(createEventBuffer(BOOL_STREAM, 8));
            std::uint32_t firstSource = 0;
            mute->connectInport(0, &firstSources[0].outport);
            mute->connectInport(1, &muteValue);
            noteSwitch->connectInport(0, mute->getOutport(0));
            noteSwitch->connectInport(1, &secondSource.outport);
            noteSwitch->connectInport(2, &selector);
            mute->refreshProcessFunc();
            noteSwitch->refreshProcessFunc();
            rig.expander->connectInport(0, noteSwitch->getOutport(0));
            std::mt19937 random(seed);
            NotePairing pairing;
            Context context;
            context.blockFrames = FRAMES;

            playAndRelease(rig, host, first, [&](const std::vector<NoteEvent>& events, int block) {
                muteValue.beginBlock();
                selector.beginBlock();
                if (block >= 0 && random() % 10 == 0) {
                    muteValue.getEvents<BoolEvent>()->add(BoolEvent{static_cast<std::int32_t>(random() % FRAMES) << 8,
                                                                    static_cast<std::uint8_t>(random() % 2)});
                }
                if (block >= 0 && random() % 10 == 0) {
                    selector.getEvents<BoolEvent>()->add(BoolEvent{static_cast<std::int32_t>(random() % FRAMES) << 8,
                                                                   static_cast<std::uint8_t>(random() % 2)});
                }
                if (block >= 0 && random() % 25 == 0) {
                    firstSource ^= 1;
                    mute->connectInport(0, &firstSources[firstSource].outport);
                }
                if (block >= 0 && random() % 25 == 0) {
                    NoteSource other;
                    noteSwitch->connectInport(1, &other.outport);
                    noteSwitch->connectInport(1, &secondSource.outport);
                }
                firstSources[firstSource].set(events);
                firstSources[firstSource ^ 1].set({});
                secondSource.set(block >= 0 ? second.block() : (block == -1 ? second.releaseAll() : std::vector<NoteEvent>{}));
                mute->getProcessFunc()(&context);
                noteSwitch->getProcessFunc()(&context);
                pairing.take(*static_cast<EventOutport*>(noteSwitch->getOutport(0))->getEvents<NoteEvent>());
                return std::vector<NoteEvent>{};
            });
            EXPECT_EQ(pairing.faults, 0u);
            EXPECT_EQ(pairing.sounding(), 0u);
            EXPECT_TRUE(rig.expander->getActiveInputs().empty());
            EXPECT_EQ(host.sounding(), 0u);
        }
    }
}

} // namespace

} // namespace engine::tests
