// engine/transport/Transport.h — the record of "transport": the document's play position, tempo and their
// switches. Every value the front end stores reaches the transport node as a message, an unchanged one too; the
// beat positions go as beat time, and one that beat time cannot hold is stored and not sent. The front end's
// start is a handshake: "request_transport_start" is answered by the audio device ("transport_starting" at once,
// or JACK's transport rolling first), "transport_ready_to_start" lets the node start through the device, and the
// node's reports of what happened (started, stopped, recording, position, jumps) come back as the front end's
// attributes and operations.
//
// Document thread only, like every document object.
#pragma once

#include "engine/audio_io/DeviceTransport.h"

#include "engine/model/core/TransportBase.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class Transport : public TransportBase, public preferences::DeviceTransportObject {
public:
    using TransportBase::TransportBase;

    /// The transport node with the nodes of its children, in the state of the stored values; a preview
    /// transport's node when the transport is marked so.
    EngineObjectNode* instantiateNode() override;

    // Store hooks: store what differs, then send every value the node can take, an unchanged one too.

    /// As beat time (message 0).
    void setPlaybackStartTime(double value) override;
    /// In beats (message 2).
    void setPlaybackStopAfterDuration(double value) override;
    /// Only for the file browser's preview transport (message 10); the document's transport plays through the
    /// start handshake.
    void setIsPlaying(bool value) override;
    /// In beats, with the stored quantisation switch (message 23).
    void setQueuedArrangerLaunchPosition(double value) override;
    /// Stored only when its length or an element differs (a NaN element always does); the node gets a fresh copy
    /// every time (message 9).
    void setTempoMap(const std::vector<double>& value) override;

    // The front end's operations.

    /// Through the audio device while its audio thread lives, which answers with "transport_starting" or starts
    /// its own transport (JACK); otherwise "transport_starting" at once, the node then starting by itself.
    void requestTransportStart() override;
    /// Invokes "transport_starting" on the front end.
    void transportStarting() override;
    void transportReadyToStart() override;
    void requestTransportStop() override;
    /// The transport follows its own tempo again; the Link session is left.
    void requestSynchronizeToHost() override;
    /// The transport follows the MIDI clock; the Link session is left.
    void requestSynchronizeToMidiClockBeat() override;
    /// The Link component starts from the transport's tempo and the transport follows it.
    void requestSynchronizeToAbletonLink() override;

    /// The node's reports: 0 position (beat time), 5 starting, 6 started, 7 stopped, 11 recording (bool), 12
    /// arranger automation writing (bool), 24 jumped to the queued position. Other ids, and reports without the
    /// value they need, are ignored.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Set by the file browser's preview transport, whose "is_playing" drives its node; before the node is made.
    void setIsPreviewTransport(bool preview) noexcept { mIsPreviewTransport = preview; }
    bool isPreviewTransport() const noexcept { return mIsPreviewTransport; }

private:
    /// "num_peers" 0, reported, then the Link component's node leaves its session.
    void shutDownLink();

    bool mIsPreviewTransport = false;
};

} // namespace kst::core
