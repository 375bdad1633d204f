// pluginhost/vst3/Vst3Controller.h — our VST 3 definitions of the controller side and of what the host hands a
// plug-in: the edit controller with its parameters, units, programs, note expressions, MIDI mapping and channel
// context; the host application, the component handlers and the context menu; attribute lists, messages and
// connection points. Written from the published interface facts; sizes and offsets are checked below each
// structure.
#pragma once

#include "pluginhost/vst3/Vst3Processing.h"

namespace Steinberg {
// Pointers to the view are enough for the declarations below, so this header needs no definition
// of it.
class IPlugView;
} // namespace Steinberg

namespace Steinberg::Vst {

using UnitID = int32;
using ProgramListID = int32;
using KnobMode = int32;
using AttrID = const char*;
using MessageID = const char*;

// The root unit has ID 0 and names -1 as its parent, so a walk up parentUnitId ends at -1, not at
// 0.
enum : UnitID { kRootUnitId = 0, kNoParentUnitId = -1 };
enum : ProgramListID { kNoProgramListId = -1 };
enum KnobModes : KnobMode { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// Plug-in and host exchange this structure as raw memory, so field order and sizes are part of the
// binary contract. Each String128 takes 256 bytes: shortTitle starts at 4 + 256 = 260, units at
// 516 and stepCount at 772. The double then falls on 776, a multiple of 8, without padding.
struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        // The two high bits stand apart from the low group: 1 << 15 is 32768 and 1 << 16 is 65536,
        // so flags needs the full 32 bits.
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };

    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // 0 means a continuous parameter, 1 a switch, and n a range of n + 1 discrete values. With
    // stepCount 3, a normalized 0.5 selects step min(3, 0.5 * 4) = 2.
    int32 stepCount;
    // Normalized to 0..1 like the values of performEdit; normalizedParamToPlain gives the value in
    // the parameter's own unit.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, shortTitle) == 260);
static_assert(offsetof(ParameterInfo, stepCount) == 772 && offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

/// The flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    // Vst3Host declares the first eight of these bits again as a nested enum, and inside its
    // methods the nested names win. A changed value has to be changed in both places.
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    // Vst3Host::restartComponent has no branch for this bit, nor for the last three below; a call
    // with just these marks nothing and still returns kResultOk.
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
};

// The host implements this and the plug-in calls it. A user gesture is one beginEdit, a number of
// performEdit calls and one endEdit for the same ID, which lets a host treat the gesture as a
// unit. Calls go through virtual table slots, so the methods must keep this order.
class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;

    static constexpr InterfaceId iid = inlineUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IComponentHandler2 : public FUnknown {
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;

    static constexpr InterfaceId iid = inlineUid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

// An item carries no callback of its own: the tag is what the target's executeMenuItem receives,
// so one target can serve several items with different tags.
struct IContextMenuItem {
    enum Flags : int32 {
        kIsSeparator = 1 << 0,
        kIsDisabled = 1 << 1,
        kIsChecked = 1 << 2,
        // The group values contain a second flag: kIsGroupStart is 8 | 2 = 10 and kIsGroupEnd is
        // 16 | 1 = 17. Test them with (flags & kIsGroupStart) == kIsGroupStart, because a plain &
        // is also nonzero for an item that is merely disabled.
        kIsGroupStart = 1 << 3 | kIsDisabled,
        kIsGroupEnd = 1 << 4 | kIsSeparator,
    };

    String128 name;
    int32 tag;
    int32 flags;
};
static_assert(sizeof(IContextMenuItem) == 264 && offsetof(IContextMenuItem, tag) == 256);

class IContextMenuTarget : public FUnknown {
public:
    virtual tresult executeMenuItem(int32 tag) = 0;

    static constexpr InterfaceId iid = inlineUid(0x3CDF2E75, 0x85D34144, 0xBF86D36B, 0xD7C4894D);
};

class IContextMenu : public FUnknown {
public:
    using Item = IContextMenuItem;

    virtual int32 getItemCount() = 0;
    // Two results come back: the item is filled in through the reference and its target through
    // the pointer.
    virtual tresult getItem(int32 index, Item& item, IContextMenuTarget** target) = 0;
    virtual tresult addItem(const Item& item, IContextMenuTarget* target) = 0;
    virtual tresult removeItem(const Item& item, IContextMenuTarget* target) = 0;
    virtual tresult popup(UCoord x, UCoord y) = 0;

    static constexpr InterfaceId iid = inlineUid(0x2E93C863, 0x0C9C4588, 0x97DBECF5, 0xAD17817D);
};

class IComponentHandler3 : public FUnknown {
public:
    // The parameter comes by pointer because it may be absent. Vst3Host returns no menu for a null
    // paramID and does not look at plugView.
    virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramID) = 0;

    static constexpr InterfaceId iid = inlineUid(0x69F11617, 0xD26B400D, 0xA4B6B964, 0x7B6EBBAB);
};

// The plug-in implements this and the host calls it. getParameterInfo takes a position from 0 to
// getParameterCount() - 1, while the other parameter methods take the ParamID found in that
// structure. The two numberings need not agree, so an index must not be passed as an ID.
class IEditController : public IPluginBase {
public:
    // Receives the state of the processing component, so that the controller can show its values;
    // setState and getState below deal with the controller's own state.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // An array parameter is a plain pointer in C++, so the callee cannot see its length. The
    // caller must supply room for 128 units.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;

    static constexpr InterfaceId iid = inlineUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

class IEditController2 : public FUnknown {
public:
    virtual tresult setKnobMode(KnobMode mode) = 0;
    // With onlyCheck set, the call asks whether there is help to open and opens nothing;
    // openAboutBox works the same way.
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;

    static constexpr InterfaceId iid = inlineUid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

// Lets the host bracket its own changes to a parameter, the reverse direction of
// IComponentHandler's beginEdit and endEdit.
class IEditControllerHostEditing : public FUnknown {
public:
    virtual tresult beginEditFromHost(ParamID paramID) = 0;
    virtual tresult endEditFromHost(ParamID paramID) = 0;

    static constexpr InterfaceId iid = inlineUid(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E);
};

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    // kNoProgramListId (-1) when the unit has no programs; otherwise the id of a ProgramListInfo.
    ProgramListID programListId;
};
static_assert(sizeof(UnitInfo) == 268 && offsetof(UnitInfo, programListId) == 264);

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, programCount) == 260);

// Units form a tree through parentUnitId, and program lists are separate objects that units refer
// to by ID. The info getters take positions below the matching count; the program methods take the
// list's ID and a program position.
class IUnitInfo : public FUnknown {
public:
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                   String128 attributeValue) = 0;
    // A yes or no in a tresult. Success is zero, so compare with the result constant: a plain
    // truth test would read a yes as a no.
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID& unitId) = 0;
    // The first argument is a list ID or a unit ID; a programIndex of -1 marks the unit case.
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

    static constexpr InterfaceId iid = inlineUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

class IUnitData : public FUnknown {
public:
    // Ask this before getUnitData or setUnitData; as with hasProgramPitchNames, the yes is the
    // zero result.
    virtual tresult unitDataSupported(UnitID unitID) = 0;
    virtual tresult getUnitData(UnitID unitId, IBStream* data) = 0;
    virtual tresult setUnitData(UnitID unitId, IBStream* data) = 0;

    static constexpr InterfaceId iid = inlineUid(0x6C389611, 0xD391455D, 0xB870B833, 0x94A0EFDD);
};

class IProgramListData : public FUnknown {
public:
    virtual tresult programDataSupported(ProgramListID listId) = 0;
    virtual tresult getProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    virtual tresult setProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;

    static constexpr InterfaceId iid = inlineUid(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF);
};

/// The note expression types the host converts to.
enum NoteExpressionTypeIDs : NoteExpressionTypeID {
    kVolumeTypeID = 0,
    kPanTypeID = 1,
    kTuningTypeID = 2,
    kVibratoTypeID = 3,
    kExpressionTypeID = 4,
    kBrightnessTypeID = 5,
    kTextTypeID = 6,
    kPhonemeTypeID = 7,
    // IDs from here on are left to a plug-in's own expression types, clear of the predefined ones
    // above.
    kCustomStart = 100000,
};

// Three doubles and an int32 make 28 bytes, and the 8-byte alignment pads them to 32. The
// enclosing structure relies on that: valueDesc at 776 puts associatedParameterId at 808.
struct NoteExpressionValueDescription {
    NoteExpressionValue defaultValue;
    NoteExpressionValue minimum;
    NoteExpressionValue maximum;
    int32 stepCount;
};

struct NoteExpressionTypeInfo {
    NoteExpressionTypeID typeId;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 unitId;
    NoteExpressionValueDescription valueDesc;
    ParamID associatedParameterId;
    int32 flags;
};
static_assert(sizeof(NoteExpressionValueDescription) == 32);
static_assert(sizeof(NoteExpressionTypeInfo) == 816 && offsetof(NoteExpressionTypeInfo, unitId) == 772);
static_assert(offsetof(NoteExpressionTypeInfo, valueDesc) == 776);
static_assert(offsetof(NoteExpressionTypeInfo, associatedParameterId) == 808);

class INoteExpressionController : public FUnknown {
public:
    virtual int32 getNoteExpressionCount(int32 busIndex, int16 channel) = 0;
    virtual tresult getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                          NoteExpressionTypeInfo& info) = 0;
    virtual tresult getNoteExpressionStringByValue(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                   NoteExpressionValue valueNormalized, String128 string) = 0;
    virtual tresult getNoteExpressionValueByString(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                   const TChar* string, NoteExpressionValue& valueNormalized) = 0;

    static constexpr InterfaceId iid = inlineUid(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
};

// Tells the host which parameter a MIDI controller drives on a given bus and channel. The id is
// meaningful only after a successful result. A plug-in announces a changed mapping with
// kMidiCCAssignmentChanged.
class IMidiMapping : public FUnknown {
public:
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;

    static constexpr InterfaceId iid = inlineUid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

class IAttributeList : public FUnknown {
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size counts bytes, not characters: a String128 buffer is passed as 256.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands back a pointer and a size instead of filling a buffer, so a caller copies what it
    // needs beyond the list's life.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;

    static constexpr InterfaceId iid = inlineUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;

    static constexpr InterfaceId iid = inlineUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

// Links component and controller, which exchange messages through notify. A link in both
// directions takes two connect calls, one on each side with the other as argument.
class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;

    static constexpr InterfaceId iid = inlineUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** object) = 0;

    static constexpr InterfaceId iid = inlineUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

namespace ChannelContext {

class IInfoListener : public FUnknown {
public:
    virtual tresult setChannelContextInfos(IAttributeList* list) = 0;

    static constexpr InterfaceId iid = inlineUid(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
};

/// The attribute keys of a channel context and the plug-in locations.
inline constexpr const char* kChannelNameKey = "channel name";
// The keys are looked up by their text, so the spelling, spaces included, is part of the contract
// with plug-ins.
inline constexpr const char* kChannelNameLengthKey = "channel name length";
inline constexpr const char* kChannelUIDKey = "channel uid";
inline constexpr const char* kChannelUIDLengthKey = "channel uid length";
inline constexpr const char* kChannelColorKey = "channel color";
inline constexpr const char* kChannelPluginLocationKey = "channel plugin location";
inline constexpr const char* kChannelIndexKey = "channel index";
// The underlying type is int64 because the location travels through IAttributeList::setInt and
// getInt.
enum ChannelPluginLocation : int64 { kPreVolumeFader = 0, kPostVolumeFader = 1, kUsedAsPanner = 2 };

} // namespace ChannelContext

} // namespace Steinberg::Vst
