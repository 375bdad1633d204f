// engine/model/tests/engine_objects/NoteKindPort.h — a port whose class carries note events.
#pragma once

#include "engine/model/tests/engine_objects/NoteKindPortBase.h"

namespace kst::model_test {

class NoteKindPort final : public NoteKindPortBase {
public:
    static constexpr std::int32_t NOTE_EVENTS_KIND = 12;

    using NoteKindPortBase::NoteKindPortBase;

    std::int32_t getPortKindCode() const override { return NOTE_EVENTS_KIND; }
};

} // namespace kst::model_test
