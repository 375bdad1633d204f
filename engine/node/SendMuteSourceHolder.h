// engine/node/SendMuteSourceHolder.h — the face a mixer strip's node shows the send sources that fall silent while
// the strip mutes its sends: the processable whose outport 0 carries the strip's send mute as boolean events. The
// send source lives below the mixer, so it reaches the strip only through this face.
//
// Audio thread.
#pragma once

namespace engine {
class Processable;
}

namespace kst::core {

class SendMuteSourceHolder {
public:
    /// The processable whose outport 0 carries the send mute (true: muted); null while there is none.
    virtual engine::Processable* getSendMuteSource() = 0;

protected:
    ~SendMuteSourceHolder() = default;
};

} // namespace kst::core
