#include "ui/FailureLog.h"

#include "ui/UiLog.h"

namespace dovarin {

namespace {

const char* lookupErrorName(LookupError error) {
    switch (error) {
    case LookupError::None:
        return "none";
    case LookupError::NotFound:
        return "name not known";
    case LookupError::NoAnswer:
        return "name server did not answer";
    case LookupError::System:
        return "system error";
    }
    return "";
}

} // namespace

void logLookupFailure(const LookupResult& result) {
    // The name is not written: it may be one that a LAN host announced.
    QByteArray why = lookupErrorName(result.error);
    if (result.cause)
        why += ' ' + QByteArray(result.cause.message().c_str());
    if (result.notOnLan)
        why += "; no computer on the local network answers to it";
    qCWarning(lcUi).noquote() << "name lookup failed:" << why;
}

void logSendFailure(const SendResult& result, const QString& address) {
    if (result.error == SendError::TooLong) {
        qCWarning(lcUi).noquote() << "send to" << address << "refused: the line is" << result.overBy
                                  << "bytes over the limit; nothing sent";
        return;
    }
    const std::string why = result.cause                              ? result.cause.message()
                            : result.error == SendError::NotConnected ? "no connection open"
                                                                      : "no system error";
    // A message cut on its way: how much of it arrived, as its box says.
    const Delivery& d = result.delivered;
    const QString arrived =
        d.lines == 0 ? QString()
                     : QStringLiteral("; %1 of %2 lines arrived whole%3")
                           .arg(d.wholeLines)
                           .arg(d.lines)
                           .arg(d.piece ? QStringLiteral(", and the start of the next") : QString());
    qCWarning(lcUi).noquote() << "send to" << address
                              << "failed:" << (QString::fromStdString(why) + arrived);
}

} // namespace dovarin
