/*
 * Runs one VST 3 plug-in instance through its interfaces. createComponentAndController makes the
 * component, finds its edit controller and queries the optional interfaces; a null pointer to one
 * of these means the plug-in lacks it, and the methods using it test for that. open then sets up
 * processing and buses and activates the component, and close undoes this in reverse before
 * terminating it. mActive, mProcessing and mSeparateController record what close has to undo.
 * Creation failures are thrown as PluginException, while results passed to checkResult throw
 * IOException.
 */
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include "base/core/Exception.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginWindow.h"
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"
#include "pluginhost/vst3/MemoryStream.h"
#include "pluginhost/vst3/Vst3AttributeList.h"
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/Vst3RunLoop.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"
#include "pluginhost/vst3/Vst3Plugin.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

/// The path that checkResult's texts name, from the repository's root.
constexpr const char* SOURCE_PATH = "pluginhost/vst3/Vst3PluginInstance.cpp";

/// The names of the result codes that stop an operation; null for a value that is none of them.
const char* errorName(tresult result) noexcept
{
    switch (result) {
    case kResultFalse:
        return "kResultFalse";
    case kInvalidArgument:
        return "kInvalidArgument";
    case kNotImplemented:
        return "kNotImplemented";
    case kInternalError:
        return "kInternalError";
    case kNotInitialized:
        return "kNotInitialized";
    case kOutOfMemory:
        return "kOutOfMemory";
    case kNoInterface:
        return "kNoInterface";
    default:
        return nullptr;
    }
}

/// The arrangements kept as the plug-in reports them: none, mono and the two-speaker ones.
bool isKeptArrangement(SpeakerArrangement arrangement) noexcept
{
    switch (arrangement) {
    case SpeakerArr::kEmpty:
    case SpeakerArr::kMono:
    case SpeakerArr::kStereo:
    case SpeakerArr::kStereoSurround:
    case SpeakerArr::kStereoCenter:
    case SpeakerArr::kStereoSide:
    case SpeakerArr::kStereoCLfe:
    case SpeakerArr::kStereoTF:
    case SpeakerArr::kStereoTR:
    case 0x3000000:
    case 0x50000000:
        return true;
    default:
        return false;
    }
}

std::u16string utf16(const base::core::String& text)
{
    return text.toStdU16String();
}

} // namespace

// A class id that cannot be parsed becomes the default Fuid rather than an error, so a bad id does
// not stop construction; the component itself is made later, by createComponentAndController.
Vst3PluginInstance::Vst3PluginInstance(PluginHost* host, std::int32_t instanceId, Vst3Plugin* plugin,
                                       const base::core::String& classId)
    : PluginInstance(host, instanceId, plugin), mVst3Host(new Vst3Host(this)),
      mInputParameterChanges(new Vst3ParameterChanges), mOutputParameterChanges(new Vst3ParameterChanges),
      mClassId(Fuid::fromString(classId.toUtf8()).value_or(Fuid()))
{
    mControllerMap.max_load_factor(1.0f);
    mChannelPressureMap.max_load_factor(1.0f);
    mPitchBendMap.max_load_factor(1.0f);
    mParameterIndexMap.max_load_factor(1.0f);
}

Vst3PluginInstance::~Vst3PluginInstance()
{
    // The plug-in's main interfaces are released while the host object still exists, since a
    // plug-in may call its host during its own teardown. Each of these pointers holds its own
    // reference, so releasing one leaves the others valid.
    mComponentConnection.reset();
    mControllerConnection.reset();
    mController.reset();
    mController2.reset();
    mHostEditing.reset();
    mUnitInfo.reset();
    mUnitData.reset();
    mProgramListData.reset();
    mNoteExpressions.reset();
    mMidiMapping.reset();
    mChannelInfoListener.reset();
    mView.reset();
    mContentScale.reset();
    mPresentationLatency.reset();
    mProcessor.reset();
    mComponent.reset();
    // A plug-in that still holds the host object finds it detached.
    mVst3Host->detach();
    mVst3Host->release();
    // This pointer is only cleared, not released.
    mProgramParameter = nullptr;
    mOutputParameterChanges->release();
    mInputParameterChanges->release();
    mHardwareExtension.reset();
    mBlockStateExtension.reset();
    mPresetFileLoading.reset();
    mContainerFileLoading.reset();
}

// The cast relies on the constructor, which accepts nothing but a Vst3Plugin as the instance's
// plug-in.
Vst3Plugin* Vst3PluginInstance::getVst3Plugin() const noexcept
{
    return static_cast<Vst3Plugin*>(getPlugin());
}

// The order matters: the component must be initialised before it is queried, and the controller
// must exist before the interfaces that are queried from it. When a step throws, what was obtained
// so far stays in the members, and the destructor releases it.
void Vst3PluginInstance::createComponentAndController()
{
    Vst3Plugin& plugin = *getVst3Plugin();
    IPluginFactory* factory = plugin.getFactory();
    const std::string classText = mClassId.toString();
    mComponent.reset();
    if (!factory) {
        throw PluginException("Could not create VST3 instance for class id " + base::core::String(classText.c_str()) +
                              ": the plug-in is unloaded");
    }
    void* made = nullptr;
    const tresult created = factory->createInstance(mClassId.data(), IComponent::iid.data(), &made);
    // Tested before the result code, so a factory that reports success but gives no object is also
    // a failure.
    if (!made) {
        throw PluginException("Could not create VST3 instance for class id " + base::core::String(classText.c_str()) +
                              ": A null component was returned");
    }
    if (created != kResultOk) {
        // An object handed over along with an error still carries a reference, and nothing else
        // would release it.
        static_cast<IComponent*>(made)->release();
        base::core::String text = "Could not create VST3 instance for class id " +
                                  base::core::String(classText.c_str()) + ": ";
        appendResultName(created, text);
        throw PluginException(text);
    }
    mComponent.reset(static_cast<IComponent*>(made));
    // The host object is the plug-in's way back to this instance. It is cast to the exact
    // interface because it implements several of them.
    const tresult initialized = mComponent->initialize(static_cast<IHostApplication*>(mVst3Host));
    if (initialized != kResultOk) {
        mComponent.reset();
        base::core::String text = "Could not initialize component: ";
        appendResultName(initialized, text);
        throw PluginException(text);
    }
    mProcessor.reset(queryVst3Interface<IAudioProcessor>(mComponent.get()));
    if (!mProcessor) {
        throw PluginException("Could not query component for the  IAudioProcessor interface: kResultOk");
    }
    mPresentationLatency.reset(queryVst3Interface<IAudioPresentationLatency>(mProcessor.get()));
    mUnitData.reset(queryVst3Interface<IUnitData>(mComponent.get()));
    mProgramListData.reset(queryVst3Interface<IProgramListData>(mComponent.get()));
    mBlockStateExtension.reset(queryVst3Interface<Zelkova::Vst3::IBlockStateExtension>(mComponent.get()));

    TUID controllerClass = {};
    const tresult controllerClassResult = mComponent->getControllerClassId(controllerClass);

    // A plug-in may implement the controller in the same object as its processor or component. The
    // reference obtained is then another one to that object, and mSeparateController stays false
    // so that close does not terminate the object twice.
    IEditController* controller = queryVst3Interface<IEditController>(mProcessor.get());
    if (!controller) {
        controller = queryVst3Interface<IEditController>(mComponent.get());
    }
    if (controller) {
        mSeparateController = false;
        mController.reset(controller);
    } else {
        // The class listing is searched only when the component does not name its controller
        // class.
        const Fuid controllerId = controllerClassResult == kResultOk ? Fuid(controllerClass) : findControllerClassId();
        if (controllerId.isValid()) {
            void* object = nullptr;
            const tresult result = factory->createInstance(controllerId.data(), IEditController::iid.data(), &object);
            if (result == kResultOk && object) {
                mSeparateController = true;
                mController.reset(static_cast<IEditController*>(object));
                mController->initialize(static_cast<IHostApplication*>(mVst3Host));
            } else if (object) {
                static_cast<FUnknown*>(object)->release();
            }
        }
    }
    if (!mController) {
        throw PluginException("No EditController was found in the factory, the audio processor or the component");
    }
    // From here on the controller can report parameter edits and restart requests to the host
    // object.
    mController->setComponentHandler(static_cast<IComponentHandler*>(mVst3Host));
    mController2.reset(queryVst3Interface<IEditController2>(mController.get()));
    if (mController2) {
        mController2->setKnobMode(kLinearMode);
    }
    mHostEditing.reset(queryVst3Interface<IEditControllerHostEditing>(mController.get()));
    // For one vendor, matched in any letter case, the mapping interface is not even queried, so
    // mMidiMapping stays null as if the plug-in had none.
    if (plugin.getFactoryVendor().compareToIgnoreCase("acqua") != 0) {
        mMidiMapping.reset(queryVst3Interface<IMidiMapping>(mController.get()));
    }
    mPresetFileLoading.reset(queryVst3Interface<Zelkova::Vst3::IPresetFileLoading>(mComponent.get()));
    mContainerFileLoading.reset(queryVst3Interface<Zelkova::Vst3::IPresetContainerFileLoading>(mComponent.get()));
    mNoteExpressions.reset(queryVst3Interface<INoteExpressionController>(mController.get()));
    mUnitInfo.reset(queryVst3Interface<IUnitInfo>(mController.get()));
    mChannelInfoListener.reset(queryVst3Interface<ChannelContext::IInfoListener>(mController.get()));

    // Two separate objects know nothing of each other until the host joins them. A controller that
    // shares the component's object needs neither the connection nor the copy of the state.
    if (mSeparateController) {
        mComponentConnection.reset(queryVst3Interface<IConnectionPoint>(mComponent.get()));
        mControllerConnection.reset(queryVst3Interface<IConnectionPoint>(mController.get()));
        // Messages run both ways, so each side is given the other; with only one connection point
        // nothing is connected.
        if (mComponentConnection && mControllerConnection) {
            mComponentConnection->connect(mControllerConnection.get());
            mControllerConnection->connect(mComponentConnection.get());
        }
        // The component's state is copied to the controller so that its parameter values match the
        // processor's from the start.
        auto* stream = new MemoryStream;
        if (mComponent->getState(stream) == kResultOk) {
            // Writing leaves the position at the end of the data; without going back to the start
            // the controller would find nothing to read.
            stream->seek(0, kIBSeekSet, nullptr);
            mController->setComponentState(stream);
        }
        stream->release();
    }

    // -1 stands for no program list. Only the first unit, index 0, is asked, and the value remains
    // -1 when there are no units or the query fails.
    mProgramListId = -1;
    mProgramParameter = nullptr;
    if (mUnitInfo && mUnitInfo->getUnitCount() > 0) {
        UnitInfo unit{};
        if (mUnitInfo->getUnitInfo(0, unit) == kResultOk) {
            mProgramListId = unit.programListId;
        }
    }

    mHardwareExtension.reset(queryVst3Interface<Zelkova::Vst3::IHardwareIoExtension>(mComponent.get()));
    PluginHost* host = getHost();
    // Before the engine has named its device there is nothing true to tell the plug-in.
    const int32 audioSystem = host ? translateAudioSystem(host->getAudioDeviceKind()) : -1;
    // A null host gives -1 above, so this test also keeps the host from being used when there is
    // none.
    if (mHardwareExtension && audioSystem >= 0) {
        // The two texts are named locals because the pointers from c_str must stay valid during
        // the call.
        const std::string first = host->getAudioDeviceText(0).toUtf8();
        const std::string second = host->getAudioDeviceText(1).toUtf8();
        mHardwareExtension->setAudioDevice(audioSystem, first.c_str(), 0, second.c_str());
    }
    readProductAndVendorNames();
}

// Takes the first recorded class whose display category equals the controller category. If none
// matches, the default Fuid is returned, which the caller tests with isValid.
Fuid Vst3PluginInstance::findControllerClassId()
{
    Vst3Plugin& plugin = *getVst3Plugin();
    for (const std::string& id : plugin.getClassIds()) {
        const base::core::String category =
            Vst3Plugin::displayCategory(plugin.getClassSubCategories(base::core::String(id.c_str())));
        if (category.compareTo(kVstComponentControllerClass) == 0) {
            return Fuid::fromString(id).value_or(Fuid());
        }
    }
    return {};
}

Steinberg::int32 Vst3PluginInstance::translateAudioSystem(std::int32_t engineCode) noexcept
{
    // Indexed by the engine's code: 0 becomes 7, 4 becomes 0 and 8 becomes 3. Codes outside 0 to
    // 8, such as -1 or 9, give -1, and the caller then tells the plug-in nothing about the device.
    static constexpr int32 codes[] = {7, 8, 1, 2, 0, 4, 5, 6, 3};
    return engineCode >= 0 && engineCode < 9 ? codes[engineCode] : -1;
}

// Cuts the plug-in's way back to this instance ahead of the destructor, which detaches the host
// object again, so detaching has to remain repeatable.
bool Vst3PluginInstance::prepareForDeletion()
{
    mVst3Host->detach();
    return true;
}

void Vst3PluginInstance::open()
{
    if (mComponent && mProcessor) {
        PluginHost* host = getHost();
        // The sample rate and block size have to be given while the component is inactive, so this
        // comes before setActive. Without a host both are 0.
        ProcessSetup setup{};
        setup.processMode = mRealtime ? kRealtime : kOffline;
        setup.symbolicSampleSize = kSample32;
        setup.maxSamplesPerBlock = host ? host->getBlockSize() : 0;
        setup.sampleRate = host ? static_cast<double>(host->getSampleRate()) : 0.0;
        checkResult(mProcessor->setupProcessing(setup), "\"Vst3PluginInstance::open()#setupProcessing\"", __LINE__);
        // The arrangements are settled before the buses are switched on, and both before
        // activation, because a VST 3 component expects its bus layout to change only while it is
        // inactive.
        setupBusArrangements();
        activateBusses();
        checkResult(mComponent->setActive(true), "\"Vst3PluginInstance::open()\"", __LINE__);
        // Set only after setActive has succeeded. If an earlier step throws, mActive keeps its old
        // value and close does not deactivate a component that was never activated.
        mActive = true;
    }
    // Also reached without a component or processor, so the state is set in either case.
    setProcessingState(NOT_PROCESSING);
}

// The component is deactivated around the bus changes and then activated again. setupProcessing is
// not repeated, so the sample rate and block size given in open stay in force. If activateBusses
// throws, mActive is left false, which matches the inactive component.
void Vst3PluginInstance::restartProcessing()
{
    if (mComponent && mProcessor) {
        mComponent->setActive(false);
        mActive = false;
        setupBusArrangements();
        activateBusses();
        mComponent->setActive(true);
        mActive = true;
    }
}

void Vst3PluginInstance::startProcessing()
{
    if (mProcessor) {
        mProcessor->setProcessing(true);
        // close reads this flag to decide whether processing still has to be stopped.
        mProcessing = true;
    }
}

void Vst3PluginInstance::stopProcessing()
{
    if (mProcessor) {
        mProcessor->setProcessing(false);
        mProcessing = false;
    }
}

void Vst3PluginInstance::close()
{
    closeEditor();
    // Nothing the plug-in left on the main loop runs once it is closed.
    mVst3Host->getRunLoop().removeAll();
    // Plug-ins that check the sequence expect processing and activation undone before they are terminated.
    if (mProcessor && mProcessing.exchange(false)) {
        mProcessor->setProcessing(false);
    }
    if (mComponent && mActive) {
        mComponent->setActive(false);
        mActive = false;
    }
    // Only a separate controller is terminated here; one that shares the component's object is
    // terminated with the component below. The connection is undone first, so neither side sends
    // messages to a terminated partner.
    if (mController && mSeparateController) {
        if (mComponentConnection && mControllerConnection) {
            mComponentConnection->disconnect(mControllerConnection.get());
            mControllerConnection->disconnect(mComponentConnection.get());
        }
        mComponentConnection.reset();
        mControllerConnection.reset();
        mController->terminate();
    }
    // The component goes last, and its reference is kept: close terminates the objects, while the
    // destructor releases the component and controller.
    if (mComponent) {
        mComponent->terminate();
    }
}

namespace {

/// Buses of one kind and direction, and channels of one bus, that the host believes of a plug-in: the lists it
/// builds from them are sized by the plug-in's answers, and no plug-in has more.
constexpr int32 MOST_BUSES = 1024;
// Unlike the bus count, which is clamped, a channel count outside 0 to this limit makes getBus
// treat the bus as having no channels.
constexpr std::int32_t MOST_BUS_CHANNELS = 1024;

} // namespace

// A reported -3 becomes 0 and 5000 becomes 1024. The answer is also 0 without a component, so
// loops over this count never reach a null mComponent.
std::int32_t Vst3PluginInstance::busCount(MediaType type, BusDirection direction)
{
    // A negative count from the plug-in means it has none.
    return mComponent ? std::clamp<int32>(mComponent->getBusCount(type, direction), 0, MOST_BUSES) : 0;
}

void Vst3PluginInstance::setupBusArrangements()
{
    if (!mProcessor) {
        return;
    }
    // Indexed by bus direction, which works because kInput is 0 and kOutput is 1.
    std::vector<SpeakerArrangement> arrangements[2];
    for (BusDirection direction : {kInput, kOutput}) {
        const int32 count = busCount(kAudio, direction);
        for (int32 index = 0; index < count; ++index) {
            // The starting value counts if the plug-in refuses to answer and writes nothing: the
            // bus is then passed back as empty.
            SpeakerArrangement arrangement = SpeakerArr::kEmpty;
            mProcessor->getBusArrangement(direction, index, arrangement);
            // Arrangements outside the kept set, such as 5.1, are requested as stereo instead.
            arrangements[direction].push_back(isKeptArrangement(arrangement) ? arrangement : SpeakerArr::kStereo);
        }
    }
    // The counts are taken before the padding below. A direction without buses is therefore passed
    // as a count of 0, yet with a pointer to a real element rather than possibly null.
    const auto inputCount = static_cast<int32>(arrangements[kInput].size());
    const auto outputCount = static_cast<int32>(arrangements[kOutput].size());
    for (auto& list : arrangements) {
        if (list.empty()) {
            list.push_back(SpeakerArr::kEmpty);
        }
    }
    // The result is not examined, since a plug-in may decline the proposal and keep its own
    // layout. getBus asks for the channel counts anew instead of relying on what was proposed
    // here.
    mProcessor->setBusArrangements(arrangements[kInput].data(), inputCount, arrangements[kOutput].data(),
                                   outputCount);
}

// Of the audio inputs only the first is switched on; the others are switched off explicitly, so
// with three inputs, 2 and then 1 are turned off. setAudioInputBusActiveState can turn them on
// later. All event buses and audio outputs are activated.
void Vst3PluginInstance::activateBusses()
{
    const int32 inputs = busCount(kAudio, kInput);
    if (inputs > 0) {
        checkResult(mComponent->activateBus(kAudio, kInput, 0, true), "\"Could not activate first audio input\"",
                    __LINE__);
    }
    for (int32 index = inputs - 1; index >= 1; --index) {
        mComponent->activateBus(kAudio, kInput, index, false);
    }
    activateBussesOfType(kEvent, kInput);
    activateBussesOfType(kAudio, kOutput);
    activateBussesOfType(kEvent, kOutput);
    // open and restartProcessing both pass through here, so both entries return to -1 whenever the
    // buses are set up again.
    mLastPresentationLatencies[0] = -1;
    mLastPresentationLatencies[1] = -1;
}

void Vst3PluginInstance::activateBussesOfType(MediaType type, BusDirection direction)
{
    // Runs from the last bus to the first. The first refusal throws, leaving the buses with lower
    // indexes untouched.
    for (int32 index = busCount(type, direction) - 1; index >= 0; --index) {
        checkResult(mComponent->activateBus(type, direction, index, true),
                    "\"Vst3PluginInstance::activateBussesOfType(...)\"", __LINE__);
    }
}

void Vst3PluginInstance::setAudioInputBusActiveState(std::int32_t busIndex, bool active)
{
    if (!mComponent) {
        return;
    }
    // A refusal is only logged here, whereas activateBusses throws when the first input cannot be
    // activated.
    if (mComponent->activateBus(kAudio, kInput, busIndex, active) != kResultOk) {
        std::cerr << "Error set activate state of plugin audio input bus " << busIndex << " to "
                  << (active ? "active" : "not-active") << std::endl;
    }
}

// Appends to the list without clearing it. Channels are numbered on from bus to bus: a stereo bus
// followed by a mono one gives {0, 1} and {2}.
void Vst3PluginInstance::getBus(BusDirection direction, std::vector<base::core::SmartPtr<PluginAudioBus>>& buses)
{
    if (!mComponent) {
        return;
    }
    const int32 count = busCount(kAudio, direction);
    std::int32_t firstChannel = 0;
    for (int32 index = 0; index < count; ++index) {
        BusInfo info{};
        checkResult(mComponent->getBusInfo(kAudio, direction, index, info), "\"Vst3PluginInstance::getBus(...)\"",
                    __LINE__);
        // The name has room for 128 characters, so this forces a terminator into the last place
        // before the text is read as a string.
        info.name[127] = 0;
        const base::core::String name(info.name);
        std::int32_t channels = info.channelCount;
        // The bus stays in the list without channels, so bus indexes still match the plug-in's and
        // the next bus continues from the same channel number.
        if (channels < 0 || channels > MOST_BUS_CHANNELS) {
            reportMisbehaving(direction == kInput ? &mReportedInputBus : &mReportedOutputBus,
                              base::core::String(direction == kInput ? "Invalid audio input bus ["
                                                                     : "Invalid audio output bus [") +
                                  name + "] with channel count: " + base::core::String::valueOf(channels),
                              false);
            channels = 0;
        }
        std::vector<std::int32_t> list;
        for (std::int32_t channel = 0; channel < channels; ++channel) {
            list.push_back(firstChannel + channel);
        }
        buses.push_back(new PluginAudioBus(name, std::move(list)));
        firstChannel += channels;
    }
}

void Vst3PluginInstance::getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses)
{
    getBus(kInput, buses);
}

void Vst3PluginInstance::getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses)
{
    getBus(kOutput, buses);
}

// The declared sub-category decides when it is "instrument" or "fx" in any letter case. Otherwise
// the type is derived from the main buses that the component reports.
std::vector<std::int32_t> Vst3PluginInstance::getDeviceTypes()
{
    const base::core::String first =
        Vst3Plugin::firstSubCategory(getVst3Plugin()->getClassSubCategories(getUniqueIdString()));
    if (!first.isEmpty()) {
        std::cout << first.toUtf8();
        if (first.compareToIgnoreCase("instrument") == 0) {
            return {1};
        }
        if (first.compareToIgnoreCase("fx") == 0) {
            return {0};
        }
    }
    if (!mComponent) {
        return {0};
    }
    // Only main buses count, so an auxiliary input such as a side chain does not turn an
    // instrument into an effect.
    auto mainBuses = [this](MediaType type, BusDirection direction) {
        std::int32_t count = 0;
        for (int32 index = 0; index < busCount(type, direction); ++index) {
            BusInfo info{};
            if (mComponent->getBusInfo(type, direction, index, info) == kResultOk && info.busType == kMain) {
                ++count;
            }
        }
        return count;
    };
    const bool eventIn = mainBuses(kEvent, kInput) > 0;
    const bool eventOut = mainBuses(kEvent, kOutput) > 0;
    const bool audioIn = mainBuses(kAudio, kInput) > 0;
    const bool audioOut = mainBuses(kAudio, kOutput) > 0;
    // The order of the tests decides for plug-ins that fit several: one with event input, audio
    // input and audio output is 1, not 0. Events in and out give 2, audio in with events out gives
    // 3, and anything else falls back to 0.
    if (eventIn && audioOut) {
        return {1};
    }
    if (audioIn && audioOut) {
        return {0};
    }
    if (eventIn && eventOut) {
        return {2};
    }
    if (audioIn && eventOut) {
        return {3};
    }
    return {0};
}

bool Vst3PluginInstance::hasNoteInput()
{
    return busCount(kEvent, kInput) > 0;
}

bool Vst3PluginInstance::hasNoteOutput()
{
    return busCount(kEvent, kOutput) > 0;
}

bool Vst3PluginInstance::supportsNoteExpressionType(std::int32_t busIndex, std::int32_t channel,
                                                    NoteExpressionTypeID type)
{
    if (!mNoteExpressions) {
        return false;
    }
    // The interface takes the channel as a 16-bit number.
    const auto channel16 = static_cast<int16>(channel);
    const int32 count = mNoteExpressions->getNoteExpressionCount(busIndex, channel16);
    for (int32 index = 0; index < count; ++index) {
        NoteExpressionTypeInfo info{};
        // An entry that cannot be read is passed over rather than ending the search.
        if (mNoteExpressions->getNoteExpressionInfo(busIndex, channel16, index, info) == kResultOk &&
            info.typeId == type) {
            return true;
        }
    }
    return false;
}

bool Vst3PluginInstance::supportsNoteExpressions()
{
    // Only bus 0 and channel 0 are asked, and one of the four types is enough.
    for (NoteExpressionTypeID type : {kVolumeTypeID, kPanTypeID, kTuningTypeID, kBrightnessTypeID}) {
        if (supportsNoteExpressionType(0, 0, type)) {
            return true;
        }
    }
    return false;
}

base::core::String Vst3PluginInstance::getProductName()
{
    return getVst3Plugin()->getClassName(getUniqueIdString());
}

base::core::String Vst3PluginInstance::getVendorName()
{
    return getVst3Plugin()->getFactoryVendor();
}

// Written by the same Fuid::toString that made the keys of the plug-in's class records, which is
// why the name, version and category lookups can match it.
base::core::String Vst3PluginInstance::getUniqueIdString()
{
    return mClassId.toString().c_str();
}

base::core::String Vst3PluginInstance::getCategory()
{
    return Vst3Plugin::displayCategory(getVst3Plugin()->getClassSubCategories(getUniqueIdString()));
}

base::core::String Vst3PluginInstance::getVersionString()
{
    return getVst3Plugin()->getClassVersion(getUniqueIdString());
}

std::int32_t Vst3PluginInstance::getLatency()
{
    return mProcessor ? static_cast<std::int32_t>(mProcessor->getLatencySamples()) : 0;
}

void Vst3PluginInstance::setChannelContextInfo(const base::core::String& title, std::int32_t colour,
                                               std::int32_t trackIndex, const base::core::String& trackUuid)
{
    if (!mChannelInfoListener) {
        return;
    }
    // The list starts with a reference held here, given up after the call; a plug-in that wants to
    // keep the list has to add its own.
    auto* list = new Vst3AttributeList;
    const std::u16string name = utf16(title);
    const std::u16string uid = utf16(trackUuid);
    list->setString(ChannelContext::kChannelNameKey, name.c_str());
    // The length is in UTF-16 units without the terminator, so a character outside the basic plane
    // counts as two.
    list->setInt(ChannelContext::kChannelNameLengthKey, static_cast<int64>(name.size()));
    list->setString(ChannelContext::kChannelUIDKey, uid.c_str());
    list->setInt(ChannelContext::kChannelUIDLengthKey, static_cast<int64>(uid.size()));
    list->setInt(ChannelContext::kChannelColorKey, colour);
    list->setInt(ChannelContext::kChannelPluginLocationKey, ChannelContext::kPreVolumeFader);
    // The interface counts channels from 1, so track 0 is sent as 1. Widening before the addition
    // keeps the largest 32-bit index from overflowing.
    list->setInt(ChannelContext::kChannelIndexKey, static_cast<int64>(trackIndex) + 1);
    mChannelInfoListener->setChannelContextInfos(list);
    list->release();
}

void Vst3PluginInstance::updateHardwareChannelMapping(std::int32_t inputLeft, std::int32_t inputRight)
{
    if (mHardwareExtension) {
        const int32 inputs[2] = {inputLeft, inputRight};
        // Only the input channels are passed on; both outputs are always sent as -1.
        const int32 outputs[2] = {-1, -1};
        mHardwareExtension->setHardwareChannelMapping(inputs, 2, outputs, 2);
    }
}

// Returns -1 for a parameter id that is not in the map, so callers must test the answer before
// using it as an index.
std::int32_t Vst3PluginInstance::findParameterIndex(ParamID id) const
{
    const auto entry = mParameterIndexMap.find(id);
    return entry == mParameterIndexMap.end() ? -1 : entry->second;
}

// Gives a known code its name and any other its number, for example "Error code 1234". Unlike
// errorName it also names kResultOk.
void Vst3PluginInstance::appendResultName(tresult result, base::core::String& text)
{
    if (result == kResultOk) {
        text = text + "kResultOk";
    } else if (const char* name = errorName(result)) {
        text = text + name;
    } else {
        text = text + "Error code " + base::core::String::valueOf(result);
    }
}

// Every code but kResultOk throws, so a plug-in that answers kResultFalse or kNotImplemented to a
// checked call stops the operation. For kResultFalse the text reads: location, "returned error
// code: 1 (kResultFalse)", then the source path and line on a second line. The line is the
// caller's, so the text changes when code above that call moves.
void Vst3PluginInstance::checkResult(tresult result, const char* location, int line)
{
    if (result == kResultOk) {
        return;
    }
    const char* name = errorName(result);
    throw base::core::IOException(base::core::String(location) + " returned error code: " +
                                  base::core::String::valueOf(result) + " (" + (name ? name : "Unknown result!") +
                                  ")\n in " + SOURCE_PATH + " : " + base::core::String::valueOf(line));
}

// The result is handed back unchanged, so a call can be wrapped in this one and its result still
// be tested.
tresult Vst3PluginInstance::logUnexpectedResult(tresult result, const char* location)
{
    if (result != kResultOk) {
        const char* name = errorName(result);
        std::cerr << "Unexpected result in location " << location << (name ? name : "unknown result") << std::endl;
    }
    return result;
}

} // namespace pluginhost
