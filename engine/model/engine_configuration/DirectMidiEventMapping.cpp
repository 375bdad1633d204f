#include "engine/model/engine_configuration/DirectMidiEventMapping.h"

namespace kst::engine_configuration {

void DirectMidiEventMapping::onRead()
{
    DirectMidiEventMappingBase::onRead();
    mExpression = engine::MidiEventExpression::decode(getExpressionData());
}

} // namespace kst::engine_configuration
