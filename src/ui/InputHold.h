#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <deque>
#include <memory>

class QEvent;
class QWidget;

namespace dovarin {

// Holds the user's input to one part of a window while that part is busy, and gives it back
// afterwards in the order it came: keys, clicks and the menu key wait instead of acting or being
// lost. Drags over the part are refused meanwhile, visibly (the pointer shows no drop) and without
// loss (the source keeps what was dragged). The rest of the window is not held.
class InputHold : public QObject {
    Q_OBJECT
public:
    explicit InputHold(QWidget* part);
    ~InputHold() override;

    // The part's input is held from now on, before any other filter of the application (the
    // shortcut router's among them) sees it. Presses of `running` (the control whose step is
    // running) are dropped: one intent makes one attempt.
    void engage(QWidget* running = nullptr);
    // What a release gives back: everything, or only the text typed into a text field (after a
    // failure, the commands held meanwhile no longer mean what they meant).
    enum class Give { All, TextOnly };
    // Gives back what was held, in order, until some of it engages the hold again (a key that
    // starts the next step): the rest then waits for the next release. Each key goes to the
    // control that has the focus when its turn comes, as behind a busy window.
    void release(Give give = Give::All);
    // Forgets what was held: the part is going away.
    void discard();
    bool isEngaged() const { return engaged_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held {
        QPointer<QWidget> target;
        std::unique_ptr<QEvent> event;
        std::optional<QString> pasted; // a paste: what the clipboard or selection held then
    };
    bool isInPart(const QObject* watched) const;
    void deliver(const Held& held, Give give);

    QWidget* part_;
    QPointer<QWidget> running_;
    std::deque<Held> held_;
    bool engaged_ = false;
    bool delivering_ = false;
};

} // namespace dovarin
