// Our interface definitions against the published identifiers, written here in their 32-digit text form, and
// the class id text form with its parser. Layouts are checked where each structure is defined.
#include "pluginhost/vst3/Fuid.h"
#include "pluginhost/vst3/Vst3Controller.h"
#include "pluginhost/vst3/Vst3View.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pluginhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Compares byte by byte, high half first, so a byte 0xC3 must appear as "C3", in upper case only.
// It is constexpr so that a mismatch stops the build. The length is compared last: the text has to
// hold 32 characters for the loop to index, and a longer one fails at the end.
constexpr bool hasText(const InterfaceId& id, std::string_view text)
{
    constexpr std::string_view DIGITS = "0123456789ABCDEF";
    for (std::size_t index = 0; index < 16; ++index) {
        // The conversion to unsigned matters where char is signed: 0xC3 would otherwise be
        // negative and its shift would give a negative index into DIGITS.
        const auto byte = static_cast<unsigned char>(id.bytes[index]);
        if (text[2 * index] != DIGITS[byte >> 4] || text[2 * index + 1] != DIGITS[byte & 0x0F]) {
            return false;
        }
    }
    return text.size() == 32;
}

// The first two checks test hasText itself. Both texts lack the C0 at byte 8, and the second has
// the right last byte, so a comparison that looked only at the ends would be caught.
static_assert(hasText(FUnknown::iid, "00000000000000000000000000000000") == false);
static_assert(hasText(FUnknown::iid, "00000000000000000000000000000046") == false);
static_assert(hasText(FUnknown::iid, "0000000000000000C000000000000046"));
// A plug-in and the host recognise an interface by these sixteen bytes alone. One wrong digit
// would still compile elsewhere and show only as a queryInterface that finds nothing, so each id
// is pinned here.
static_assert(hasText(IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"));
static_assert(hasText(IPluginBase::iid, "22888DDB156E45AE8358B34808190625"));
static_assert(hasText(IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"));
static_assert(hasText(IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"));
static_assert(hasText(IComponent::iid, "E831FF31F2D54301928EBBEE25697802"));
static_assert(hasText(IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"));
static_assert(hasText(IAudioPresentationLatency::iid, "309ECE78EB7D4FAE8B2225D909FD08B6"));
static_assert(hasText(IEventList::iid, "3A2C4214346349FEB2C4F397B9695A44"));
static_assert(hasText(IParamValueQueue::iid, "01263A18ED074F6F98C9D3564686F9BA"));
static_assert(hasText(IParameterChanges::iid, "A47796630BB64A56B44384A8466FEB9D"));
static_assert(hasText(IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"));
static_assert(hasText(IEditController2::iid, "7F4EFE59F3204967AC27A3AEAFB63038"));
static_assert(hasText(IEditControllerHostEditing::iid, "C127120870594098B9DD34B36BB0195E"));
static_assert(hasText(IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"));
static_assert(hasText(IComponentHandler2::iid, "F040B4B3A36045ECABCDC045B4D5A2CC"));
static_assert(hasText(IComponentHandler3::iid, "69F11617D26B400DA4B6B9647B6EBBAB"));
static_assert(hasText(IContextMenu::iid, "2E93C8630C9C458897DBECF5AD17817D"));
static_assert(hasText(IContextMenuTarget::iid, "3CDF2E7585D34144BF86D36BD7C4894D"));
static_assert(hasText(IUnitInfo::iid, "3D4BD6B5913A4FD2A886E768A5EB92C1"));
static_assert(hasText(IUnitData::iid, "6C389611D391455DB870B83394A0EFDD"));
static_assert(hasText(IProgramListData::iid, "8683B01F7B354F70A2651DEC353AF4FF"));
static_assert(hasText(INoteExpressionController::iid, "B7F8F85941234872911695814F3721A3"));
static_assert(hasText(IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"));
static_assert(hasText(ChannelContext::IInfoListener::iid, "0F1947818D984ADABBA0C1EFC011D8D0"));
static_assert(hasText(IAttributeList::iid, "1E5F0AEBCC7F4533A254401138AD5EE4"));
static_assert(hasText(IMessage::iid, "936F033BC6C047DBBB0882F813C1E613"));
static_assert(hasText(IConnectionPoint::iid, "70A4156F6E6E4026989148BFAA60D8D1"));
static_assert(hasText(IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"));
static_assert(hasText(IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"));
static_assert(hasText(IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"));
static_assert(hasText(IPlugViewContentScaleSupport::iid, "65ED96908AC445258AADEF7A72EA703F"));
static_assert(hasText(Linux::IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"));
static_assert(hasText(Linux::ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"));
static_assert(hasText(Linux::IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"));

// The result codes and flags whose values the host's answers and conversions depend on.
static_assert(kNoInterface == -1 && kResultOk == 0 && kResultFalse == 1 && kInvalidArgument == 2);
// These are the small plain codes, not the HRESULT values that COM-compatible builds of the
// interfaces use. Success is 0 and kResultFalse is 1, so a result has to be compared with
// kResultOk and not tested as a truth value.
static_assert(kNotImplemented == 3 && kInternalError == 4 && kNotInitialized == 5 && kOutOfMemory == 6);
// String128 is 128 units of two bytes, which leaves 127 for text once the terminator is counted.
static_assert(sizeof(char16) == 2 && sizeof(String128) == 256 && sizeof(TBool) == 1);
// The three flags are the separate bits 0x200, 0x400 and 0x2000, so their sum equals their
// combination.
static_assert(ProcessContext::kProjectTimeMusicValid + ProcessContext::kTempoValid + ProcessContext::kTimeSigValid ==
              0x2600);
// Two bits describe the cycle: 0x4 says that looping is on, and 0x1000 says that the cycle's
// positions are filled in.
static_assert((ProcessContext::kCycleActive | ProcessContext::kCycleValid) == 0x1004);
// Restart flags are bits that can arrive together in one call: 12 means changed parameter values
// and changed latency, so each has to be tested with a mask, not by equality.
static_assert(kReloadComponent == 1 && kIoChanged == 2 && kParamValuesChanged == 4 && kLatencyChanged == 8);
// The step from 32 to 128 is intended: 64 belongs to another flag, so kIoTitlesChanged is not
// simply the next bit.
static_assert(kParamTitlesChanged == 16 && kMidiCCAssignmentChanged == 32 && kIoTitlesChanged == 128);
static_assert(ParameterInfo::kIsProgramChange == 1 << 15 && ParameterInfo::kIsBypass == 1 << 16);
static_assert(kShiftKey == 1 && kAlternateKey == 2 && kCommandKey == 4 && kControlKey == 8);
// kInfiniteTail is the largest 32-bit value, so adding even one sample in 32 bits would wrap to 0;
// it has to be tested for before any arithmetic. Aftertouch and pitch bend follow the MIDI
// controllers 0 to 127, so a table indexed by controller number needs 130 entries to include both.
static_assert(kInfiniteTail == 0xFFFFFFFFu && kAfterTouch == 128 && kPitchBend == 129);

TEST(FuidTest, textIsThirtyTwoUpperCaseDigitsInStorageOrder)
{
    const Fuid id(IComponent::iid);
    EXPECT_EQ(id.toString(), "E831FF31F2D54301928EBBEE25697802");
    // fromString returns an optional, and comparing it with a Fuid is true only when it holds an
    // equal value, so a refused text would fail here too.
    EXPECT_EQ(Fuid::fromString(id.toString()), id);
    EXPECT_EQ(Fuid::fromString("e831ff31f2d54301928ebbee25697802"), id) << "either case parses";
    EXPECT_TRUE(id.isValid());
    EXPECT_FALSE(Fuid().isValid());
    EXPECT_EQ(Fuid().toString(), std::string(32, '0'));
    TUID copied = {};
    id.copyTo(copied);
    EXPECT_TRUE(sameUid(copied, IComponent::iid));
    // A null id compares as different instead of being read, so a caller can pass on a plug-in's
    // pointer unchecked.
    EXPECT_FALSE(sameUid(nullptr, IComponent::iid));
}

// The cases are no text, 31 digits, 33 digits, dashes between groups, a letter beyond F, and 31
// digits with a trailing space. The last has the right length of 32, so checking the length alone
// is not enough: each character must be a digit.
TEST(FuidTest, anyOtherTextIsRefused)
{
    for (const char* text : {"", "E831FF31F2D54301928EBBEE2569780", "E831FF31F2D54301928EBBEE256978022",
                             "E831FF31-F2D5-4301-928E-BBEE25697802", "G831FF31F2D54301928EBBEE25697802",
                             "E831FF31F2D54301928EBBEE2569780 "}) {
        EXPECT_FALSE(Fuid::fromString(text).has_value()) << '"' << text << '"';
    }
}

} // namespace
} // namespace pluginhost
