#pragma once

// A bus signal delivered as a Qt signal. A relay object declares the bus signal as a Qt signal
// with its D-Bus argument types; connectBusSignal() hands it the bus signal, and the receiver
// connects to the relay with a member-function pointer, so the compiler checks the handler.
// QtDBus names its receiver only by a string: this one is built from the relay's own signal,
// never written by hand. The signature the relay's types make is the one asked for: a signal of
// another shape is not delivered, rather than read half.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QMetaMethod>
#include <QString>

#include <type_traits>

namespace dovarin {

// Where a bus signal comes from. An empty service is any sender: naming one makes Qt ask the bus
// for its owner, and wait for the answer.
struct BusSignalSource {
    QString service;
    QString path;
    QString interface;
};

namespace detail {

template <typename... Args> QString busSignature() {
    QString signature;
    ((signature += QLatin1String(QDBusMetaType::typeToSignature(QMetaType::fromType<std::decay_t<Args>>()))),
     ...);
    return signature;
}

template <typename Relay, typename... Args> QByteArray relayMember(void (Relay::*signal)(Args...)) {
    // The form SIGNAL() makes: the signal code, then the normalized signature.
    return QByteArray::number(QSIGNAL_CODE) + QMetaMethod::fromSignal(signal).methodSignature();
}

} // namespace detail

// Relays the bus signal `name` from `source` to `relay`'s `signal`, until disconnectBusSignal().
template <typename Relay, typename... Args>
bool connectBusSignal(QDBusConnection& bus, const BusSignalSource& source, const QString& name, Relay* relay,
                      void (Relay::*signal)(Args...)) {
    return bus.connect(source.service, source.path, source.interface, name, detail::busSignature<Args...>(),
                       relay, detail::relayMember(signal).constData());
}

template <typename Relay, typename... Args>
bool disconnectBusSignal(QDBusConnection& bus, const BusSignalSource& source, const QString& name,
                         Relay* relay, void (Relay::*signal)(Args...)) {
    return bus.disconnect(source.service, source.path, source.interface, name, detail::busSignature<Args...>(),
                          relay, detail::relayMember(signal).constData());
}

} // namespace dovarin
