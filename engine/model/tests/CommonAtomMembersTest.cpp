// What the member rows of the catalogue do not show of the common atoms' dynamics, event, filter, LFO, math,
// program, oscillator, wavetable, voice, sampling, transform, transport and vibrato classes: the declared ranges
// that the front end's values must keep (most of them in narrow fields), the members that a copy resets to their
// defaults, the members that one side may not change, and the program atom's changes that go out one by one.
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/ReplicaEditRules.h"
#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

/// A new object of className, a class of moduleName, with its defaults and its relationships empty.
SmartPtr<ModelObject> make(const char* className, const char* moduleName = "kestrel_common_atoms")
{
    // The class is looked up by its full name, such as "kestrel_common_atoms.lfo_atom". Wrapping
    // moduleName in String first makes the + signs join text, where two plain char pointers could
    // not be added.
    SmartPtr<ModelObject> object(
        schemaModel().getClass(String(moduleName) + "." + className)->newInstance());
    // Must run before the object is handed out: expectCopies reads a member's default from an
    // object that came from here and was not touched since.
    object->initializeProperties();
    return object;
}

// The definition belongs to the class, not to the object, so one looked up through a source object
// also reads its copy or another object of that class. The cast to a reference throws
// std::bad_cast when the member is of another kind, so a row put in a table of the wrong type
// fails instead of being misread.
template <typename Definition>
Definition& memberOf(ModelObject& object, const char* name)
{
    return dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(String(name)));
}

// One row of a range table. The value type comes from the definition, so the same check serves
// integers and doubles; min and max are both inclusive.
template <typename Definition>
struct RangeRow {
    const char* className;
    const char* member;
    typename Definition::Value min;
    typename Definition::Value max;
};

/// Each row's limits are stored; values beyond them are refused and leave the last one stored.
template <typename Definition, std::size_t N>
void expectRangesKept(const RangeRow<Definition> (&rows)[N], typename Definition::Value beyond)
{
    for (const RangeRow<Definition>& row : rows) {
        SCOPED_TRACE(std::string(row.className) + "." + row.member);
        // A new object for each row, so that rows of the same class, such as the four of
        // polyphonic_note_voice_atom, cannot affect one another.
        const SmartPtr<ModelObject> object = make(row.className);
        auto& definition = memberOf<Definition>(*object, row.member);
        // The order matters: max is stored last, and is therefore the value that the refusals
        // below must leave in place.
        for (const auto value : {row.min, row.max}) {
            definition.setValueFromClient(*object, value);
            EXPECT_EQ(definition.getValue(*object), value);
        }
        // For event_value, with limits -100 and 100 and beyond 1, this tries -101 and 101; both
        // must throw and the member must still read 100.
        for (const auto value : {row.min - beyond, row.max + beyond}) {
            EXPECT_ANY_THROW(definition.setValueFromClient(*object, value)) << value;
            // Reading back after the throw shows that the range is checked before anything is
            // stored. The value expected is max on both sides, also after the attempt below min.
            EXPECT_EQ(definition.getValue(*object), row.max);
        }
    }
}

TEST(CommonAtomMembersTest, TheFrontEndsValuesKeepTheDeclaredRanges)
{
    using Int32 = orrery::core::Int32AttributeDefinition;
    // Every one of these is kept in 8 or 16 bits: a value beyond its range would not come back as sent.
    const RangeRow<Int32> integers[] = {
        {"int_event_atom", "event_value", -100, 100},
        {"svf_filter_atom", "internal_oversampling", 1, 4},
        {"low_cut_atom", "pole_count", 1, 4},
        {"moving_average_filter_atom", "length_in_samples_at_44khz", 1, 10000},
        {"moving_maximum_filter_atom", "length_in_samples_at_44khz", 1, 10000},
        {"multiphase_lfo_atom", "num_phases", 2, 8},
        {"phasemod_oscillator_bank_atom", "num_operators", 2, 8},
        {"polyphonic_note_voice_atom", "user_requested_voices", 1, 64},
        {"polyphonic_note_voice_atom", "soft_voice_limit", 1, 512},
        {"polyphonic_note_voice_atom", "voice_stacking", 1, 5},
        {"polyphonic_note_voice_atom", "steal_fade_time", 0, 1000},
        {"ifft_atom", "effective_fft_order", -1, 25},
    };
    // The nearest integers outside each range, which catch a limit that is off by one.
    expectRangesKept(integers, 1);
    // 65536 is 2 to the 16th, so adding or subtracting it leaves the low 16 bits alone. For
    // num_operators 8 becomes 65544, which cut to 8 or 16 bits is 8 again: a check made after
    // narrowing would accept it, and only one made on the full value refuses it.
    expectRangesKept(integers, 65536);
    const RangeRow<orrery::core::DoubleAttributeDefinition> reals[] = {
        {"svf_filter_atom", "clip_level", -36.0, 36.0},
        {"fft_atom", "overlap", 0.0, 0.9},
    };
    // A step of 0.05 puts overlap at 0.95, still under 1, so it is the declared 0.9 that refuses
    // it. The limits are compared exactly, and 0.9 would not come back equal from a float.
    expectRangesKept(reals, 0.05);
}

// One row of a copy table. The value has to lie in the member's range, or setting it throws, and
// has to differ from the default, or the row could not tell a copied member from a reset one.
template <typename Definition>
struct CopyRow {
    const char* className;
    const char* member;
    typename Definition::Value value;
    bool copied;
};

/// A copy of an object whose member holds the row's value holds it too, or the default where it is not copied.
template <typename Definition, std::size_t N>
void expectCopies(const CopyRow<Definition> (&rows)[N])
{
    for (const CopyRow<Definition>& row : rows) {
        SCOPED_TRACE(std::string(row.className) + "." + row.member);
        const SmartPtr<ModelObject> source = make(row.className);
        auto& definition = memberOf<Definition>(*source, row.member);
        // The default is read from a second, untouched object, so the rows need not repeat it and
        // keep working when a default changes.
        const typename Definition::Value fallback = definition.getValue(*make(row.className));
        // Stops a row that proves nothing. The assertion returns from this function only: the
        // remaining rows of this table are skipped, while the test goes on to its other tables.
        ASSERT_FALSE(row.value == fallback);
        definition.setValueFromClient(*source, row.value);
        const SmartPtr<ModelObject> copy = source->getClassDefinition()->copy(*source);
        // With num_operators set to 8 the copy must read 8; with user_requested_voices set to 16
        // the copy must read what a new atom reads.
        EXPECT_EQ(definition.getValue(*copy), row.copied ? row.value : fallback);
    }
}

// There is one table for each value type, since a row is typed by its definition. Some classes
// appear with both outcomes, such as phasemod_oscillator_bank_atom, so a copy that kept everything
// or reset everything would fail.
TEST(CommonAtomMembersTest, ACopyTakesTheDefaultsOfTheMembersThatAreNotCopied)
{
    const CopyRow<orrery::core::Int32AttributeDefinition> integers[] = {
        {"dynamics_gain_computer_atom", "absolute_delay_relative_to_input", 7, false},
        {"arpeggiator_atom", "transport_time_alignment_delay", 256, false},
        {"step_sequencer_atom", "transport_time_alignment_delay", 128, false},
        {"lfo_atom", "transport_time_alignment_delay", 512, false},
        {"phasemod_oscillator_bank_atom", "num_additional_inputs", 3, false},
        {"phasemod_oscillator_bank_atom", "num_operators", 8, true},
        {"polyphonic_note_voice_atom", "user_requested_voices", 16, false},
        {"polyphonic_note_voice_atom", "steal_fade_time", 500, false},
        {"audio_voice_combiner_atom", "fade_out_time", 20, false},
        {"transport_component", "absolute_delay", -64, false},
        {"int_event_atom", "event_value", -100, true},
    };
    expectCopies(integers);
    const CopyRow<orrery::core::DoubleAttributeDefinition> reals[] = {
        {"dynamics_gain_computer_atom", "engine_level_max", 3.0, false},
        {"gate_gain_computer_atom", "engine_level_min", -3.0, false},
        {"dynamics_gain_computer_atom", "display_input_min", -2.0, true},
        {"fft_atom", "overlap", 0.5, true},
    };
    expectCopies(reals);
    // A flag's row only works with the opposite of its default, so the rows that set false,
    // bipolar and keep_in_memory, are for flags that start out true.
    const CopyRow<orrery::core::BoolAttributeDefinition> flags[] = {
        {"quench_atom", "ready_for_engine", true, false},
        {"quench_atom", "is_compiling_on_engine", true, false},
        {"quench_atom", "is_engine_ready", true, false},
        {"polyphonic_note_voice_atom", "legato_glide", true, false},
        {"lfo_atom", "bipolar", false, true},
        {"sampler_resource_component", "keep_in_memory", false, true},
    };
    expectCopies(flags);
    const CopyRow<orrery::core::StringAttributeDefinition> texts[] = {
        {"quench_atom", "compiler_cache_entry_path", String("entry.cache"), false},
        {"phasemod_oscillator_bank_atom", "preset_identifier", String("init"), true},
        {"sampler_resource_component", "resource_creator_filter", String("me"), true},
    };
    expectCopies(texts);
    // The smallest 64-bit value has only its top bit set; a copy that passed through 32 bits would
    // turn it into 0 and fail.
    const CopyRow<orrery::core::Int64AttributeDefinition> wide[] = {
        {"transport_component", "output_connection_mask", std::numeric_limits<std::int64_t>::min(), true},
    };
    expectCopies(wide);

    // A wavetable atom's copy keeps its preview session and leaves the resource it edits to the atom copied.
    using Relationship = orrery::core::OneToOneRelationshipDefinition;
    const SmartPtr<ModelObject> atom = make("wavetable_oscillator_atom");
    // The temporary pointer is gone at the end of the statement, so from then on the relationship
    // has to keep the new object alive; the same holds for the session below.
    memberOf<Relationship>(*atom, "resource").setValueFromClient(*atom, make("wavetable_resource").get());
    memberOf<Relationship>(*atom, "preview_session")
        .setValueFromClient(*atom, make("wavetable_resource_preview_session").get());
    const SmartPtr<ModelObject> copy = atom->getClassDefinition()->copy(*atom);
    EXPECT_EQ(memberOf<Relationship>(*copy, "resource").getValue(*copy), nullptr);
    ModelObject* session = memberOf<Relationship>(*copy, "preview_session").getValue(*copy);
    ASSERT_NE(session, nullptr);
    // A session that is merely present could be the source's own; the copy must have a separate
    // one.
    EXPECT_NE(session, memberOf<Relationship>(*atom, "preview_session").getValue(*atom));
}

/// Whether the engine may change the attribute or single relationship through its definition.
bool engineSets(orrery::core::MemberDefinition& member)
{
    // The pointer cast gives null for a relationship, which falls through to the reference cast
    // below. That one throws for any other kind of member, so callers must pass only attributes
    // and single relationships, as the loop in the next test does.
    if (auto* attribute = dynamic_cast<orrery::core::AttributeDefinition*>(&member)) {
        return attribute->isSettable();
    }
    return dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(member).isSettable();
}

// The test walks the members that the classes declare and lists only the exceptions, so a member
// added to a listed class is expected to be settable from both sides until a row says otherwise.
TEST(CommonAtomMembersTest, BothSidesChangeEveryMemberButTheHelpersAndWhatAPreviewPlays)
{
    // Helpers that the front end builds with the atom and never replaces; what a preview session plays only the
    // front end chooses. Every other value either side may change.
    const struct {
        const char* className;
        const char* member;
        bool engine;
        bool frontEnd;
    } exceptions[] = {
        {"transfer_function_atom", "engine_analysis_helper", false, false},
        {"polyphonic_note_voice_atom", "engine_shared_memory_helper", false, false},
        {"wavetable_resource_preview_session", "preview_resource", false, true},
        {"sampler_resource_preview_session", "preview_resource", false, true},
    };
    // Inherited members are skipped below, so a base class's members are checked only if the base
    // class has its own entry here.
    const char* const classes[] = {
        "transfer_function_atom", "arpeggiator_atom", "int_event_atom", "decimal_event_filter_atom",
        "step_sequencer_atom", "int_counter_atom", "svf_filter_atom", "low_or_high_cut_atom", "allpass_filter_atom",
        "nested_allpass_filter_atom", "biquad_coefficient_atom", "moving_average_filter_atom",
        "moving_maximum_filter_atom", "lfo_atom", "multiphase_lfo_atom", "domain_converter_atom",
        "scalar_capable_two_op_atom", "quench_atom", "pitch_bend_input_atom", "phasemod_oscillator_bank_atom",
        "sine_resonator_atom", "wavetable_resource_preview_session", "wavetable_atom", "wavetable_oscillator_atom",
        "spectral_wavetable_oscillator_atom", "polyphonic_note_voice_atom", "monophonic_note_voice_atom",
        "audio_voice_combiner_atom", "sampler_resource_component", "sampler_resource_preview_session",
        "sample_player_atom", "abstract_fft_atom", "fft_atom", "transport_component",
        "vibrato_delaytime_modulation_atom",
    };
    std::size_t checked = 0;
    for (const char* className : classes) {
        orrery::core::ClassDefinition* cls =
            schemaModel().getClass(String("kestrel_common_atoms.") + className);
        // Ends the test on a name the model does not know, before the pointer is used.
        ASSERT_TRUE(cls) << className;
        for (const auto& member : cls->getMembers()) {
            // Its own members only, attributes and single relationships: operations and lists have no setters.
            auto* property = member->asProperty();
            // The null test has to come before isOneToOne is called on property. What passes the
            // filter is just what engineSets can cast.
            if (member->getClassDefinition() != cls || !property ||
                (!property->isOneToOne() && !dynamic_cast<orrery::core::AttributeDefinition*>(property))) {
                continue;
            }
            SCOPED_TRACE(std::string(className) + "." + member->getName().toUtf8());
            bool engine = true;
            bool frontEnd = true;
            for (const auto& row : exceptions) {
                // Class and member must both match, since preview_resource is declared by two
                // classes. The std::string makes this a comparison of text, not of pointers.
                if (std::string(row.className) == className && member->getName() == String(row.member)) {
                    engine = row.engine;
                    frontEnd = row.frontEnd;
                }
            }
            EXPECT_EQ(engineSets(*member), engine);
            EXPECT_EQ(orrery::protocol::isClientSettable(*member), frontEnd);
            ++checked;
        }
    }
    // Without the count the loop would also pass if the filter skipped everything. It changes when
    // a listed class gains or loses an attribute or single relationship of its own, and must then
    // be updated.
    EXPECT_EQ(checked, 89u);

    using Relationship = orrery::core::OneToOneRelationshipDefinition;
    // The loop only asked whether the front end may set preview_resource; this sets it for real
    // and reads the same object back.
    const SmartPtr<ModelObject> session = make("sampler_resource_preview_session");
    auto& resource = memberOf<Relationship>(*session, "preview_resource");
    const SmartPtr<ModelObject> played = make("multisample_resource", "kestrel_core");
    resource.setValueFromClient(*session, played.get());
    EXPECT_EQ(resource.getValue(*session), played.get());
}

// A member that is not reducible has its changes sent one by one. The path and ready_for_engine
// are such members and the other two flags are not, although a copy resets all four alike.
TEST(CommonAtomMembersTest, TheProgramAtomSendsItsPathAndReadinessChangeByChange)
{
    const SmartPtr<ModelObject> atom = make("quench_atom");
    const struct {
        const char* member;
        bool reducible;
    } rows[] = {
        {"compiler_cache_entry_path", false},
        {"ready_for_engine", false},
        {"is_compiling_on_engine", true},
        {"is_engine_ready", true},
    };
    for (const auto& row : rows) {
        // Looked up as the common AttributeDefinition, so that one table can hold the path, a
        // string, beside the flags.
        EXPECT_EQ(memberOf<orrery::core::AttributeDefinition>(*atom, row.member).isReducible(), row.reducible)
            << row.member;
    }
}

} // namespace
} // namespace kst::model_test
