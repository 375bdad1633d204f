// engine/process/tests/ConfigurationModel.h — a model with the engine-configuration modules registered and the
// process's records installed. The modules exist once per process, so each test makes its own model and releases
// it when it ends, which ends the modules too.
#pragma once

#include "engine/model/engine_configuration/EngineConfigurationBase.h"
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/process/ProcessRecords.h"

#include "engine/model/preferences/AudioIoDeviceBase.h"
#include "engine/model/preferences/AudioPreferencesBase.h"
#include "engine/model/preferences/CombinedAudioHostApiBase.h"
#include "engine/model/preferences/MidiPreferencesBase.h"
#include "engine/model/preferences/PreferencesBase.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <cstdint>

namespace kst::engine_configuration::testing {

inline base::core::SmartPtr<orrery::core::Model> newConfigurationModel()
{
    installProcessRecords();
    base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    registerKestrelEngineConfigurationModule(*model);
    return model;
}

/// A new object of the class with classId, with its defaults and objectId (0: none), held by holder's one-to-one
/// relationship of that name as a read would hold it; answers the object.
inline orrery::core::ModelObject& holdNew(orrery::core::Model& model, orrery::core::ModelObject& holder,
                                          const char* relationship, std::int32_t classId, std::int32_t objectId)
{
    const base::core::SmartPtr<orrery::core::ModelObject> object(model.getClass(classId)->newInstance());
    object->initializeProperties();
    if (objectId != 0) {
        object->setObjectId(objectId);
    }
    dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(
        *holder.getClassDefinition()->getMember(base::core::String(relationship)))
        .replaceValue(holder, object.get());
    return *object;
}

/// Gives root the preferences that every engine configuration holds, with their audio and MIDI preferences;
/// firstId numbers the three objects in this order (0: unnumbered). Answers the preferences.
inline orrery::core::ModelObject& holdPreferences(orrery::core::Model& model, orrery::core::ModelObject& root,
                                                  std::int32_t firstId = 0)
{
    const auto next = [firstId](std::int32_t offset) { return firstId == 0 ? 0 : firstId + offset; };
    orrery::core::ModelObject& preferences =
        holdNew(model, root, "preferences", preferences::PreferencesClass::ID, next(0));
    holdNew(model, preferences, "audio_preferences", preferences::AudioPreferencesClass::ID, next(1));
    holdNew(model, preferences, "midi_preferences", preferences::MidiPreferencesClass::ID, next(2));
    return preferences;
}

/// The host API that configuration's audio preferences select; configuration is an engine configuration whose
/// preferences hold one.
inline preferences::CombinedAudioHostApiBase& selectedHostApi(orrery::core::ModelObject& configuration)
{
    auto& root = dynamic_cast<EngineConfigurationBase&>(configuration);
    auto& settings = dynamic_cast<preferences::PreferencesBase&>(*root.getPreferences());
    auto& audio = dynamic_cast<preferences::AudioPreferencesBase&>(*settings.getAudioPreferences());
    return dynamic_cast<preferences::CombinedAudioHostApiBase&>(*audio.getSelectedAudioHostApi());
}

/// The device that host API selects.
inline preferences::AudioIoDeviceBase& selectedAudioDevice(orrery::core::ModelObject& configuration)
{
    return dynamic_cast<preferences::AudioIoDeviceBase&>(*selectedHostApi(configuration).getSelectedAudioDevice());
}

} // namespace kst::engine_configuration::testing
