// engine/devices/ChainSelectors.h — the instrument, effect and note-effect selectors: chain selectors in every
// member and message, each making a node of its own kind.
//
// Document thread only.
#pragma once

#include "engine/model/core/EffectSelectorBase.h"
#include "engine/model/core/InstrumentSelectorBase.h"
#include "engine/model/core/NoteEffectSelectorBase.h"

namespace kst::core {

/// The node of a chain selector of any kind, built from its current settings.
EngineObjectNode* newChainSelectorNode(EngineObject& object);

class InstrumentSelector : public InstrumentSelectorBase {
public:
    using InstrumentSelectorBase::InstrumentSelectorBase;
    EngineObjectNode* instantiateNode() override;
};

class EffectSelector : public EffectSelectorBase {
public:
    using EffectSelectorBase::EffectSelectorBase;
    EngineObjectNode* instantiateNode() override;
};

class NoteEffectSelector : public NoteEffectSelectorBase {
public:
    using NoteEffectSelectorBase::NoteEffectSelectorBase;
    EngineObjectNode* instantiateNode() override;
};

} // namespace kst::core
