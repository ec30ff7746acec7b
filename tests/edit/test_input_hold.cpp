// The hold on one part of a window, and the port results come back through, without the window:
// a part with two fields and a button.

#include "ui/InputHold.h"
#include "client/ResultPort.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

using namespace dovarin;

namespace {

// Checks what an InputHold gives back to a small form when it is released, and how a ResultPort
// delivers calls posted from other threads. The hold cases build a fresh Part, engage the hold,
// send real key or mouse events, release, then compare the fields' texts and the click count. The
// port case needs no window, only a receiver object and a running event loop.
struct Part {
    QWidget window;
    QWidget* part = new QWidget(&window);
    QLineEdit* first = new QLineEdit(part);
    QLineEdit* second = new QLineEdit(part);
    QPushButton* button = new QPushButton("OK", part);
    // Members are built in declaration order, so the hold must follow the part it takes and the
    // spy must follow the button. Both are destroyed before the window deletes its children.
    InputHold hold{part};
    QSignalSpy pressed{button, &QPushButton::clicked};

    Part() {
        first->setObjectName("first");
        second->setObjectName("second");
        button->setObjectName("button");
        button->setFocusPolicy(Qt::StrongFocus);
        setTabOrder(first, second);
        setTabOrder(second, button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        first->setFocus();
    }
    static void setTabOrder(QWidget* a, QWidget* b) { QWidget::setTabOrder(a, b); }
    // Each key to the control focused now, as the user types it.
    void type(const QString& keys) {
        for (QChar c : keys) {
            // Looked up again for each key, because a Tab that takes effect changes which control
            // the next key belongs to.
            QWidget* focus = window.focusWidget();
            if (c == '\t')
                QTest::keyClick(focus, Qt::Key_Tab);
            else if (c == ' ')
                QTest::keyClick(focus, Qt::Key_Space, Qt::NoModifier);
            else if (c == 'V')
                QTest::keyClick(focus, Qt::Key_V, Qt::ControlModifier);
            else
                QTest::keyClick(focus, c.toLatin1());
        }
    }
};

} // namespace

class TestInputHold : public QObject {
    Q_OBJECT

private slots:
    void release_data();
    void release();
    void pressOfTheRunningControlIsDropped();
    void portRunsCallsInOrderUntilClosed();
};

void TestInputHold::release_data() {
    QTest::addColumn<QString>("typed"); // during the hold; V is Ctrl+V
    QTest::addColumn<bool>("textOnly");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("presses");
    QTest::newRow("keys in order") << "abc" << false << "abc" << "" << 0;
    QTest::newRow("a Tab moves the keys after it") << "ab\tcd" << false << "ab" << "cd" << 0;
    // Focus starts in the first field: one Tab leads to the second, another to the button, and
    // Space clicks it once.
    QTest::newRow("Tabs then Space press the button") << "\t\t " << false << "" << "" << 1;
    QTest::newRow("after a failure, the press is dropped") << "\t\t " << true << "" << "" << 0;
    // Tab still counts with TextOnly: a lands in the first field, b in the second.
    QTest::newRow("after a failure, text stays") << "a\tb" << true << "a" << "b" << 0;
    QTest::newRow("a paste takes the clipboard of its time") << "xV" << false << "xPASTE" << "" << 0;
}

void TestInputHold::release() {
    QFETCH(QString, typed);
    QFETCH(bool, textOnly);
    Part p;
    QTRY_VERIFY(p.first->hasFocus());
    QGuiApplication::clipboard()->setText("PASTE");
    p.hold.engage();
    p.type(typed);
    QCOMPARE(p.first->text(), QString()); // nothing acted yet
    // Changed between the typing and the release, so that a paste reading the clipboard too late
    // would give xLATER instead of xPASTE.
    QGuiApplication::clipboard()->setText("LATER");

    p.hold.release(textOnly ? InputHold::Give::TextOnly : InputHold::Give::All);

    QTEST(p.first->text(), "first");
    QTEST(p.second->text(), "second");
    QTEST(int(p.pressed.count()), "presses");
    QVERIFY(!p.hold.isEngaged());
}

void TestInputHold::pressOfTheRunningControlIsDropped() {
    Part p;
    p.button->setFocus();
    QTRY_VERIFY(p.button->hasFocus());
    // With the button named here, both its mouse click and its Space press must be gone after the
    // release.
    p.hold.engage(p.button);
    QTest::mouseClick(p.button, Qt::LeftButton);
    p.type(" ");
    p.hold.release();
    QCOMPARE(p.pressed.count(), 0);
    p.hold.engage(); // another step: its presses are kept
    QTest::mouseClick(p.button, Qt::LeftButton);
    p.hold.release();
    // The spy is never cleared, so this total covers both rounds: 0 from the first, 1 from the
    // second.
    QCOMPARE(p.pressed.count(), 1);
}

void TestInputHold::portRunsCallsInOrderUntilClosed() {
    auto receiver = std::make_unique<QObject>();
    const std::shared_ptr<ResultPort> port = ResultPort::create(receiver.get());
    QList<int> ran;
    // Joined before the check, so all three calls are posted before QTRY_COMPARE turns this
    // thread's event loop.
    std::thread([port, &ran] {
        for (int i = 0; i < 3; ++i)
            port->post([&ran, i] { ran << i; });
    }).join();
    QTRY_COMPARE(ran, (QList<int>{0, 1, 2}));
    port->close();
    std::thread([port, &ran] { port->post([&ran] { ran << 9; }); }).join();
    QTest::qWait(20); // a wake-up, had one been made, would have run
    QCOMPARE(ran, (QList<int>{0, 1, 2}));
    // Held by a unique_ptr so that it can be destroyed here, while the port is still referenced.
    receiver.reset();
    port->post([&ran] { ran << 10; }); // the receiver gone: dropped, no crash
    QCOMPARE(ran.size(), 3);
}

QTEST_MAIN(TestInputHold)
#include "test_input_hold.moc"
