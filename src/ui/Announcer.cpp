#include "ui/Announcer.h"

#include "ui/NotificationTexts.h"

#include <QAccessible>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleAnnouncementEvent>
#endif
#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace dovarin {

namespace {

// Qt before 6.8 has no announcement of its own: a notification, shown with the text as its name,
// is what a screen reader speaks as soon as it shows. It is a transparent pixel and takes neither
// the focus nor the pointer.
class AnnouncementBoard : public QWidget {
    Q_OBJECT
public:
    explicit AnnouncementBoard(QWidget* window) : QWidget(window) {
        setObjectName("announcementBoard");
        setGeometry(0, 0, 1, 1);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
};

} // namespace

Announcer* Announcer::of(QWidget* widget) {
    QWidget* window = widget->window();
    auto* announcer = window->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly);
    return announcer ? announcer : new Announcer(window);
}

Announcer::Announcer(QWidget* window) : QObject(window), window_(window) {
    setObjectName("announcer");
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { announce(); });
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    board_ = new AnnouncementBoard(window);
#endif
}

// Said while the user is in the program: in another one the desktop notification tells of the
// lines, and a screen reader would say each of them twice.
bool Announcer::heard() const {
    return window_->isVisible() && QApplication::activeWindow();
}

void Announcer::statusChanged(const QObject* source, const QString& text) {
    if (!heard()) return;
    for (auto& [shown, latest] : statuses_) {
        if (shown == source) {
            latest = text;
            return;
        }
    }
    statuses_.emplace_back(source, text);
    schedule();
}

void Announcer::lineArrived(const QString& line) {
    if (!heard()) return;
    ++lines_;
    lastLine_ = line;
    schedule();
}

void Announcer::schedule() {
    if (timer_.isActive()) return;
    const qint64 since = sinceAnnounced_.isValid() ? sinceAnnounced_.elapsed() : kPeriodMs;
    timer_.start(int(std::max<qint64>(kGatherMs, kPeriodMs - since)));
}

QString Announcer::composed() const {
    QStringList parts;
    for (const auto& [source, text] : statuses_) {
        // A text that changed and came back within the period has not changed for the listener.
        const auto said = std::find_if(said_.begin(), said_.end(), [&](const auto& s) { return s.first == source; });
        if (!text.isEmpty() && (said == said_.end() || said->second != text)) parts << text;
    }
    if (lines_ > 0) {
        QString line = lastLine_.size() > kLineChars ? lastLine_.left(kLineChars) + QChar(0x2026) : lastLine_;
        parts << (lines_ == 1 ? line : notificationTexts().summary(lines_) + QStringLiteral(". ") + line);
    }
    return parts.join(QStringLiteral(". "));
}

void Announcer::announce() {
    const QString text = composed();
    for (const auto& [source, latest] : statuses_) {
        const auto said = std::find_if(said_.begin(), said_.end(), [&](const auto& s) { return s.first == source; });
        if (said == said_.end())
            said_.emplace_back(source, latest);
        else
            said->second = latest;
    }
    statuses_.clear();
    lines_ = 0;
    lastLine_.clear();
    if (text.isEmpty()) return;
    sinceAnnounced_.start();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(window_, text);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
#else
    board_->hide();
    board_->setAccessibleName(text);
    board_->show();
    // Gone again once said, so that a review of the window does not meet it.
    QTimer::singleShot(kShownMs, board_, [board = board_, text] {
        if (board->accessibleName() == text) board->hide();
    });
#endif
    emit announced(text);
}

} // namespace dovarin

#include "Announcer.moc"
