// engine/transport/AbletonLinkComponent.h — the record of "ableton_link_component", the transport's link to an
// Ableton Link session, and the holder of that session: at most one, made, enabled and destroyed on the document
// thread, so that the audio thread never starts or joins Link's threads. The holder makes the session before the
// node is told to follow it (message 3, which carries it); leaving (message 4) hands the session to the message,
// which the document thread frees with its batch once the audio thread has applied it and let go of the session.
// A session is made only for the component's own node (the one installTransportNodeFactories installs): without
// it nobody would use the session, and a session announces itself on the network.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/AbletonLinkComponentBase.h"

#include <cstdint>
#include <memory>

namespace kst::core {

class LinkSession;

class AbletonLinkComponent : public AbletonLinkComponentBase {
public:
    // The record's messages to its node.
    /// The tempo the session is asked to take (double).
    static constexpr std::uint32_t SET_TEMPO_MESSAGE = 0;
    /// Start the session at its next start point (no arguments).
    static constexpr std::uint32_t START_MESSAGE = 1;
    /// Follow a session: the tempo (double), the session (engine object, not owned; absent for a node of
    /// another class).
    static constexpr std::uint32_t FOLLOW_SESSION_MESSAGE = 3;
    /// Let go of the session (no arguments the node reads; the record owns the session).
    static constexpr std::uint32_t LEAVE_SESSION_MESSAGE = 4;
    /// "use_star_stop_sync" (bool) and "offset_ms" (double), sent by the generated setters.
    static constexpr std::uint32_t START_STOP_SYNC_MESSAGE = 7;
    static constexpr std::uint32_t OFFSET_MESSAGE = 8;
    // The node's reports.
    /// The session's peer count (int32).
    static constexpr std::uint32_t PEER_COUNT_MESSAGE = 2;
    /// The session started playing while the transport was idle: the transport is asked to start.
    static constexpr std::uint32_t SESSION_STARTED_MESSAGE = 5;
    /// The session stopped playing: the transport is asked to stop.
    static constexpr std::uint32_t SESSION_STOPPED_MESSAGE = 6;

    using AbletonLinkComponentBase::AbletonLinkComponentBase;
    /// Destroys the session, after the node (which the engine releases before its object) let go of it.
    ~AbletonLinkComponent() override;

    /// "request_set_tempo": message 0 with tempo. A tempo that is not a finite number is refused
    /// (OperationArgumentException) and nothing is sent.
    void requestSetTempo(double tempo) override;
    /// 2 "num_peers" stored and reported; 5 the owning transport's start request, as the front end's; 6 a stop
    /// request to the owning transport's node. Other ids, and a count without its value, are ignored.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The node follows a session from now on: one is made at tempo unless held already, its start/stop sync
    /// set from "use_star_stop_sync", enabled, and handed to the node with tempo (message 3). A node of another
    /// class gets the tempo alone; while no message can reach the node, nothing is made or sent. Throws what
    /// Link's construction throws.
    void followSession(double tempo);
    /// The node lets go of the session (message 4), which is destroyed once the audio thread has applied the
    /// message, or at once without a node. While no message can reach the node (outside an action, or once the
    /// node's deletion is queued) the session stays with the record.
    void leaveSession();

    /// The session held; null for none.
    LinkSession* getSession() const noexcept { return mSession.get(); }

private:
    /// Destroys a session where Link's header is included.
    struct SessionDeleter {
        void operator()(LinkSession* session) const noexcept;
    };
    using SessionPointer = std::unique_ptr<LinkSession, SessionDeleter>;

    /// Whether a message sent now reaches the node.
    bool canReachNode();

    SessionPointer mSession;
};

} // namespace kst::core
