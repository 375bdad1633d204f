// The MIDI provider's three threads on its connection: the provider's passes toward the front end, the reader
// and the sender, and their start and orderly end.
#include "engine/midi/MidiProvider.h"

#include "base/core/DelegatingInputStream.h"
#include "base/core/DelegatingOutputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/Socket.h"
#include "base/core/System.h"
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiProviderReader.h"
#include "engine/midi/MidiSystem.h"
#include "platform/run_loop/CFRunLoop.h"

#include <sys/socket.h>

namespace engine {

using base::core::String;

// What the three threads share. The semaphores belong to the caller and are only referenced here.
// run makes reader and sender, so both are null until the provider thread has started.
struct MidiProvider::Context {
    Context(base::core::Semaphore& senderWake, base::core::Semaphore& providerWake)
        : senderWake(senderWake), providerWake(providerWake)
    {
    }

    base::core::Semaphore& senderWake;
    base::core::Semaphore& providerWake;
    base::core::Semaphore providerFinished;
    base::core::SmartPtr<base::core::Thread> reader;
    base::core::SmartPtr<base::core::Thread> sender;
    // Cleared by the destructor before it signals the threads; the acquire loads of their loops pair with it.
    std::atomic<bool> running{true};

    bool isRunning() const noexcept { return running.load(std::memory_order_acquire); }
};

namespace {

// Writes the type byte, the port count, then direction and name per port; an empty list writes
// nothing at all. One removed output "A" goes out as byte 4, integer 1, false, "A".
void writePorts(base::core::OutputStream& out, std::uint8_t type, const MidiSystem::PortList& ports)
{
    if (ports.empty()) {
        return;
    }
    out.write(type);
    out.writeInt32(static_cast<std::int32_t>(ports.size()));
    for (const auto& port : ports) {
        out.writeBool(port->isInput());
        out.writeString(port->getName());
    }
}

void writeIncoming(base::core::OutputStream& out, const IncomingMidiEvent& event)
{
    switch (event.kind) {
    case IncomingMidiEvent::DATA_BLOCK:
        out.write(std::uint8_t{2});
        out.writeInt32(event.inputId);
        out.writeInt32(event.length);
        out.write(event.data, static_cast<std::size_t>(event.length));
        break;
    case IncomingMidiEvent::SHORT_MESSAGE:
        out.write(std::uint8_t{1});
        out.writeInt32(event.inputId);
        // The fixed 1 stands where a data block has its length.
        out.writeInt32(1);
        out.writeInt32(event.message);
        break;
    case IncomingMidiEvent::EXPRESSION_RESULT:
        out.write(std::uint8_t{7});
        // The result of an evaluated expression travels in the message field; there is no input to
        // name, so no id is written.
        out.writeInt32(event.message);
        break;
    default:
        break;
    }
}

// Shuts both directions down without closing the descriptor, so a thread blocked in a read returns
// while the Socket object still owns it. The reader may have done this already; the result of a
// second call is ignored.
void shutDown(const base::core::Socket& socket) noexcept
{
    ::shutdown(socket.getDescriptor(), SHUT_RDWR);
}

} // namespace

MidiProvider::MidiProvider(base::core::SmartPtr<base::core::Socket> socket, base::core::Semaphore& senderWake,
                           base::core::Semaphore& providerWake)
    : Thread("MIDI Client", HIGHEST), mSocket(std::move(socket)),
      mContext(std::make_unique<Context>(senderWake, providerWake))
{
    // Published last, so a thread that gets the pointer with an acquire load finds the socket and
    // the context built.
    sCurrentProvider.store(this, std::memory_order_release);
}

MidiProvider::~MidiProvider() = default;

// The order matters: stop the passes, cut the connection, join the reader, then the sender, since
// the reader's last act is to queue closings that the sender should perform.
bool MidiProvider::prepareForDeletion()
{
    mContext->running.store(false, std::memory_order_release);
    mContext->providerWake.signal();
    mContext->senderWake.signal();
    // Lets a pass in progress finish and flush before the shutdown cuts the connection. run
    // signals this once at its end, so the thread must have been started. By then run has also set
    // reader and sender.
    mContext->providerFinished.wait();
    // Ends the reader's blocking read.
    shutDown(*mSocket);
    join();
    if (mContext->reader) {
        mContext->reader->join();
        mContext->senderWake.signal();
        // performSenderCommands allows one caller at a time, so the sender has to be gone before
        // this thread calls it below.
        mContext->sender->join();
    }
    // Commands the reader queued after the sender's last pass.
    performSenderCommands();
    MidiProvider* self = this;
    // Clears the pointer only while it still names this provider; one set since by another
    // provider stays.
    sCurrentProvider.compare_exchange_strong(self, nullptr, std::memory_order_release);
    return Thread::prepareForDeletion();
}

void MidiProvider::run()
{
    try {
        MidiSystem::getCoreMidiApi().initialize();
    } catch (const base::core::Exception& exception) {
        // Without the service the dummy ports still serve.
        base::core::System::getErrorStream()->println(String("MIDI provider: ") + exception.getMessage());
    }
    mContext->reader = new base::core::LambdaThread([this] { runReader(); }, "MIDI Server Reader", HIGHEST);
    mContext->reader->start();
    mContext->sender = new base::core::LambdaThread([this] { runSender(); }, "Midi Sender Thread", HIGHEST);
    mContext->sender->start();
    try {
        base::core::DelegatingOutputStream out(mSocket->getOutputStream(), &base::core::TextEncoding::UTF8,
                                               base::core::EndianMode::LITTLE);
        while (mContext->isRunning()) {
            mContext->providerWake.wait();
            // Checked again because prepareForDeletion also wakes the thread; that wake must not
            // start another pass.
            if (!mContext->isRunning()) {
                break;
            }
            writeProviderPass(out);
        }
    } catch (const base::core::Exception&) {
        // The connection has gone (a write failed): the reader and the sender go on until the orderly end.
    }
    // Reached both after an orderly stop and after a failed write, as prepareForDeletion waits for
    // it in either case.
    mContext->providerFinished.signal();
}

void MidiProvider::runReader()
{
    base::core::DelegatingInputStream in(mSocket->getInputStream(), &base::core::TextEncoding::UTF8,
                                         base::core::EndianMode::LITTLE);
    MidiProviderReader reader;
    try {
        do {
            // Zero seconds means the run loop handles what is pending on this thread and returns
            // without waiting, once before each message.
            platform::CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0.0, true);
        } while (reader.readMessage(in));
    } catch (const base::core::Exception& exception) {
        base::core::System::getErrorStream()->println(String("MIDI provider: ") + exception.getMessage());
        // The front end sees the connection end; nothing more is read from it.
        shutDown(*mSocket);
    }
    // Runs after an orderly end and after a bad message alike, so inputs held open only by the
    // front end get their closing queued.
    closeOpenInputSlots();
}

void MidiProvider::runSender()
{
    while (mContext->isRunning()) {
        mContext->senderWake.wait();
        platform::CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0.0, true);
        performSenderCommands();
    }
    // Takes the commands queued between the last pass and the end of the loop, before the ports
    // they address are closed.
    performSenderCommands();
    for (std::int32_t slot = 0; slot < MAX_MIDI_DEVICES; ++slot) {
        if (MidiSystem::MidiOutput* output = getOutput(slot)) {
            closeOutput(*output);
        }
        if (MidiSystem::MidiInput* input = getInput(slot)) {
            closeDevice(*input);
        }
    }
}

void MidiProvider::writeProviderPass(base::core::OutputStream& out)
{
    for (const auto& error : MidiSystem::getCoreMidiApi().takeErrors()) {
        out.write(std::uint8_t{5});
        out.writeString(error->getPortName());
        out.writeBool(error->isInput());
        out.writeString(error->getMessage());
    }
    MidiSystem::PortList removed;
    MidiSystem::PortList added;
    // Both APIs get the same two lists, so a pass sends at most one message 4 and one message 3,
    // removals first.
    MidiSystem::getCoreMidiApi().updatePorts(removed, added);
    MidiSystem::getDummyMidiApi().updatePorts(removed, added);
    writePorts(out, 4, removed);
    writePorts(out, 3, added);
    std::unique_ptr<IncomingMidiEvent> event;
    // Drains until the queue is empty, so records posted meanwhile still go out in this pass,
    // under the single flush below.
    while (takeIncomingMidiEvent(event)) {
        writeIncoming(out, *event);
    }
    out.flush();
}

} // namespace engine
