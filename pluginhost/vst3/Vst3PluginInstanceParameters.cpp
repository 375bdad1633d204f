// The parameters and programs of a VST 3 instance: which controller parameters the host lists, which it only
// watches and which it hides because MIDI drives them; the value and text questions; program selection through
// the program-change parameter; and the values the audio side mirrors to the edit controller.
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/MessageFields.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include <algorithm>
#include <string>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

/// The most parameters the host's records can address.
constexpr int32 MOST_PARAMETERS = 65535;
constexpr int32 MIDI_CHANNELS = 16;

base::core::String decimal(std::int64_t value)
{
    return base::core::String::valueOf(value);
}

/// The plug-in's text, empty when it is no UTF-16.
base::core::String pluginText(String128 units)
{
    // The array parameter is a pointer to the caller's buffer, so this ends the caller's text in
    // place. A plug-in that fills all 128 units leaves no terminator, and building the string
    // would then read past the end.
    units[127] = 0;
    try {
        return base::core::String(static_cast<const char16_t*>(units));
    } catch (const base::core::IOException&) {
        return {};
    }
}

// Callback for the editor queue's consume(). The context has to be the Vst3PluginInstance pointer
// that idle() passes, as the cast back from void* isn't checked.
void mirrorToController(void* context, std::int32_t index, double value)
{
    static_cast<Vst3PluginInstance*>(context)->applyMirroredValue(index, value);
}

} // namespace

// Asks the controller for one parameter's description and reports a failing call. Callers may use
// info only after true; on false they skip that index and carry on with the rest.
bool Vst3PluginInstance::getParameterInfoChecked(std::int32_t index, ParameterInfo& info)
{
    if (!mController) {
        return false;
    }
    const tresult result = mController->getParameterInfo(index, info);
    if (result != kResultOk) {
        reportMisbehaving(&mReportedParameterInfo,
                          "IEditController::getParameterInfo(" + decimal(index) +
                              ") failed with error code: " + decimal(result),
                          false);
        return false;
    }
    return true;
}

// Asks the plug-in again by the parameter's plug-in index and overwrites the host's copy of the
// description. When the call fails, the parameter keeps what it had.
void Vst3PluginInstance::readParameterInfo(PluginParameterInfo& parameter)
{
    ParameterInfo info{};
    if (!getParameterInfoChecked(parameter.getPluginIndex(), info)) {
        return;
    }
    const bool readOnly = (info.flags & ParameterInfo::kIsReadOnly) != 0;
    // A read-only parameter counts as not automatable even if the plug-in sets both flags. VST 3
    // gives the number of steps, not of states: 0 is continuous, 1 is a switch with two states,
    // and 4 is a stepped parameter with the five values 0 to 4.
    parameter.set(pluginText(info.title), pluginText(info.shortTitle), {}, pluginText(info.units), readOnly,
                  info.defaultNormalizedValue, (info.flags & ParameterInfo::kCanAutomate) != 0 && !readOnly,
                  info.stepCount == 1, info.stepCount > 1, 0, info.stepCount);
}

// Drops each controller, channel pressure and pitch bend entry that leads to this parameter, on
// whatever channel. MIDI input of that kind then finds no entry in convertInputEvent and changes
// nothing.
void Vst3PluginInstance::removeMidiMappingsFor(ParamID id)
{
    for (auto* map : {&mControllerMap, &mChannelPressureMap, &mPitchBendMap}) {
        for (auto entry = map->begin(); entry != map->end();) {
            // erase() invalidates the erased iterator and returns the one after it, so the loop
            // must go on from that result.
            entry = entry->second == id ? map->erase(entry) : std::next(entry);
        }
    }
}

// Asks the plug-in for the target of each controller on each channel of each event input bus. The
// ids found go into midiIds, which readParameterList uses to hide parameters; the three maps serve
// convertInputEvent.
void Vst3PluginInstance::readMidiAssignments(std::unordered_set<ParamID>& midiIds)
{
    const int32 buses = busCount(kEvent, kInput);
    for (int32 bus = 0; bus < buses; ++bus) {
        for (int16 channel = 0; channel < MIDI_CHANNELS; ++channel) {
            // VST 3 numbers channel pressure 128 and pitch bend 129, right after the 128 MIDI
            // controllers, so the loop includes kPitchBend and makes 130 calls per channel.
            for (CtrlNumber number = 0; number <= kPitchBend; ++number) {
                ParamID id = 0;
                if (mMidiMapping->getMidiControllerAssignment(bus, channel, number, id) != kResultOk) {
                    continue;
                }
                midiIds.insert(id);
                // Converted input events go to bus 0, so the maps hold that bus alone. Ids from
                // the other buses still count as MIDI parameters.
                if (bus != 0) {
                    continue;
                }
                const auto key = static_cast<std::uint32_t>(channel);
                if (number == kAfterTouch) {
                    mChannelPressureMap[key] = id;
                } else if (number == kPitchBend) {
                    mPitchBendMap[key] = id;
                } else {
                    // Channel in the high bits, controller number in the low eight: channel 2 with
                    // controller 74 gives 2 * 256 + 74 = 586. convertInputEvent builds the same
                    // key, so both must change together.
                    mControllerMap[(key << 8) | static_cast<std::uint32_t>(number)] = id;
                }
            }
        }
    }
}

// Tells whether a pitch bend target is itself marked automatable. If so, readParameterList takes
// the flag as no sign of a wrong mapping and hides the automatable MIDI parameters as well. Needs
// the maps from readMidiAssignments.
bool Vst3PluginInstance::hasAutomatablePitchBendTarget(std::int32_t count)
{
    if (mPitchBendMap.empty()) {
        return false;
    }
    for (int32 index = 0; index < count; ++index) {
        ParameterInfo info{};
        if (!getParameterInfoChecked(index, info) || (info.flags & ParameterInfo::kCanAutomate) == 0) {
            continue;
        }
        for (const auto& entry : mPitchBendMap) {
            if (entry.second == info.id) {
                return true;
            }
        }
    }
    return false;
}

// Looks up the plug-in's own range for the volume expression, asking for bus 0 and channel 0 on
// behalf of all notes. If none is found, known stays false and volumeExpressionValue falls back to
// its cubic curve.
void Vst3PluginInstance::readVolumeExpression()
{
    mVolumeExpression = VolumeExpression{};
    if (!mNoteExpressions) {
        return;
    }
    const int32 count = mNoteExpressions->getNoteExpressionCount(0, 0);
    for (int32 index = 0; index < count; ++index) {
        NoteExpressionTypeInfo info{};
        if (mNoteExpressions->getNoteExpressionInfo(0, 0, index, info) == kResultOk &&
            info.typeId == kVolumeTypeID) {
            // With this range, volumeExpressionValue turns 0 into the minimum, 1 into the default
            // and 2 into the maximum, with a straight line between each pair.
            mVolumeExpression = {true, info.valueDesc.defaultValue, info.valueDesc.minimum, info.valueDesc.maximum};
            return;
        }
    }
}

// Rebuilds the id and index tables, the MIDI maps, the program parameter and the list of watched
// parameters from what the controller reports now. The order matters: the MIDI maps and the
// program list id must be known before the main loop can sort the parameters.
void Vst3PluginInstance::readParameterList()
{
    mParameterIndexMap.clear();
    mParameterIds.clear();
    mNotAutomatableParameters.clear();
    int32 count = mController ? mController->getParameterCount() : 0;
    if (count < 0) {
        base::core::System::getErrorStream()->println("Plugin " + getProductNameText() +
                                                      " reported invalid parameter count: " + decimal(count));
        count = 0;
    } else if (count > MOST_PARAMETERS) {
        base::core::System::getErrorStream()->println(
            "Plugin " + getProductNameText() + " reports more parameter than Zelkova can manage: " + decimal(count) +
            ". Shrinking the parameter count to: " + decimal(MOST_PARAMETERS));
        count = MOST_PARAMETERS;
    }
    // Both vectors are indexed by plug-in index, so they span the full count, including parameters
    // whose description can't be read. The last values start at 0.0, so the first collection
    // reports the watched parameters whose value differs from 0.
    mParameterIds.assign(static_cast<std::size_t>(count), 0);
    mLastNotAutomatableValues.assign(static_cast<std::size_t>(count), 0.0);
    mControllerMap.clear();
    mChannelPressureMap.clear();
    mPitchBendMap.clear();

    std::unordered_set<ParamID> midiIds(50);
    if (mMidiMapping) {
        readMidiAssignments(midiIds);
    }
    // The controller is asked only for the parameters the host keeps, however many it claims on a second ask.
    const bool automatablePitchBend = hasAutomatablePitchBendTarget(count);

    // Reset first, so that a plug-in without units, or one whose first unit can't be read, ends up
    // with no program list. No parameter then counts as the program change below.
    mProgramListId = kNoProgramListId;
    mProgramParameter = nullptr;
    if (mUnitInfo && mUnitInfo->getUnitCount() > 0) {
        UnitInfo unit{};
        if (mUnitInfo->getUnitInfo(0, unit) == kResultOk) {
            mProgramListId = unit.programListId;
        }
    }

    std::vector<ParamID> duplicates;
    for (int32 index = 0; index < count; ++index) {
        ParameterInfo info{};
        if (!getParameterInfoChecked(index, info)) {
            continue;
        }
        const ParamID id = info.id;
        // emplace() keeps an existing entry, so at first the earliest definition of an id owns it.
        // The index moves further down if a later definition is the one that gets listed.
        const bool duplicate = !mParameterIndexMap.emplace(id, index).second;
        if (duplicate) {
            duplicates.push_back(id);
        }
        // Stored before the parameter is sorted, so that applyMirroredValue can also reach
        // parameters the host doesn't list, such as those driven by MIDI.
        mParameterIds[static_cast<std::size_t>(index)] = id;
        const bool program = mProgramListId != kNoProgramListId && info.unitId == kRootUnitId &&
                             (info.flags & ParameterInfo::kIsProgramChange) != 0;
        const int32 kinds = ParameterInfo::kCanAutomate | ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden;
        // All three flags are masked but only kCanAutomate may be set: a parameter that is
        // automatable and also hidden or read-only fails the test.
        const bool automatable = (info.flags & kinds) == ParameterInfo::kCanAutomate && !program;
        bool listed = automatable;
        // A MIDI target that isn't automatable is neither listed nor watched. An automatable one
        // is taken as wrongly mapped, unless pitch bend has an automatable target too: it is
        // reported, loses its mappings and goes on as an ordinary parameter.
        if (midiIds.count(id) != 0) {
            if (!automatable || automatablePitchBend) {
                continue;
            }
            reportMisbehaving(&mReportedMidiAutomatable,
                              "Listed an automatable parameter as a MIDI parameter: ParamID = " + decimal(id) +
                                  " index = " + decimal(index),
                              false);
            // Without this, a second definition of the same id would be taken for a MIDI parameter
            // again.
            midiIds.erase(id);
            removeMidiMappingsFor(id);
        }
        if ((info.flags & ParameterInfo::kIsBypass) == 0 && (listed || program)) {
            base::core::SmartPtr<PluginParameterInfo> parameter = new PluginParameterInfo(index, id);
            readParameterInfo(*parameter);
            if (program) {
                if (!mProgramParameter) {
                    // The first program-change parameter of the root unit is the one used to
                    // select programs. It isn't listed, but falls through to the watched
                    // parameters, as later ones do.
                    mProgramParameter = parameter;
                }
            } else {
                if (findParameterById(id) != nullptr) {
                    continue;
                }
                addParameterInfo(parameter);
                if (duplicate) {
                    // The later, listed definition is the one the plug-in's edits and the host's changes address.
                    mParameterIndexMap[id] = index;
                    removeMidiMappingsFor(id);
                    // The earlier definition may have been put among the watched parameters. It
                    // has to go, or changes of this id would be reported under the old index as
                    // well.
                    const auto watched = std::find_if(mNotAutomatableParameters.begin(),
                                                      mNotAutomatableParameters.end(),
                                                      [id](const auto& pair) { return pair.first == id; });
                    if (watched != mNotAutomatableParameters.end()) {
                        mNotAutomatableParameters.erase(watched);
                    }
                }
                continue;
            }
        }
        // Reached by bypass and program-change parameters and by those that are read-only, hidden
        // or not automatable, unless MIDI drives them. collectNotAutomatableParameterValues polls
        // them.
        mNotAutomatableParameters.emplace_back(id, index);
    }

    mEditorQueue = chooseProcessorToEditorParamUpdateQueue(std::move(mEditorQueue), count);
    readVolumeExpression();
    PluginHost* host = getHost();
    if (host != nullptr && host->isTracing()) {
        base::core::System::getOutputStream()->println(
            "Parameter count: " + decimal(static_cast<std::int64_t>(getParameterList().size())) +
            " Plugin parameter count: " + decimal(count));
    }
    // The flag is tested first so that the text isn't put together again once the duplicates have
    // been reported.
    if (!duplicates.empty() && !mReportedDuplicates.load()) {
        base::core::StringBuilder text;
        text.append("Multiple definitions of parameters with the same parameter id were found for the following "
                    "parameter ids: ");
        for (std::size_t position = 0; position < duplicates.size(); ++position) {
            text.append(position == 0 ? "" : ", ");
            text.append(decimal(duplicates[position]));
        }
        reportMisbehaving(&mReportedDuplicates, text.toString(), false);
    }
}

// Returns 0.0 without a controller and also for a value outside 0 to 1, which is reported instead
// of clamped: 1.2 gives 0.0, not 1.0.
double Vst3PluginInstance::getParameterNormalizedValue(ParamID id)
{
    if (!mController) {
        return 0.0;
    }
    const double value = mController->getParamNormalized(id);
    if (value < 0.0 || value > 1.0) {
        base::core::StringBuilder text;
        text.append("IEditController::getParamNormalized(");
        text.append(decimal(id));
        text.append(") returned ");
        appendDecimal(text, value);
        text.append(" which is not normalized (must be between 0 and 1)");
        reportMisbehaving(&mReportedValueRange, text.toString(), false);
        return 0.0;
    }
    return value;
}

double Vst3PluginInstance::getParameterNormalizedValue(PluginParameterInfo& parameter)
{
    return getParameterNormalizedValue(static_cast<ParamID>(parameter.getId()));
}

base::core::String Vst3PluginInstance::computeParameterTextFromNormalizedValue(PluginParameterInfo& parameter,
                                                                               double value)
{
    String128 text = {};
    if (!mController || mController->getParamStringByValue(parameter.getId(), value, text) != kResultOk) {
        return {};
    }
    return pluginText(text);
}

base::core::String Vst3PluginInstance::getParameterDisplay(PluginParameterInfo& parameter)
{
    if (!mController) {
        return {};
    }
    return computeParameterTextFromNormalizedValue(parameter, mController->getParamNormalized(parameter.getId()));
}

double Vst3PluginInstance::computeParameterNormalizedValueFromText(PluginParameterInfo& parameter,
                                                                   const base::core::String& text)
{
    if (!mController) {
        throw PluginException(
            "VST 3 plug-in does not have an edit controller so cannot determine parameter value from text");
    }
    // The VST 3 call takes a pointer to writable characters, so it gets a terminated copy and
    // can't change the caller's text.
    std::u16string units = text.toStdU16String();
    ParamValue value = 0.0;
    if (mController->getParamValueByString(parameter.getId(), units.data(), value) != kResultOk) {
        throw PluginException("Could not get parameter value from string");
    }
    if (value < 0.0 || value > 1.0) {
        throw PluginException("Plug-in normalized value from text is not in the range 0...1");
    }
    return value;
}

// The base class handles the change first. A parameter the host doesn't list is then announced by
// a notification of its own, keyed by plug-in index.
void Vst3PluginInstance::parameterValueChangedByPlugin(std::int32_t pluginIndex, std::uint32_t id, double value)
{
    PluginInstance::parameterValueChangedByPlugin(pluginIndex, id, value);
    if (findParameterByIndex(pluginIndex) == nullptr) {
        sendNotification(new UpdateNotAutomatableParameterValueNotification(pluginIndex, static_cast<float>(value)));
    }
}

// Polls the watched parameters and returns those that changed since the last call. The result
// stays null when nothing changed, so callers must test it.
base::core::SmartPtr<NotAutomatableParameterValues> Vst3PluginInstance::collectNotAutomatableParameterValues()
{
    base::core::SmartPtr<NotAutomatableParameterValues> changed;
    for (const auto& [id, index] : mNotAutomatableParameters) {
        const double value = getParameterNormalizedValue(id);
        double& last = mLastNotAutomatableValues[static_cast<std::size_t>(index)];
        // A NaN on either side differs.
        if (value == last) {
            continue;
        }
        if (!changed) {
            changed = new NotAutomatableParameterValues;
        }
        changed->getValues().push_back({index, static_cast<float>(value)});
        // Remembered in full double precision, though float is sent, so the next comparison is
        // with exactly what the controller returned.
        last = value;
    }
    return changed;
}

void Vst3PluginInstance::idle()
{
    mVst3Host->sendAudioCallReports();
    sendOutputReports();
    PluginInstance::idle();
    if (mEditorQueue && mEditorQueue->isPublished()) {
        // Second half of the path to the editor: the audio side sets values in the queue,
        // commitMirroredValues publishes them, and here each one reaches applyMirroredValue.
        mEditorQueue->consume(this, mirrorToController);
    }
}

// Passes a value from the audio side to the edit controller. Listed parameters that are read-only
// or being edited are left alone, so a mirrored value doesn't overwrite an edit in progress.
void Vst3PluginInstance::applyMirroredValue(std::int32_t index, double value)
{
    if (!mController) {
        return;
    }
    if (PluginParameterInfo* parameter = findParameterByIndex(index)) {
        if (parameter->isReadOnly() || parameter->isEditing()) {
            return;
        }
        const ParamID id = parameter->getId();
        if (mHostEditing && !parameter->isAutomatable()) {
            // The begin and end calls must stay paired around the set, so the plug-in sees it as
            // one edit made by the host.
            mHostEditing->beginEditFromHost(id);
            mController->setParamNormalized(id, value);
            mHostEditing->endEditFromHost(id);
        } else {
            mController->setParamNormalized(id, value);
        }
    } else if (index >= 0 && static_cast<std::size_t>(index) < mParameterIds.size()) {
        // The host has no entry for this parameter, so its id comes from the table filled by
        // readParameterList. The bounds test above turns away an index from outside the present
        // list.
        mController->setParamNormalized(mParameterIds[static_cast<std::size_t>(index)], value);
    }
}

void Vst3PluginInstance::commitMirroredValues() noexcept
{
    if (mEditorQueue) {
        mEditorQueue->publish();
    }
}

std::int32_t Vst3PluginInstance::getProgramCount()
{
    if (!mProgramParameter || mProgramListId == kNoProgramListId) {
        return 0;
    }
    // The count sizes the host's program lists.
    return std::max(mProgramParameter->getMaximumInteger(), 0);
}

base::core::String Vst3PluginInstance::getProgramName(std::int32_t program)
{
    if (mProgramListId == kNoProgramListId) {
        return {};
    }
    String128 name = {};
    base::core::String text;
    if (mUnitInfo && mUnitInfo->getProgramName(mProgramListId, program, name) == kResultOk) {
        text = pluginText(name);
    }
    // Programs count from 0 but their fallback names from 1: program 0 without a usable name
    // becomes "Program 1".
    return text.isEmpty() ? "Program " + decimal(static_cast<std::int64_t>(program) + 1) : text;
}

// Only leaves the request in an atomic and sends nothing to the plug-in itself. A program out of
// range is ignored, and a second request replaces one not yet picked up.
void Vst3PluginInstance::setCurrentProgram(std::int32_t program)
{
    if (program >= 0 && program < getProgramCount()) {
        mPendingProgram.store(program, std::memory_order_release);
    }
}

void Vst3PluginInstance::changeProgramFromAudioThread(std::int32_t program, std::int32_t sampleOffset)
{
    // The count is 0 when there is no program parameter, so passing the range test also means that
    // mProgramParameter is set and that the division below isn't by zero.
    const std::int32_t count = getProgramCount();
    if (program < 0 || program >= count) {
        return;
    }
    const double value = std::clamp(static_cast<double>(program) / count, 0.0, 1.0);
    int32 queueIndex = 0;
    if (IParamValueQueue* queue = mInputParameterChanges->addParameterData(mProgramParameter->getId(), queueIndex)) {
        int32 pointIndex = 0;
        queue->addPoint(sampleOffset, value, pointIndex);
    }
    if (mEditorQueue) {
        // The parameter change goes to the processor alone, so the editor learns of the new
        // program through the queue, as it does for controllers in addInputPoint.
        mEditorQueue->set(mProgramParameter->getPluginIndex(), value);
    }
    if (!isHostOperationInProgress()) {
        markParameterValuesChanged();
    }
}

// Handles two actions on the context menu of the first listed parameter and hands other names to
// the base class. With no parameter or no menu it does nothing.
void Vst3PluginInstance::invokeDebugAction(const base::core::String& name)
{
    const std::string action = name.toUtf8();
    const bool show = action == "show-first-param-context-menu";
    if (!show && action != "invoke-first-item-in-first-param-context-menu") {
        PluginInstance::invokeDebugAction(name);
        return;
    }
    if (getParameterList().empty()) {
        return;
    }
    IContextMenu* menu = createParameterContextMenu(getParameterList().front()->getId());
    if (!menu) {
        return;
    }
    if (show) {
        menu->popup(0, 0);
    } else if (menu->getItemCount() > 0) {
        IContextMenu::Item item{};
        IContextMenuTarget* target = nullptr;
        if (menu->getItem(0, item, &target) == kResultOk && target) {
            target->executeMenuItem(item.tag);
        }
    }
    // Gives back the reference from createParameterContextMenu, after the item's target has run.
    menu->release();
}

} // namespace pluginhost
