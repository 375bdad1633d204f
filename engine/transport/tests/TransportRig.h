// engine/transport/tests/TransportRig.h — a transport node built from a generated "transport" object and driven
// block by block as the document node drives it, with the messages the object sends it; for the tests of the
// transport and of what reads its block context.
#pragma once

#include "engine/transport/TransportNodes.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/ArrangementCueMarkerTimeline.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LoopRegion.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/transport/Transport.h"
#include "engine/node/DocumentSettings.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/LaunchPoint.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace kst::transport_test {

class TransportRig {
public:
    static constexpr std::int64_t BEAT = std::int64_t{1} << 32;
    static constexpr std::uint32_t SIMPLE_4_4 = engine::TimeSignatureWord::DEFAULT;
    /// 3+2+2/8 in sixteenth-note ticks: n 7, d 3, T 16, Tq 4, Tb 2.
    static constexpr std::uint32_t COMPOUND_7_8 = (3u << 26) | (2u << 20) | (2u << 14) | (3u << 4) | 4u;

    TransportRig()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::installTransportNodeFactories();
        core::installSequencerNodeFactories();
        core::registerKestrelCoreModule(*mModel);
        common_atoms::registerKestrelCommonAtomsModule(*mModel);
        mTransport = make("transport");
        core::gLaunchQuantization.store(engine::LaunchQuantization::BAR);
    }
    ~TransportRig()
    {
        delete mNode;
        delete mTimelineNode;
        core::installNodeFactory("kestrel_core.ableton_link_component", nullptr);
        core::gLaunchQuantization.store(engine::LaunchQuantization::BAR);
    }
    TransportRig(const TransportRig&) = delete;
    TransportRig& operator=(const TransportRig&) = delete;

    /// A new object of the class, by its qualified name or its name in "kestrel_core".
    base::core::SmartPtr<orrery::core::ModelObject> make(const char* className)
    {
        const base::core::String name(className);
        base::core::SmartPtr<orrery::core::ModelObject> object(
            mModel->getClass(std::strchr(className, '.') != nullptr ? name : base::core::String("kestrel_core.") + name)
                ->newInstance());
        object->initializeProperties();
        return object;
    }

    /// The node of the transport with a tempo atom of tempo, in the time signature word from beat 0; the first
    /// block (of its own tempo) has run, stopped.
    core::TransportNode& build(double tempo = 120.0, std::uint32_t word = SIMPLE_4_4, bool withClock = false)
    {
        base::core::SmartPtr<orrery::core::ModelObject> atom = make("tempo_value_atom");
        orrery::core::definitionIn<core::DecimalValueAtomClass::ValueAttributeDefinition>(*atom).setValueSilently(*atom, tempo);
        orrery::core::replaceValue<core::TransportClass::TempoRelationshipDefinition>(*mTransport, atom.get());
        if (withClock) {
            orrery::core::replaceValue<core::TransportClass::MidiClockSlaveComponentRelationshipDefinition>(
                *mTransport, make("midi_clock_slave_component").get());
        }
        mNode = dynamic_cast<core::EngineObject&>(*mTransport).createNode<core::TransportNode>();
        mNode->setDocumentTimeSignature({0, word, 0, 0, false});
        block(16);
        return *mNode;
    }

    /// A cue-marker timeline whose loop runs from start for length beats, on or off.
    core::CueMarkerTimelineNode* loop(double start, double length, bool enabled)
    {
        mTimeline = make("arrangement_cue_marker_timeline");
        base::core::SmartPtr<orrery::core::ModelObject> region = make("loop_region");
        orrery::core::definitionIn<core::LoopRegionClass::TimeAttributeDefinition>(*region).setValueSilently(*region, start);
        orrery::core::definitionIn<core::LoopRegionClass::DurationAttributeDefinition>(*region)
            .setValueSilently(*region, length);
        orrery::core::replaceValue<core::ArrangementCueMarkerTimelineClass::LoopRegionRelationshipDefinition>(
            *mTimeline, region.get());
        orrery::core::definitionIn<core::ArrangementCueMarkerTimelineClass::IsLoopEnabledAttributeDefinition>(*mTimeline)
            .setValueSilently(*mTimeline, enabled);
        mTimelineNode = dynamic_cast<core::EngineObject&>(*mTimeline).createNode<core::CueMarkerTimelineNode>();
        return mTimelineNode;
    }

    /// One block as the document node runs it; the block context, valid until the next block.
    const engine::Context& block(std::uint32_t frames, double rate = 48000.0)
    {
        mEngineContext.sampleRate = rate;
        mEngineContext.inverseSampleRate = 1.0 / rate;
        mEngineContext.blockFrames = frames;
        ++mEngineContext.blockCounter;
        mNode->processBlock(&mEngineContext, 0);
        mNode->fillContext(&mEngineContext, &mContext, 0);
        mNode->fillTimeSignatures(mContext);
        mNode->clearTicks();
        mNode->collectTickEvents(&mContext, 1);
        mContext.tickCount = mNode->getTickCount();
        mNode->finishBlock(&mContext);
        return mContext;
    }

    void send(std::uint32_t id) { mNode->handleMessage(id, nullptr); }
    void sendBool(std::uint32_t id, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        mNode->handleMessage(id, &arguments);
    }
    void sendInt(std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        mNode->handleMessage(id, &arguments);
    }
    void sendDouble(std::uint32_t id, double value)
    {
        engine::Arguments arguments;
        arguments.addDouble(value);
        mNode->handleMessage(id, &arguments);
    }
    void sendStart(double beats)
    {
        engine::Arguments arguments;
        arguments.addBeatTime(engine::BeatTime::fromBeats(beats));
        mNode->handleMessage(core::TransportNode::PLAYBACK_START_TIME_MESSAGE, &arguments);
    }
    void play() { sendBool(core::TransportNode::IS_PLAYING_MESSAGE, true); }

    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    base::core::SmartPtr<orrery::core::ModelObject> mTransport;
    base::core::SmartPtr<orrery::core::ModelObject> mTimeline;
    core::TransportNode* mNode = nullptr;
    core::CueMarkerTimelineNode* mTimelineNode = nullptr;
    engine::Context mEngineContext;
    engine::Context mContext;
};

} // namespace kst::transport_test
