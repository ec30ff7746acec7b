#pragma once

#include <QByteArray>

namespace dovarin {

// A connection to a bus that has logged us in and answered Hello, ready to carry messages.
struct BusLink {
    int fd = -1;            // non-blocking; whoever holds the link closes it
    QByteArray uniqueName;  // what the bus answered Hello with
    QByteArray unread;      // bytes the bus sent after its answer to Hello (its NameAcquired)
    QByteArray address;     // the bus's address, for the log
};

// How long the bus itself may take to answer a call of its own (Hello, NameHasOwner, AddMatch…)
// while something waits: a healthy dbus-daemon answers within a millisecond.
inline constexpr int kBusAnswerBoundMs = 500;

// Qt's D-Bus library waits on a bus without a bound of ours: its connect (on its one thread,
// which every connection of the process shares) and each blocking call its accessibility bridge
// or platform theme makes on the UI thread. So Qt is given a relay instead of the bus: a local
// socket of our own, served on a thread of its own, that carries every message both ways over
// `link`. It answers Qt's Hello itself with the name the bus gave `link`, so Qt's connect never
// waits on the bus. A call that the bus itself leaves unanswered past kBusAnswerBoundMs (a call to
// the bus, or the relay's own question to it while a call to a service waits) makes the relay
// leave the bus: every call still waiting gets an error at once, and so does every later call,
// on a connection that Qt still sees open; the log says why, once. The accessibility bus's address, which Qt's
// screen-reader bridge asks the session bus for (org.a11y.Bus GetAddress), is answered with a
// relay of its own over a probed connection, made off the relay's thread; an accessibility bus
// that fails the probe is answered with an error, and the bridge stays off. Returns the relay's
// address, or empty if it could not be made (then the link is closed and the log says why).
QByteArray startBusRelay(BusLink link, const char* busName);

// --- The wire form of a message, as far as the relay and the probe read it ---

// The length of the message at the start of `bytes` once its fixed header is there: 0 while fewer
// than 16 bytes are, -1 for bytes that are no message (another byte order, protocol or a length
// over the protocol's 128 MiB).
qint64 busMessageLength(const QByteArray& bytes);

// What a message is, read from its header.
struct BusMessageHead {
    char type = 0; // 1 call, 2 return, 3 error, 4 signal
    quint8 flags = 0;
    quint32 serial = 0;
    quint32 replySerial = 0; // 0 when it answers nothing
    QByteArray member;
    QByteArray destination;
    QByteArray sender;
};
// The head of one whole message (busMessageLength long).
BusMessageHead readBusMessageHead(const QByteArray& message);

// The first argument of a whole message whose body starts with a string (Hello's answer).
QByteArray busMessageFirstString(const QByteArray& message);

} // namespace dovarin
