#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <utility>
#include <vector>

class QWidget;

namespace dovarin {

// Tells a screen reader what changes where the user is not looking (a line arriving in the inbox,
// a status text), politely: it never takes the focus, and the reader finishes what it was saying
// first. What changes within one period is said together at its end, so that a flood is heard as
// one announcement a period (each status's latest text, how many lines came and the last of them)
// rather than minutes of speech behind the window. Only while one of the program's windows is the
// active one: in another program the desktop notification tells of the lines. Nothing it says is
// logged.
class Announcer : public QObject {
    Q_OBJECT
public:
    // The announcer of `widget`'s window, made with the window's first announcement.
    static Announcer* of(QWidget* widget);

    // `source` (a status panel) now shows `text`; a later text of the same source in the same
    // period replaces it.
    void statusChanged(const QObject* source, const QString& text);
    // A line entered the inbox, as the inbox shows it.
    void lineArrived(const QString& line);

    // Announcements come at most once a period; the first after a quiet one almost at once, after
    // a short gathering of what comes with it (a peer's arrival and its first line).
    static constexpr int kPeriodMs = 2000;
    static constexpr int kGatherMs = 150;
    // Before Qt 6.8, how long the notification stays shown.
    static constexpr int kShownMs = 1000;
    // A line is said up to this many characters.
    static constexpr int kLineChars = 200;

signals:
    // What was handed to the screen reader.
    void announced(const QString& text);

private:
    explicit Announcer(QWidget* window);
    bool heard() const;
    void schedule();
    void announce();
    QString composed() const;

    QWidget* window_;
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    QWidget* board_ = nullptr; // the notification shown with each announcement
#endif
    std::vector<std::pair<const QObject*, QString>> statuses_; // in the order they changed
    std::vector<std::pair<const QObject*, QString>> said_;     // each source's text said last
    int lines_ = 0;
    QString lastLine_;
    QTimer timer_;
    QElapsedTimer sinceAnnounced_;
};

} // namespace dovarin
