#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace Quarvex::Testing {

/// The control named `name` under `root`, as the user's widget tree holds it: tests reach
/// controls by their object names, never through accessors kept for them. Exactly one control
/// of type T may carry the name; none, or more than one, fails the test (and returns null, or
/// the first one found).
template <typename T> T *control(const QObject &root, const QString &name)
{
    const QList<T *> found = root.findChildren<T *>(name);
    if (found.size() != 1) {
        ADD_FAILURE() << "expected one " << T::staticMetaObject.className() << " named \""
                      << name.toStdString() << "\" under " << root.metaObject()->className()
                      << ", found " << found.size();
        return found.isEmpty() ? nullptr : found.first();
    }
    return found.first();
}

template <typename T> T *control(const QObject *root, const QString &name)
{
    return control<T>(*root, name);
}

/// Whether a window with the object name `name` is showing, as the user sees it.
inline bool windowShown(const QString &name)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [&name](const QWidget *window) {
        return window->objectName() == name && window->isVisible();
    });
}

}  // namespace Quarvex::Testing
