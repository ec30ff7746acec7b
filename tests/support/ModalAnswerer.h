#pragma once

// Answers the program's modal boxes from a test: records each box (caption, text, icon)
// as it opens and presses its button, so handlers that show boxes run to their end.
// What users see is unchanged: the boxes are the real ones.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

class ModalAnswerer : public QObject {
public:
    // onOpen runs while the box is open (inside its modal loop), before it is answered.
    explicit ModalAnswerer(std::function<void(const SeenBox&)> onOpen = {}) : onOpen_(std::move(onOpen)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

    QList<SeenBox> boxes;
    QStringList Texts() const {
        QStringList t;
        for (const auto& b : boxes)
            t << b.text;
        return t;
    }
    // Leave boxes open until Release(): lets a test look at the window while a box is up.
    void Hold(bool hold) { hold_ = hold; }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box != last_) {
            last_ = box;
            SeenBox seen{box->windowTitle(), box->text(), box->icon()};
            boxes << seen;
            if (onOpen_)
                onOpen_(seen);
        }
        if (!hold_ && box->isVisible())
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
    }

    std::function<void(const SeenBox&)> onOpen_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
    bool hold_ = false;
};
