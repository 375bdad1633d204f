// engine/routing/PortObservers.h — the three kinds of port observer the front end places in a project: each makes
// its node from the members it was read with, which never change afterwards (to watch another port the front end
// replaces the observer).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/AudioPortObserverBase.h"
#include "engine/model/core/DiscreteParameterPortObserverBase.h"
#include "engine/model/core/EventPortObserverBase.h"

namespace kst::core {

class EventPortObserver : public EventPortObserverBase {
public:
    using EventPortObserverBase::EventPortObserverBase;

    EngineObjectNode* instantiateNode() override;
};

class DiscreteParameterPortObserver : public DiscreteParameterPortObserverBase {
public:
    using DiscreteParameterPortObserverBase::DiscreteParameterPortObserverBase;

    EngineObjectNode* instantiateNode() override;
};

class AudioPortObserver : public AudioPortObserverBase {
public:
    using AudioPortObserverBase::AudioPortObserverBase;

    EngineObjectNode* instantiateNode() override;
};

} // namespace kst::core
