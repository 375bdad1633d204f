// engine/model/tests/SchemaModel.h — one model with every module of the document schema registered, shared by
// the tests of a binary: the core modules exist once per process, so tests that need them share this model.
// Tests may add modules of their own to it; none removes or changes one.
#pragma once

#include "engine/analysis/AnalysisRecords.h"
#include "engine/atoms/AtomRecords.h"
#include "engine/devices/DeviceRecords.h"
#include "engine/midi_mappings/HardwareMappingRecords.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/quench_test/QuenchTestRegistration.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/notes/NoteRecords.h"
#include "engine/plugin/PluginRecords.h"
#include "engine/recording/RecordingRecords.h"
#include "engine/routing/RoutingRecords.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/sequencer/SequencerRecords.h"
#include "engine/track/TrackRecords.h"
#include "engine/transport/TransportRecords.h"

#include "orrery/core/Model.h"

namespace kst::model_test {

/// Registered on first use, with the records of the domains whose classes the tests make; lives until the
/// process exits.
inline const base::core::SmartPtr<orrery::core::Model>& sharedSchemaModel()
{
    static const base::core::SmartPtr<orrery::core::Model> model = [] {
        kst::core::installHardwareMappingRecords();
        kst::core::installSamplingRecords();
        kst::core::installNoteRecords();
        kst::core::installRecordingRecords();
        kst::core::installRoutingRecords();
        kst::core::installSequencerRecords();
        kst::core::installTrackRecords();
        kst::common_atoms::installAtomRecords();
        kst::core::installTransportRecords();
        kst::core::installDeviceRecords();
        kst::core::installModulationRecords();
        kst::core::installAnalysisRecords();
        kst::core::installPluginRecords();
        base::core::SmartPtr<orrery::core::Model> registered(new orrery::core::Model());
        kst::preferences::KestrelPreferencesModule::registerIn(*registered);
        kst::common_atoms::registerKestrelCommonAtomsModule(*registered);
        quench::registerQuenchTestModule(*registered);
        return registered;
    }();
    return model;
}

inline orrery::core::Model& schemaModel()
{
    return *sharedSchemaModel();
}

} // namespace kst::model_test
