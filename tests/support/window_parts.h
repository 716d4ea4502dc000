// A window's part found by its object name, the way the tests and tools reach the widgets of a
// window whose members are private.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace testsupport {

// The one descendant of `window` of type T named `name`. Throws when there is none or more than
// one, so that a renamed or duplicated part fails the test that reaches for it with its name.
template <typename T>
T* part(const QObject* window, const char* name) {
    const QList<T*> found = window->findChildren<T*>(QLatin1String(name));
    if (found.size() != 1)
        throw std::logic_error(std::to_string(found.size()) + " parts of type " + typeid(T).name() +
                               " named \"" + name + "\" in the window");
    return found.front();
}

// The same, for a window held by a smart pointer.
template <typename T, typename Holder>
T* part(const Holder& window, const char* name) {
    return part<T>(static_cast<const QObject*>(&*window), name);
}

}  // namespace testsupport
