// pluginhost/vst3/Vst3Extensions.h — our own extension interfaces of a plug-in's component, which plug-ins
// written for this host answer: loading a preset file or a preset container's entry itself, the block state
// bits, and the audio hardware in use. A host that finds none goes its standard way.
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

namespace Zelkova::Vst3 {

/// The plug-in loads a file of its own kind.
class IPresetFileLoading : public Steinberg::FUnknown {
public:
    /// The path as NUL-terminated UTF-16; false on failure, with a NUL-terminated reason of at most 128 units
    /// written into errorText (128 units, zeroed by the host).
    virtual bool loadPresetFile(const Steinberg::char16* path, Steinberg::char16* errorText) = 0;

    static constexpr Steinberg::InterfaceId iid =
        Steinberg::inlineUid(0x4CC80877, 0x47B04A83, 0x85A71AD4, 0x9DDE6F72);
};

/// The plug-in loads an entry of a preset container file.
class IPresetContainerFileLoading : public Steinberg::FUnknown {
public:
    /// Both texts NUL-terminated UTF-16; the answer and the reason as for IPresetFileLoading.
    virtual bool loadPresetFromContainer(const Steinberg::char16* containerPath, const Steinberg::char16* entryPath,
                                         Steinberg::char16* errorText) = 0;

    static constexpr Steinberg::InterfaceId iid =
        Steinberg::inlineUid(0x8B4BC7F6, 0xC3AA493F, 0x872DA5B4, 0xD779DAEB);
};

/// What the engine tells a plug-in about each block beyond the transport. The two methods after FUnknown's are
/// the plug-in's own and never called by the host.
class IBlockStateExtension : public Steinberg::FUnknown {
public:
    virtual void unusedFirst() = 0;
    virtual void unusedSecond() = 0;
    /// A one-block request of the engine: which of its two kinds, and its value (0 or more).
    virtual void setBlockRequest(bool first, Steinberg::int16 value) = 0;
    /// Two states of the enclosing track, each sent when it changes.
    virtual void setFirstTrackState(bool on) = 0;
    virtual void setSecondTrackState(bool on) = 0;

    static constexpr Steinberg::InterfaceId iid =
        Steinberg::inlineUid(0xCFCB7A3F, 0xA2CE4E79, 0xB17CA6F2, 0x59BFA939);
};

/// The audio device the engine opened and the hardware channels a track's input uses. The two methods after
/// FUnknown's are the plug-in's own and never called by the host.
class IHardwareIoExtension : public Steinberg::FUnknown {
public:
    virtual void unusedFirst() = 0;
    virtual void unusedSecond() = 0;
    /// The audio system's code, the device's first text (UTF-8), 0, the second text.
    virtual void setAudioDevice(Steinberg::int32 audioSystem, const char* firstDeviceText, Steinberg::int32 zero,
                                const char* secondDeviceText) = 0;
    /// Hardware channel numbers, -1 for none.
    virtual void setHardwareChannelMapping(const Steinberg::int32* inputs, Steinberg::int32 inputCount,
                                           const Steinberg::int32* outputs, Steinberg::int32 outputCount) = 0;

    static constexpr Steinberg::InterfaceId iid =
        Steinberg::inlineUid(0x9EEA720F, 0xC52D4448, 0x89A8EEC1, 0xD266D041);
};

} // namespace Zelkova::Vst3
