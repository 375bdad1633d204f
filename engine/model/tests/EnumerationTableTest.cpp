// The registered enumerations against the tables they were transcribed from (enumerations.txt, kept apart from
// the schema files): every type's qualified name, id and value class, every value's name, ordinal and place in
// the adding order, and each module's order of registration.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/quench_cache/QuenchCacheModule.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/Model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using base::core::tests::besideTestProgram;

namespace {

using base::core::String;

// Ties the spelling of a value class in the table to two things the compiler knows about it: the
// identity constant of its definition class and its run-time type. Both are held by reference, so
// an entry must name objects that live as long as the array does; a type_info cannot be copied in
// any case.
struct ValueClass {
    const char* name;
    const orrery::core::EnumIdentity& identity;
    const std::type_info& type;
};

// One argument pair yields all three fields, so the text cannot drift from the class it stands
// for. VALUE_CLASS(kst::core, LoopMode) gives "kst::core::LoopMode",
// kst::core::LoopModeDefinition::IDENTITY and typeid(kst::core::LoopMode). The namespace is
// stringized as typed, so it must be written in full, just as the table writes it.
#define VALUE_CLASS(ns, name) ValueClass{#ns "::" #name, ns::name##Definition::IDENTITY, typeid(ns::name)}

// Naming every value class here is what checks its C++ name: a misnamed one does not compile.
const ValueClass VALUE_CLASSES[] = {
    VALUE_CLASS(kst::core_enums, DeviceType),
    VALUE_CLASS(kst::preferences, AudioIoDeviceConnectionState),
    VALUE_CLASS(kst::preferences, BarRollCount),
    VALUE_CLASS(kst::preferences, ControllerTakeOverMode),
    VALUE_CLASS(kst::preferences, MidiPreferencesTimecodeRate),
    VALUE_CLASS(kst::preferences, PreferencesAudioBusType),
    VALUE_CLASS(kst::preferences, RecordingQuantizationGrid),
    VALUE_CLASS(kst::preferences, SelectableAudioDeviceState),
    VALUE_CLASS(kst::common_atoms, BiquadFilterType),
    VALUE_CLASS(kst::common_atoms, BufferReaderMode),
    VALUE_CLASS(kst::common_atoms, BufferWriterMode),
    VALUE_CLASS(kst::common_atoms, Comparison),
    VALUE_CLASS(kst::common_atoms, DynamicsDomain),
    VALUE_CLASS(kst::common_atoms, InterpolationMode),
    VALUE_CLASS(kst::common_atoms, LfoShape),
    VALUE_CLASS(kst::common_atoms, MixMode),
    VALUE_CLASS(kst::common_atoms, MonoMode),
    VALUE_CLASS(kst::common_atoms, NoiseColor),
    VALUE_CLASS(kst::common_atoms, OutOfBoundsMode),
    VALUE_CLASS(kst::common_atoms, PlaceholderDelayUnit),
    VALUE_CLASS(kst::common_atoms, PolyphonyMode),
    VALUE_CLASS(kst::common_atoms, SpectralWavetableBankMode),
    VALUE_CLASS(kst::common_atoms, SpectralWavetableNumOscillators),
    VALUE_CLASS(kst::common_atoms, SpectralWavetablePmIndexMode),
    VALUE_CLASS(kst::common_atoms, SpectralWavetableQualityMode),
    VALUE_CLASS(kst::common_atoms, SvfFilterNonlinearity),
    VALUE_CLASS(kst::common_atoms, SvfFilterResonanceMode),
    VALUE_CLASS(kst::common_atoms, WavetablePhaseMode),
    VALUE_CLASS(kst::common_atoms, WavetableUnisonModel),
    VALUE_CLASS(quench_cache, PortKind),
    VALUE_CLASS(kst::core, AccentRate),
    VALUE_CLASS(kst::core, AnalysisFftFallSpeed),
    VALUE_CLASS(kst::core, AnalysisFftOrder),
    VALUE_CLASS(kst::core, ArpeggiatorMode),
    VALUE_CLASS(kst::core, ArrangerAutomationLaneEditMode),
    VALUE_CLASS(kst::core, AudioBusType),
    VALUE_CLASS(kst::core, AutoSuspendMode),
    VALUE_CLASS(kst::core, AutomationInterpolationMode),
    VALUE_CLASS(kst::core, AutomationMode),
    VALUE_CLASS(kst::core, AutomationWriteMode),
    VALUE_CLASS(kst::core, BouncePoint),
    VALUE_CLASS(kst::core, ChainSelectorMode),
    VALUE_CLASS(kst::core, ChannelCount),
    VALUE_CLASS(kst::core, ClipAutomationSelector),
    VALUE_CLASS(kst::core, ClipLauncherPostRecordingAction),
    VALUE_CLASS(kst::core, ControlChangeMappingMode),
    VALUE_CLASS(kst::core, ControlSurfaceDeviceCursorFollowMode),
    VALUE_CLASS(kst::core, CrossfadeMode),
    VALUE_CLASS(kst::core, CurveType),
    VALUE_CLASS(kst::core, CyclicBufferType),
    VALUE_CLASS(kst::core, DeviceColorTint),
    VALUE_CLASS(kst::core, DeviceModulationTransferFunctionType),
    VALUE_CLASS(kst::core, FadeShape),
    VALUE_CLASS(kst::core, FftOrder),
    VALUE_CLASS(kst::core, FileReferenceState),
    VALUE_CLASS(kst::core, FollowAction),
    VALUE_CLASS(kst::core, HardwareControlMappingMode),
    VALUE_CLASS(kst::core, LaunchMode),
    VALUE_CLASS(kst::core, LaunchQuantization),
    VALUE_CLASS(kst::core, LoopMode),
    VALUE_CLASS(kst::core, MidiParameterType),
    VALUE_CLASS(kst::core, MidiTimecodeRate),
    VALUE_CLASS(kst::core, MonitoringMode),
    VALUE_CLASS(kst::core, MultiValueDisplayMode),
    VALUE_CLASS(kst::core, MultisampleZoneLogic),
    VALUE_CLASS(kst::core, NoteColorMode),
    VALUE_CLASS(kst::core, NoteLatchMode),
    VALUE_CLASS(kst::core, NoteMappingMode),
    VALUE_CLASS(kst::core, NumericDomain),
    VALUE_CLASS(kst::core, NumericUnit),
    VALUE_CLASS(kst::core, Oversampling),
    VALUE_CLASS(kst::core, PitchGridSnapMode),
    VALUE_CLASS(kst::core, PitchGridViewMode),
    VALUE_CLASS(kst::core, PluginDeviceState),
    VALUE_CLASS(kst::core, PreserveTransientsMode),
    VALUE_CLASS(kst::core, QuantizeGrid),
    VALUE_CLASS(kst::core, QuantizeGridSubdivision),
    VALUE_CLASS(kst::core, RecordingMode),
    VALUE_CLASS(kst::core, RelativePos),
    VALUE_CLASS(kst::core, RootGenericModuleProcessingStrategy),
    VALUE_CLASS(kst::core, SampleBitDepth),
    VALUE_CLASS(kst::core, SendMode),
    VALUE_CLASS(kst::core, ShuffleRate),
    VALUE_CLASS(kst::core, SliceInPlaceMode),
    VALUE_CLASS(kst::core, SliceSourceMode),
    VALUE_CLASS(kst::core, SliceToDeviceMode),
    VALUE_CLASS(kst::core, StretchAnchorMode),
    VALUE_CLASS(kst::core, SvfFilterType),
    VALUE_CLASS(kst::core, TimeFormat),
    VALUE_CLASS(kst::core, TimelineGrid),
    VALUE_CLASS(kst::core, TrackType),
    VALUE_CLASS(kst::core, TransientRate),
    VALUE_CLASS(kst::core, ValueOriginMode),
    VALUE_CLASS(kst::core, VoicePriority),
    VALUE_CLASS(kst::core, VoiceRetriggerMode),
    VALUE_CLASS(kst::core, WarpGrainSize),
    VALUE_CLASS(kst::core, WarpMode),
    VALUE_CLASS(kst::core, WarpTailMode),
    VALUE_CLASS(kst::core, WindowFunction),
};

#undef VALUE_CLASS

// One "name=ordinal" word of a row. The ordinal is kept apart from the position in the row because
// the two are checked separately.
struct TableValue {
    std::string name;
    std::int32_t ordinal;
};

// One row of the table. The order of values matters: index n here is compared with value n of the
// registered definition.
struct TableType {
    std::string qualifiedName;
    std::int32_t id;
    std::string valueClass;
    std::vector<TableValue> values;
};

struct Table {
    std::vector<TableType> types;
    /// Module name -> its enumerations' wire names in registration order.
    std::map<std::string, std::vector<std::string>> orders;
};

// Reads the table line by line, splitting at whitespace. A line "order m A B" appends A and B to
// the order of module m; a line "p.T 12 ns::T x=0 y=1" becomes type p.T with id 12, value class
// ns::T and two values. Names therefore cannot contain spaces, and "order" cannot be the name of a
// type.
Table readTable()
{
    Table table;
    std::ifstream file(besideTestProgram(ENGINE_MODEL_ENUM_TABLE));
    // An ASSERT cannot be used in a function that returns a value, so a file that does not open is
    // recorded as a failure and an empty table is returned.
    EXPECT_TRUE(file) << "cannot open " << besideTestProgram(ENGINE_MODEL_ENUM_TABLE);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string first;
        // The extraction fails on a blank line, and the short circuit then keeps first[0] from
        // being examined.
        if (!(words >> first) || first[0] == '#') {
            continue;
        }
        if (first == "order") {
            std::string module;
            words >> module;
            for (std::string name; words >> name;) {
                // The module's entry is created by its first name, so an order line without names
                // leaves no entry, and a second line for the same module continues the first.
                table.orders[module].push_back(name);
            }
            continue;
        }
        TableType type{first, 0, "", {}};
        // If the id is not a number the stream stays failed, the loop below reads nothing, and the
        // row is kept without values for the tests to reject.
        words >> type.id >> type.valueClass;
        for (std::string value; words >> value;) {
            // The split is at the last '=', so a name may contain one itself: "a=b=3" is the name
            // "a=b" with ordinal 3. Text after it that does not start with a number makes stoi
            // throw.
            const std::size_t equals = value.rfind('=');
            type.values.push_back({value.substr(0, equals), std::stoi(value.substr(equals + 1))});
        }
        table.types.push_back(type);
    }
    return table;
}

// GoogleTest builds a new fixture for each test, so the table is read again each time and a
// reading failure counts against the test that is running.
class EnumerationTableTest : public ::testing::Test {
protected:

    // Finds the entry by exact text, or returns null when the array has none. The pointer refers
    // into the static array and stays valid.
    static const ValueClass* valueClassNamed(const std::string& name)
    {
        for (const ValueClass& valueClass : VALUE_CLASSES) {
            if (name == valueClass.name) {
                return &valueClass;
            }
        }
        return nullptr;
    }

    orrery::core::Model* const mModel = &kst::model_test::schemaModel();
    const Table mTable = readTable();
};

// Fixed totals keep the other tests from passing on a short or empty table, where their loops
// would have little or nothing to check. Adding an enumeration or a value means changing these
// numbers too.
TEST_F(EnumerationTableTest, TheTableHasEveryTypeAndValue)
{
    std::size_t values = 0;
    for (const TableType& type : mTable.types) {
        values += type.values.size();
    }
    EXPECT_EQ(mTable.types.size(), 99u);
    EXPECT_EQ(values, 526u);
    EXPECT_EQ(std::size(VALUE_CLASSES), 99u);
}

TEST_F(EnumerationTableTest, EachRegisteredTypeMatchesItsRow)
{
    for (const TableType& row : mTable.types) {
        SCOPED_TRACE(row.qualifiedName);
        orrery::core::EnumDefinition* definition = mModel->getEnum(String(row.qualifiedName.c_str()));
        // A fatal check, since the pointer is used next; it ends the test, so the rows after a
        // missing type go unchecked.
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(definition->getQualifiedName().toUtf8(), row.qualifiedName);
        EXPECT_EQ(definition->getId(), row.id);
        // Lookup by id must reach the very same object as lookup by name, hence the comparison of
        // pointers.
        EXPECT_EQ(mModel->getEnum(row.id), definition);
        const ValueClass* valueClass = valueClassNamed(row.valueClass);
        ASSERT_NE(valueClass, nullptr) << row.valueClass;
        // The compiled-in identity is compared with the row separately from the registered
        // definition, so a disagreement shows which of the two differs.
        EXPECT_EQ(valueClass->identity.qualifiedName, row.qualifiedName);
        EXPECT_EQ(valueClass->identity.id, row.id);
        // Must be fatal: the loop below indexes the definition by the row's length.
        ASSERT_EQ(definition->getValueCount(), row.values.size());
        for (std::size_t index = 0; index < row.values.size(); ++index) {
            const orrery::core::EnumValue& value = *definition->getValue(index)->getEnumValue();
            EXPECT_EQ(value.getName().toUtf8(), row.values[index].name) << "at " << index;
            EXPECT_EQ(value.getValue(), row.values[index].ordinal) << row.values[index].name;
            EXPECT_EQ(value.getEnumName().toUtf8(), row.qualifiedName);
            EXPECT_EQ(value.getEnumId(), row.id);
            // Compares the exact class of the object behind the reference; a value of a base or
            // derived class does not match.
            EXPECT_EQ(typeid(value), valueClass->type) << row.values[index].name;
            EXPECT_GE(value.getRefCount(), 1);
        }
    }
}

// Compares names position by position, so a swapped, missing or extra registration fails. The
// first test's totals do not cover the order lines, which is why their sum is checked here as
// well.
TEST_F(EnumerationTableTest, ModulesRegisterTheirTypesInTheTablesOrder)
{
    ASSERT_EQ(mTable.orders.size(), 5u);
    std::size_t types = 0;
    for (const auto& [moduleName, order] : mTable.orders) {
        SCOPED_TRACE(moduleName);
        const orrery::core::ModuleDefinition* module = mModel->getModule(String(moduleName.c_str()));
        ASSERT_NE(module, nullptr);
        std::vector<std::string> registered;
        for (const auto& definition : module->getEnums()) {
            registered.push_back(definition->getName().toUtf8());
        }
        EXPECT_EQ(registered, order);
        types += order.size();
    }
    // The order lines together must list as many names as there are type rows: with 99 rows and 69
    // names in kestrel_core, the other four modules share 30.
    EXPECT_EQ(types, mTable.types.size());
    // The table is const, so at() is used; it throws for an absent module where operator[] would
    // have to insert one.
    EXPECT_EQ(mTable.orders.at("kestrel_core").size(), 69u);
}

} // namespace
