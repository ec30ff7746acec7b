#pragma once

// Answers the program's modal boxes from a test: records each box (caption, text, icon, cause)
// as it opens and presses its button, so handlers that show boxes run to their end.
// What users see is unchanged: the boxes are the real ones.

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <functional>

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QString cause; // the informative text under the main one
};

class ModalAnswerer : public QObject {
public:
    // onOpen runs while the box is open (inside its modal loop), before it is answered.
    explicit ModalAnswerer(std::function<void(const SeenBox&)> onOpen = {}) : onOpen_(std::move(onOpen)) {
        qApp->installEventFilter(this);
        answerLater(qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); // one already open
    }
    ~ModalAnswerer() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    // What runs while each box to come is open, as onOpen above.
    void setOnOpen(std::function<void(const SeenBox&)> onOpen) { onOpen_ = std::move(onOpen); }

    QList<SeenBox> boxes;
    QStringList texts() const {
        QStringList t;
        for (const auto& b : boxes)
            t << b.text;
        return t;
    }
    // While held, boxes stay open: lets a test look at the window while a box is up. Letting go
    // answers the box that is open.
    void hold(bool hold) {
        hold_ = hold;
        if (!hold_) answerLater(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    }

protected:
    // A box is shown before its modal loop starts: it is seen and answered from that loop, by a
    // queued call.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The receiver first: events posted from other threads to other objects pass here too,
        // and only a box's own show event is read.
        if (auto* box = qobject_cast<QMessageBox*>(watched); box && event->type() == QEvent::Show)
            answerLater(box);
        return false;
    }

private:
    void answerLater(QMessageBox* box) {
        if (!box) return;
        QMetaObject::invokeMethod(
            this, [this, box = QPointer<QMessageBox>(box)] { answer(box); }, Qt::QueuedConnection);
    }

    void answer(const QPointer<QMessageBox>& box) {
        if (!box || !box->isVisible()) return;
        if (box != last_) {
            last_ = box;
            const SeenBox seen{box->windowTitle(), box->text(), box->icon(), box->informativeText()};
            boxes << seen;
            if (onOpen_) onOpen_(seen);
        }
        if (hold_ || !box || !box->isVisible()) return;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->accept();
    }

    std::function<void(const SeenBox&)> onOpen_;
    QPointer<QMessageBox> last_;
    bool hold_ = false;
};
