#pragma once

// Typing as a user types: key by key, any character (QTest's own typing takes Latin-1 only).

#include <QString>
#include <QTest>
#include <QWidget>

// The key a character is typed with: Tab, Backspace, Return and Escape for their control
// characters, else the key of its upper case, carrying the character as its text.
inline void typeKey(QWidget* w, QChar c) {
    switch (c.unicode()) {
    case '\t':
        QTest::keyClick(w, Qt::Key_Tab);
        return;
    case '\b':
        QTest::keyClick(w, Qt::Key_Backspace);
        return;
    case '\r':
        QTest::keyClick(w, Qt::Key_Return);
        return;
    case 0x1b:
        QTest::keyClick(w, Qt::Key_Escape);
        return;
    default:
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

// Types `text` into `w`.
inline void type(QWidget* w, const QString& text) {
    for (QChar c : text)
        typeKey(w, c);
}

// Types `text` into `window`, each key to the control that has the focus when its turn comes,
// as behind a busy window.
inline void typeAtFocus(QWidget* window, const QString& text) {
    for (QChar c : text) {
        QWidget* focus = window->focusWidget();
        QVERIFY2(focus, "no control has the focus");
        typeKey(focus, c);
    }
}
