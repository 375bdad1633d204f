// pluginhost/vst3/Vst3Processing.h — our VST 3 definitions of the audio side: the component and the audio
// processor with their buses, speaker arrangements and tails, the block's ProcessData and ProcessContext, the
// events and the parameter changes that a block carries. Layouts are the published ones for Linux x86-64
// (natural alignment); every size and offset a plug-in relies on is checked below its structure.
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

namespace Steinberg::Vst {

using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using CtrlNumber = int16;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;

// These enums only name the values. Structures and calls use the plain integer types above, so a
// plug-in may hand back a number that is not listed here.
enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
// The audio side indexes arrays with these values, so they have to stay 0 and 1.
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
enum IoModes : IoMode { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
// Selects the member of the AudioBusBuffers union that is in use: the 32-bit pointers for
// kSample32, the 64-bit ones for kSample64.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

/// Answers of IAudioProcessor::getTailSamples.
enum : uint32 { kNoTail = 0, kInfiniteTail = 0xFFFFFFFFu };

/// Speakers and the arrangements the host names; an arrangement is a bit set of speakers.
namespace SpeakerArr {
// One bit per speaker, so the number of set bits is the number of channels. The positions are
// fixed by the interface and have gaps, such as bits 8 and 11; a new speaker must take its
// published position, not the next free one. The shifts are done in int, so a position from 31 up
// needs a 64-bit literal.
inline constexpr Speaker kSpeakerL = 1 << 0;
inline constexpr Speaker kSpeakerR = 1 << 1;
inline constexpr Speaker kSpeakerC = 1 << 2;
inline constexpr Speaker kSpeakerLfe = 1 << 3;
inline constexpr Speaker kSpeakerLs = 1 << 4;
inline constexpr Speaker kSpeakerRs = 1 << 5;
inline constexpr Speaker kSpeakerLc = 1 << 6;
inline constexpr Speaker kSpeakerRc = 1 << 7;
inline constexpr Speaker kSpeakerSl = 1 << 9;
inline constexpr Speaker kSpeakerSr = 1 << 10;
inline constexpr Speaker kSpeakerTfl = 1 << 12;
inline constexpr Speaker kSpeakerTfr = 1 << 14;
inline constexpr Speaker kSpeakerTrl = 1 << 15;
inline constexpr Speaker kSpeakerTrr = 1 << 17;
// Mono has a speaker of its own and is neither the centre nor half of a stereo pair, so kMono and
// kStereo share no bit.
inline constexpr Speaker kSpeakerM = 1 << 19;

inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
inline constexpr SpeakerArrangement kStereoSurround = kSpeakerLs | kSpeakerRs;
inline constexpr SpeakerArrangement kStereoCenter = kSpeakerLc | kSpeakerRc;
inline constexpr SpeakerArrangement kStereoSide = kSpeakerSl | kSpeakerSr;
inline constexpr SpeakerArrangement kStereoCLfe = kSpeakerC | kSpeakerLfe;
inline constexpr SpeakerArrangement kStereoTF = kSpeakerTfl | kSpeakerTfr;
inline constexpr SpeakerArrangement kStereoTR = kSpeakerTrl | kSpeakerTrr;
// Bits 0 to 5, hence 0x3F and six channels.
inline constexpr SpeakerArrangement k51 = kSpeakerL | kSpeakerR | kSpeakerC | kSpeakerLfe | kSpeakerLs | kSpeakerRs;
static_assert(kMono == 0x80000 && kStereo == 3 && kStereoTF == 0x5000 && kStereoTR == 0x28000 && k51 == 0x3F);
} // namespace SpeakerArr

// Filled in by the plug-in through getBusInfo, in memory the host provides, so a size that differs
// from the plug-in's would let it write past the end.
struct BusInfo {
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};
// Three int32 make 12 bytes and the 128 UTF-16 units of the name 256, which puts busType at 268.
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268);

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};
static_assert(sizeof(RoutingInfo) == 12);

// A plug-in is called through its virtual table, so the order of these methods is part of the
// binary interface: moving, inserting or removing one makes the calls after it land in the wrong
// function. The same holds for the other interfaces below.
class IComponent : public IPluginBase {
public:
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    // A preset's component state goes here first and is then given to the edit controller as well,
    // so that both halves agree.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;

    // This is the id queryInterface is asked with. With a wrong digit the plug-in simply answers
    // that it does not have the interface.
    static constexpr InterfaceId iid = inlineUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

// Passed to setupProcessing while processing is off. The three int32 end at 12, and the double's
// alignment moves sampleRate to 16.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, lowest first: 3 marks both channels of a stereo bus as silent. Four
    // bytes of padding precede it.
    uint64 silenceFlags;
    // The structure does not say which member is valid; that is the symbolicSampleSize agreed in
    // ProcessSetup.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

// The state word says which of the optional fields can be relied on; a field whose bit is missing
// may still hold a number. Padding follows state, and again samplesToNextClock, which ends at 108
// and is rounded up to 112.
struct ProcessContext {
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };

    uint32 state;
    double sampleRate;
    int64 projectTimeSamples;
    int64 systemTime;
    int64 continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, sampleRate) == 8);
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, tempo) == 72);
static_assert(offsetof(ProcessContext, timeSigNumerator) == 80 && offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, frameRate) == 96 && offsetof(ProcessContext, samplesToNextClock) == 104);

class IParameterChanges;
class IEventList;

// Everything for one process call. The pointers are borrowed for the length of the call, and the
// event lists may be null, as they are for an instance without notes. Five int32 end at 20, so the
// pointers start at 24.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40 && offsetof(ProcessData, processContext) == 72);

// setupProcessing belongs between setProcessing(false) and setProcessing(true), which is how
// runBlock changes the mode.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    // Unsigned, with the largest value meaning endless, so it must be compared with kInfiniteTail
    // before anything is added to it.
    virtual uint32 getTailSamples() = 0;

    static constexpr InterfaceId iid = inlineUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

// An optional extension: a plug-in without it is skipped by sendPresentationLatencies.
class IAudioPresentationLatency : public FUnknown {
public:
    virtual tresult setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex, uint32 latencyInSamples) = 0;

    static constexpr InterfaceId iid = inlineUid(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
};

// Here tuning comes before velocity, whereas NoteOffEvent has it last, so the two cannot be read
// through each other.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };

    uint32 size;
    uint32 type;
    // Points to bytes outside the event, so copying an Event copies the pointer and not the data.
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct NoteExpressionValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    NoteExpressionValue value;
};

// At 24 bytes the largest member of the union in Event, padding before the pointer included; it
// gives Event its 48 bytes.
struct NoteExpressionTextEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

// The number is unsigned so that the values from 128 up fit in a byte; the others are signed and
// carry seven-bit MIDI data. value2 is the second data byte, the upper half of a pitch bend.
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

/// Controller numbers beyond the 128 MIDI controllers.
enum ControllerNumbers : CtrlNumber { kAfterTouch = 128, kPitchBend = 129, kCtrlProgramChange = 130 };

// type decides which member of the union may be read. sampleOffset counts from the start of the
// block. The union holds pointers and doubles and is therefore aligned to 8, which moves it from
// byte 20 to 24.
struct Event {
    enum EventFlags : uint16 { kIsLive = 1 << 0, kUserReserved1 = 1 << 14, kUserReserved2 = 1 << 15 };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };

    int32 busIndex;
    int32 sampleOffset;
    double ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(DataEvent) == 16);
static_assert(sizeof(NoteExpressionValueEvent) == 16 && sizeof(NoteExpressionTextEvent) == 24);
static_assert(sizeof(LegacyMIDICCOutEvent) == 4 && offsetof(NoteExpressionValueEvent, value) == 8);
static_assert(sizeof(Event) == 48 && offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16);
static_assert(offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);

// Used in both directions: the host fills the input list for the plug-in to read, and the plug-in
// adds to the output list.
class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;

    static constexpr InterfaceId iid = inlineUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// The points of one parameter within a block. Indices run from 0 to getPointCount() - 1, so the
// count has to be checked before the last point is fetched.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

    static constexpr InterfaceId iid = inlineUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // Returns the queue to add points to and writes its position to index. The result can be null,
    // which callers must test for.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

    static constexpr InterfaceId iid = inlineUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

} // namespace Steinberg::Vst
