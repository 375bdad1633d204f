// tools/frontend/tests/RawEngine.h — the engine's end of a connection to the front end in its tests, as bare as
// it gets: a socket, the object streams over it and the login request; the handshake is the caller's
// (base::core::sendServerHandshake on socket()). One thread may send while another receives.
#pragma once

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RecordValues.h"

#include "orrery/client/ProtocolModel.h"
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/Socket.h"

namespace frontend::tests {

class RawEngine {
public:
    /// Connects to the front end on this machine.
    explicit RawEngine(int port)
        : mSocket(base::core::Socket::connect("127.0.0.1", port)),
          mOutput(mSocket->getOutputStream()),
          mInput(mSocket->getInputStream(),
                 base::core::SmartPtr<orrery::core::Model>(&orrery::protocol::ProtocolModel::getInstance()),
                 orrery::core::ReadOptions::DEFAULT)
    {
    }

    /// The login request that the engine's document client sends.
    static base::core::SmartPtr<orrery::core::ModelObject> makeLoginRequest(const char* responseSemaphoreName = "")
    {
        return RecordBuilder("login_request")
            .set("user_name", "")
            .set("password", "")
            .set("response_queue_capacity_semaphore_name", responseSemaphoreName)
            .build();
    }

    base::core::Socket& socket() { return *mSocket; }
    /// Writes the record and flushes.
    void send(orrery::core::ModelObject& record)
    {
        orrery::core::writeObject(record, mOutput, *orrery::core::WriteOptions::DEFAULT);
        mOutput.flush();
    }
    /// The next record; the socket's exceptions when the front end has gone.
    base::core::SmartPtr<orrery::core::ModelObject> receive()
    {
        return protocolObjectClass().readObject(mInput, *orrery::core::ReadOptions::DEFAULT);
    }
    void logIn(const char* responseSemaphoreName = "") { send(*makeLoginRequest(responseSemaphoreName)); }

private:
    base::core::SmartPtr<base::core::Socket> mSocket;
    orrery::core::CompactBinaryObjectOutput mOutput;
    orrery::core::CompactBinaryObjectInput mInput;
};

} // namespace frontend::tests
