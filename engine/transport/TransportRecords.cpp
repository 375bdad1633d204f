/*
 * Pairs four record classes with the C++ types that implement them, then calls the function of the
 * same name in common_atoms. That qualifier matters: without it the last call would recurse into
 * this function.
 */
#include "engine/transport/TransportRecords.h"

#include "engine/transport/AbletonLinkComponent.h"
#include "engine/transport/Metronome.h"
#include "engine/transport/PreviewTransport.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportComponent.h"

namespace kst::core {

void installTransportRecords()
{
    TransportClass::installRecord<Transport>();
    MetronomeClass::installRecord<Metronome>();
    PreviewTransportClass::installRecord<PreviewTransport>();
    AbletonLinkComponentClass::installRecord<AbletonLinkComponent>();
    common_atoms::installTransportRecords();
}

} // namespace kst::core
