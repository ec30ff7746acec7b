#pragma once

// Finds a window's control by its objectName; a missing one ends the test run with its name.

#include <QObject>
#include <QtGlobal>

template <typename T> T* child(const QObject& root, const char* objectName) {
    auto* found = root.findChild<T*>(QLatin1String(objectName));
    if (!found) qFatal("no %s named %s", T::staticMetaObject.className(), objectName);
    return found;
}
