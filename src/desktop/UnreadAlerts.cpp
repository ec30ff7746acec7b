#include "desktop/UnreadAlerts.h"

namespace dovarin {

UnreadAlerts::UnreadAlerts(QDBusConnection bus, AlertTexts texts, Timing timing, QObject* parent)
    : QObject(parent), texts_(std::move(texts)),
      notifier_(bus, {kAppName, kDesktopEntry, texts_.showAction}, timing.callTimeoutMs, this),
      badge_(bus, kDesktopEntry) {
    fold_.setSingleShot(true);
    // A coarse timer may end a few percent early: the fold is a promise of at most one per interval.
    fold_.setTimerType(Qt::PreciseTimer);
    fold_.setInterval(timing.foldMs);
    connect(&fold_, &QTimer::timeout, this, [this] { onFoldEnded(); });
    // A notification held back by a call in flight goes when that call ends, if its fold is over.
    connect(&notifier_, &DesktopNotifier::idle, this, [this] {
        if (!fold_.isActive()) sendDue();
    });
    connect(&notifier_, &DesktopNotifier::invoked, this, &UnreadAlerts::showRequested);
}

void UnreadAlerts::lineShown(const QString& line) {
    // The user sees the inbox: the line and its cue are enough.
    if (active_) return;
    ++unread_;
    latest_ = line;
    notificationDue_ = true;
    badgeDue_ = true;
    if (!fold_.isActive()) sendDue();
}

void UnreadAlerts::setWindowActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (!active) return;
    unread_ = 0;
    latest_.clear();
    notificationDue_ = false;
    badgeDue_ = false;
    fold_.stop();
    notifier_.withdraw();
    if (badge_.shown() != 0) badge_.show(0);
}

void UnreadAlerts::onFoldEnded() {
    sendDue();
}

void UnreadAlerts::sendDue() {
    bool sent = false;
    if (badgeDue_) {
        badge_.show(unread_);
        badgeDue_ = false;
        sent = true;
    }
    // One call in flight at most: a notification due now waits for its end.
    if (notificationDue_ && !notifier_.isBusy()) {
        notifier_.show(texts_.summary(unread_), notificationText(latest_));
        notificationDue_ = false;
        sent = true;
    }
    if (sent) fold_.start();
}

QString UnreadAlerts::notificationText(const QString& line) {
    QString text = line;
    if (text.size() > kBodyLimit) {
        qsizetype keep = kBodyLimit - 1;
        // Never half of a character written as two UTF-16 units.
        if (text.at(keep - 1).isHighSurrogate()) --keep;
        text = text.left(keep) + QChar(0x2026);
    }
    return text;
}

} // namespace dovarin
