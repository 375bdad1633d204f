// What the engine configuration and its time-stretch tuning do with values from the front end and with the
// document they are read from: the settings they publish for engine code, the values they refuse, the ones they
// ignore, the texts of a failed read, and the simulated crash.
#include "engine/process/EngineConfiguration.h"

#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "engine/plugin/PluginManager.h"

#include "engine/graph/Engine.h"
#include "engine/node/ProcessSettings.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/ValueOutOfRangeException.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include "pluginhost/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using kst::core::ProcessSettings;
using kst::core::TimeStretchSettings;
using orrery::core::ModelObject;

/// Puts every process-wide value back as the process starts with it.
void resetPublishedValues()
{
    // These are statics shared by the whole process, so the fixture calls this both before and
    // after a test. The expected texts further down spell out the same defaults, so a default
    // changed here has to be changed there as well.
    ProcessSettings::recordingCorrectionOffset = 0;
    ProcessSettings::alwaysPlayMetronomeDuringPreRoll = false;
    ProcessSettings::shouldCheckDocumentInvariants = false;
    ProcessSettings::shouldTraceInPluginHost = false;
    // A host exists only when a test has made one. It keeps a tracing flag of its own beside
    // shouldTraceInPluginHost, so both have to be cleared.
    if (pluginhost::PluginHost* host = pluginhost::PluginHost::get()) {
        host->setTracing(false);
    }
    ProcessSettings::shouldDebugPluginHost = false;
    kst::core::PluginManager::getInstance().setIsComputerKeyboardNoteInputEnabled(false);
    ProcessSettings::playPartialNotes = false;
    ProcessSettings::audioDeviceNotRespondingTimeoutMs = 5000;
    // As publishedTuning writes them, the six tuning defaults read "30.000000 7.000000 -1 1.000000
    // 1 50".
    TimeStretchSettings::onsetExtension = 30.0;
    TimeStretchSettings::fadeLength = 7.0;
    TimeStretchSettings::soloSubband = -1;
    TimeStretchSettings::filterLengthFactor = 1.0;
    TimeStretchSettings::amplifierEnabled = true;
    TimeStretchSettings::minimumFadeTime = 50;
    base::core::assertionsEnabled = true;
    engine::Engine::setSimulatingUnderruns(false);
}

class ConfigurationSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Values left by a test outside this fixture would otherwise reach the first comparison.
        resetPublishedValues();
        mRoot->initializeProperties();
        mRoot->setObjectId(1);
        // The read tests lean on the initial values: the document has to say 7.0 for the fade and
        // 5000 for the timeout, because replaced searches for exactly those texts.
        mZelsola->initializeProperties();
        mZelsola->setObjectId(2);
        // The tuning is a required property of the root, so a document written without it could
        // not be read back.
        mRoot->setZelsolaSettings(mZelsola.get());
        holdPreferences(*mModel, *mRoot, 3);
    }
    void TearDown() override { resetPublishedValues(); }

    orrery::core::AttributeDefinition& attribute(ModelObject& object, const char* name) const
    {
        auto* found = dynamic_cast<orrery::core::AttributeDefinition*>(
            object.getClassDefinition()->getMember(base::core::String(name)));
        EXPECT_TRUE(found) << name;
        return *found;
    }
    /// A value from the front end, as the client applies it.
    template <typename Definition, typename Value>
    void fromFrontEnd(ModelObject& object, const char* name, Value value) const
    {
        // The cast is to a reference, so a Definition that does not fit the attribute throws
        // std::bad_cast instead of passing a null on. Value keeps the caller's type up to the
        // call, which lets a number too large for the field reach the range check whole.
        dynamic_cast<Definition&>(attribute(object, name)).setValueFromClient(object, value);
    }

    /// The document as the front end sends it, as one line of the JSON object format.
    std::string documentText() const { return frontend::toJSONLine(*mRoot); }
    /// The root read from text, as the configuration client reads the document.
    SmartPtr<ModelObject> read(const std::string& text) const
    {
        // The stream gets the address and size of text, which stays alive until readObject has
        // returned because both are used within this one call.
        const SmartPtr<orrery::io::ObjectInput> input =
            orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
                base::core::makeSmart<base::core::MemoryInputStream>(text.data(), text.size()));
        return mModel->getClass(415)->readObject(*input, *orrery::core::ReadOptions::DEFAULT);
    }
    /// The message of the exception that reading text throws; empty when the read succeeds.
    std::string readFailure(const std::string& text) const
    {
        // The object read is dropped, as just the message matters here. An exception of another
        // type is not caught and fails the test that called this.
        try {
            read(text);
        } catch (const base::core::Exception& exception) {
            return exception.getMessage().toUtf8();
        }
        return "";
    }

    // Members are initialised in the order of their declaration, so the model has to stay above
    // the two objects whose initialisers ask it for their classes.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const SmartPtr<EngineConfiguration> mRoot{
        dynamic_cast<EngineConfiguration*>(mModel->getClass(415)->newInstance())};
    const SmartPtr<ZelsolaSettings> mZelsola{dynamic_cast<ZelsolaSettings*>(mModel->getClass(622)->newInstance())};
};

/// text with the first from replaced by to; the test fails when text lacks from.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t found = text.find(from);
    // Should the writer's format change, the search would miss and the document would be read
    // unedited; this makes the cause visible.
    EXPECT_NE(found, std::string::npos) << from;
    // std::string::replace throws std::out_of_range for npos, hence the text comes back unchanged
    // in that case.
    return found == std::string::npos ? text : text.replace(found, from.size(), to);
}

// Pairs an attribute of the root with a way to read what it publishes. A function is needed
// because some values are atomics and others sit behind getters of the host, the engine or the
// plugin manager.
struct SwitchCase {
    const char* attribute;
    std::function<bool()> published;
};

TEST_F(ConfigurationSettingsTest, SwitchesAreStoredAndPublishedAgainWhenUnchanged)
{
    // The function made here loads the atomic at each call, not when the table is built. It holds
    // a reference, which stays valid because the atomics are statics.
    const auto relaxed = [](const std::atomic<bool>& value) { return [&value] { return value.load(); }; };
    const SmartPtr<pluginhost::PluginHost> host = new pluginhost::PluginHost(false);
    // The tracing attribute has two rows because it publishes in two places, the host's own flag
    // and the static.
    const SwitchCase cases[] = {
        {"should_trace_in_plugin_host", [&host] { return host->isTracing(); }},
        {"always_play_metronome_during_pre_roll", relaxed(ProcessSettings::alwaysPlayMetronomeDuringPreRoll)},
        {"should_check_document_invariants", relaxed(ProcessSettings::shouldCheckDocumentInvariants)},
        {"should_trace_in_plugin_host", relaxed(ProcessSettings::shouldTraceInPluginHost)},
        {"should_debug_plugin_host", relaxed(ProcessSettings::shouldDebugPluginHost)},
        {"play_partial_notes", relaxed(ProcessSettings::playPartialNotes)},
        {"should_simulate_underruns", [] { return engine::Engine::isSimulatingUnderruns(); }},
        {"are_engine_assertions_enabled", relaxed(base::core::assertionsEnabled)},
        {"is_computer_keyboard_note_input_enabled",
         [] { return kst::core::PluginManager::getInstance().isComputerKeyboardNoteInputEnabled(); }},
    };
    for (const SwitchCase& row : cases) {
        SCOPED_TRACE(row.attribute);
        auto& flag = dynamic_cast<orrery::core::BoolAttributeDefinition&>(attribute(*mRoot, row.attribute));
        // Sending the opposite of the stored value makes the first send a real change whatever the
        // default is. It is read afresh in each row, since the first tracing row leaves the
        // attribute toggled for the second.
        const bool other = !flag.getValue(*mRoot);
        fromFrontEnd<orrery::core::BoolAttributeDefinition>(*mRoot, row.attribute, other);
        EXPECT_EQ(flag.getValue(*mRoot), other);
        EXPECT_EQ(row.published(), other);
        // Whatever became of the published value since, the same value from the front end publishes it again.
        resetPublishedValues();
        fromFrontEnd<orrery::core::BoolAttributeDefinition>(*mRoot, row.attribute, other);
        EXPECT_EQ(row.published(), other);
    }
    // The test still holds its host here; by the time TearDown runs, that local reference is gone.
    resetPublishedValues();
}

TEST_F(ConfigurationSettingsTest, NumbersArePublishedAndAValueOutsideTheRangeIsRefusedUnpublished)
{
    fromFrontEnd<orrery::core::Int32AttributeDefinition>(*mRoot, "recording_correction_offset", -300);
    EXPECT_EQ(mRoot->getRecordingCorrectionOffset(), -300);
    EXPECT_EQ(ProcessSettings::recordingCorrectionOffset, -300);

    fromFrontEnd<orrery::core::Int32AttributeDefinition>(*mRoot, "audio_device_not_responding_timeout", 750);
    EXPECT_EQ(mRoot->getAudioDeviceNotRespondingTimeout(), 750);
    EXPECT_EQ(ProcessSettings::audioDeviceNotRespondingTimeoutMs, 750);
    // Overwrites the published value behind the object's back. The object still holds 750, so the
    // next send changes nothing in it, and yet 750 has to be published again.
    ProcessSettings::audioDeviceNotRespondingTimeoutMs = 1;
    fromFrontEnd<orrery::core::Int32AttributeDefinition>(*mRoot, "audio_device_not_responding_timeout", 750);
    EXPECT_EQ(ProcessSettings::audioDeviceNotRespondingTimeoutMs, 750);

    // 30000 fits the 16-bit field but not the range; 40000 would wrap in it.
    for (const std::int32_t refused : {30000, 40000, 499}) {
        // The range is 500 to 20000, so 499 lies just below it. In a signed 16-bit field 40000
        // would become 40000 - 65536 = -25536, so the check has to come before the value is
        // narrowed.
        EXPECT_THROW(fromFrontEnd<orrery::core::Int32AttributeDefinition>(*mRoot, "audio_device_not_responding_timeout",
                                                                          refused),
                     orrery::core::ValueOutOfRangeException)
            << refused;
        // 750 is the last accepted value; a refusal must leave both the object and the published
        // value at it.
        EXPECT_EQ(mRoot->getAudioDeviceNotRespondingTimeout(), 750);
        EXPECT_EQ(ProcessSettings::audioDeviceNotRespondingTimeoutMs, 750);
    }
}

/// A value from the front end for the attribute Member of the tuning.
template <typename Member, typename Value>
std::function<void(ZelsolaSettings&)> send(Value value)
{
    // The value is captured by copy, so the function can be kept in a table and called after send
    // has returned. Member fixes the attribute at compile time, with no lookup by name.
    return [value](ZelsolaSettings& settings) {
        Member::in(*settings.getClassDefinition()).setValueFromClient(settings, value);
    };
}

/// The six published values, as a text to compare whole.
std::string publishedTuning()
{
    // std::to_string writes a double with six decimals, so 45.5 becomes "45.500000", and the
    // amplifier switch as 1 or 0. Comparing all six at once also shows that sending one value left
    // the other five alone.
    return std::to_string(TimeStretchSettings::onsetExtension) + " " + std::to_string(TimeStretchSettings::fadeLength) +
           " " + std::to_string(TimeStretchSettings::soloSubband) + " " +
           std::to_string(TimeStretchSettings::filterLengthFactor) + " " +
           std::to_string(TimeStretchSettings::amplifierEnabled) + " " +
           std::to_string(TimeStretchSettings::minimumFadeTime);
}

// A row of either tuning table. The table of refused values leaves published empty, because its
// test compares with a text taken beforehand.
struct TuningCase {
    const char* name;
    std::function<void(ZelsolaSettings&)> send;
    /// The published values afterwards, as publishedTuning writes them.
    std::string published;
};

using Zelsola = ZelsolaSettingsClass;
// Comparisons such as less-than and greater-than are false for NaN, so a range check that looks
// for values below or above its limits would let it through. That is why it has rows of its own.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();

TEST_F(ConfigurationSettingsTest, SixTuningValuesArePublishedFiveIgnoredAndTheObjectKeepsWhatItWasReadWith)
{
    // The first six rows each change one field of the default text, as 45.5 does to the first. The
    // last five expect the defaults untouched, so a value such as the step's 99.0 must not show up
    // in any field.
    const TuningCase cases[] = {
        {"onset extension", send<Zelsola::OnsetExtendMsAttributeDefinition>(45.5),
         "45.500000 7.000000 -1 1.000000 1 50"},
        {"fade length", send<Zelsola::FadeMsAttributeDefinition>(12.0), "30.000000 12.000000 -1 1.000000 1 50"},
        {"solo sub-band", send<Zelsola::SoloSubbandAttributeDefinition>(0), "30.000000 7.000000 0 1.000000 1 50"},
        {"filter length", send<Zelsola::UhdFilterlenAttributeDefinition>(2.5), "30.000000 7.000000 -1 2.500000 1 50"},
        {"amplifier", send<Zelsola::UhdEnableAmplifierAttributeDefinition>(false),
         "30.000000 7.000000 -1 1.000000 0 50"},
        {"minimum fade time", send<Zelsola::UhdFadeTimeAttributeDefinition>(120),
         "30.000000 7.000000 -1 1.000000 1 120"},
        {"step", send<Zelsola::StepMsAttributeDefinition>(99.0), "30.000000 7.000000 -1 1.000000 1 50"},
        {"lookahead", send<Zelsola::OnsetLookaheadOffsetMsAttributeDefinition>(5.0),
         "30.000000 7.000000 -1 1.000000 1 50"},
        {"release", send<Zelsola::UhdReleaseAttributeDefinition>(2.0), "30.000000 7.000000 -1 1.000000 1 50"},
        {"transient boost", send<Zelsola::UhdTransientBoostAttributeDefinition>(3.0),
         "30.000000 7.000000 -1 1.000000 1 50"},
        {"weight", send<Zelsola::UhdWeightAttributeDefinition>(4.0), "30.000000 7.000000 -1 1.000000 1 50"},
    };
    const std::string stored = frontend::toJSONLine(*mZelsola);
    for (const TuningCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Without this the 45.5 of the first row would still stand in the text that the second row
        // compares.
        resetPublishedValues();
        row.send(*mZelsola);
        EXPECT_EQ(publishedTuning(), row.published);
        // Unlike the switches of the root, these values do not enter the object they are sent to;
        // its serialised text has to stay the same even for the six that are published.
        EXPECT_EQ(frontend::toJSONLine(*mZelsola), stored);
    }
    // This attribute is the exception that the object does store. It comes after the loop because
    // a stored change could alter the text compared there.
    send<Zelsola::UhdMegabandsAttributeDefinition>(true)(*mZelsola);
    EXPECT_TRUE(mZelsola->getUhdMegabands());
}

TEST_F(ConfigurationSettingsTest, TuningValuesOutsideTheirRangeOrNotFiniteAreRefusedUnpublished)
{
    const TuningCase cases[] = {
        {"negative fade time", send<Zelsola::UhdFadeTimeAttributeDefinition>(-1), ""},
        {"sub-band 100", send<Zelsola::SoloSubbandAttributeDefinition>(100), ""},
        {"filter length 0", send<Zelsola::UhdFilterlenAttributeDefinition>(0.0), ""},
        {"filter length NaN", send<Zelsola::UhdFilterlenAttributeDefinition>(NOT_A_NUMBER), ""},
        {"fade length NaN", send<Zelsola::FadeMsAttributeDefinition>(NOT_A_NUMBER), ""},
        {"onset extension infinite", send<Zelsola::OnsetExtendMsAttributeDefinition>(-INFINITE), ""},
    };
    // Taken once for all rows: a refused value must leave nothing behind, so there is no reset
    // between them.
    const std::string initial = publishedTuning();
    for (const TuningCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(row.send(*mZelsola), orrery::core::ValueOutOfRangeException);
        EXPECT_EQ(publishedTuning(), initial);
    }
}

TEST_F(ConfigurationSettingsTest, ReadingStoresTheTuningWithoutPublishingIt)
{
    const SmartPtr<ModelObject> document =
        read(replaced(documentText(), "\"fade_ms(2544)\" : 7.0", "\"fade_ms(2544)\" : 12.0"));
    auto& root = dynamic_cast<EngineConfiguration&>(*document);
    EXPECT_EQ(dynamic_cast<ZelsolaSettings&>(*root.getZelsolaSettings()).getFadeMs(), 12.0);
    // SetUp published 7.0; a read that published would have left the 12.0 of the edited document
    // here.
    EXPECT_EQ(TimeStretchSettings::fadeLength, 7.0);

    // The comma goes with the entry so that the rest remains valid JSON. A missing fade falls back
    // to its default of 7.0, whereas a missing tuning object makes the read fail.
    const SmartPtr<ModelObject> withoutFade = read(replaced(documentText(), "\"fade_ms(2544)\" : 7.0,", ""));
    EXPECT_EQ(dynamic_cast<ZelsolaSettings&>(
                  *dynamic_cast<EngineConfiguration&>(*withoutFade).getZelsolaSettings()).getFadeMs(),
              7.0);
}

TEST_F(ConfigurationSettingsTest, ReadingKeepsEveryPublishedTuningValueInTheObjectAlone)
{
    // The type of the value picks the definition: double, bool, or 32-bit integer for the rest.
    // The literal therefore matters: 12 instead of 12.0 for the fade would pick the integer
    // definition and the cast would throw.
    const auto store = [this](const char* name, auto value) {
        using Value = decltype(value);
        using Definition = std::conditional_t<
            std::is_same_v<Value, double>, orrery::core::DoubleAttributeDefinition,
            std::conditional_t<std::is_same_v<Value, bool>, orrery::core::BoolAttributeDefinition,
                               orrery::core::Int32AttributeDefinition>>;
        // A value sent as from the client would be published and not stored, and the document
        // written below would still hold the defaults.
        dynamic_cast<Definition&>(attribute(*mZelsola, name)).setValueSilently(*mZelsola, value);
    };
    store("onset_extend_ms", 45.5);
    store("fade_ms", 12.0);
    store("solo_subband", std::int32_t{0});
    store("uhd_filterlen", 2.5);
    store("uhd_enable_amplifier", false);
    store("uhd_fade_time", std::int32_t{120});
    // Taken after the stores, so that the comparison below covers the read alone.
    const std::string initial = publishedTuning();

    const SmartPtr<ModelObject> document = read(documentText());
    EXPECT_EQ(publishedTuning(), initial);
    const auto& tuning =
        dynamic_cast<ZelsolaSettings&>(*dynamic_cast<EngineConfiguration&>(*document).getZelsolaSettings());
    // 45.5, 12.0 and 2.5 have exact binary forms, so comparing them without a tolerance is sound.
    EXPECT_EQ(tuning.getOnsetExtendMs(), 45.5);
    EXPECT_EQ(tuning.getFadeMs(), 12.0);
    EXPECT_EQ(tuning.getSoloSubband(), 0);
    EXPECT_EQ(tuning.getUhdFilterlen(), 2.5);
    EXPECT_FALSE(tuning.getUhdEnableAmplifier());
    EXPECT_EQ(tuning.getUhdFadeTime(), 120);
}

TEST_F(ConfigurationSettingsTest, AReadFailsWithoutTheTuningOrWithATimeoutOutsideItsRange)
{
    std::string withoutTuning = documentText();
    const std::size_t begin = withoutTuning.find("\"zelsola_settings(2538)\"");
    // Takes the first such sequence after the name as the end of the nested object, which requires
    // that another property follows the tuning in the root.
    const std::size_t end = withoutTuning.find("}},", begin);
    // Covers both searches: if the name was not found, begin is npos and a search from there finds
    // nothing either.
    ASSERT_NE(end, std::string::npos);
    // The 3 is the length of the closing text, so the comma after the object is removed too.
    withoutTuning.erase(begin, end + 3 - begin);
    // The reader names the declaring class by its qualified name, as for every module.
    EXPECT_EQ(readFailure(withoutTuning), "Required property zelsola_settings in class "
                                          "kestrel_engine_configuration.engine_configuration not found.");

    // 20001 is the first value above the range, so the read applies the same limits as a value
    // from the front end.
    EXPECT_EQ(readFailure(replaced(documentText(), "\"audio_device_not_responding_timeout(11543)\" : 5000",
                                   "\"audio_device_not_responding_timeout(11543)\" : 20001")),
              "Invalid value 20001 for attribute audio_device_not_responding_timeout in class "
              "kestrel_engine_configuration.engine_configuration:\nExpected a value in the range 500...20000.");
    // The unedited document reads without an error, so the two failures above come from the edits.
    EXPECT_EQ(readFailure(documentText()), "");
}

TEST_F(ConfigurationSettingsTest, WithoutAnOpenDeviceEachSimulationWritesOneLineAndHardwareChangesDoNothing)
{
    const std::string before = documentText();
    ::testing::internal::CaptureStdout();
    mRoot->simulateAudioThreadDying();
    mRoot->simulateAudioThreadHang();
    mRoot->simulateAudioThreadHangWhileProcessingAudio();
    // The captured output is compared whole, so this call must not write anything.
    mRoot->connectedHardwareChanged();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "simulate_audio_thread_dying: no audio device is open, nothing to simulate\n"
              "simulate_audio_thread_hang: no audio device is open, nothing to simulate\n"
              "simulate_audio_thread_hang_while_processing_audio: no audio device is open, nothing to simulate\n");
    EXPECT_EQ(documentText(), before);
}

using ConfigurationSettingsDeathTest = ConfigurationSettingsTest;

// GoogleTest runs suites whose name ends in DeathTest ahead of the others, which is the reason for
// the alias of the fixture.
TEST_F(ConfigurationSettingsDeathTest, CrashEngineEndsTheProcessWithTheSimulatedCrashReport)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, so it does not depend on threads that a plain fork would leave behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The crash happens in the child, and its error output is matched against the text as a
    // regular expression.
    EXPECT_DEATH(mRoot->crashEngine(), "Illegal state: simulate crash");
}

} // namespace
} // namespace kst::engine_configuration::testing
