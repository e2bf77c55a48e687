#pragma once
// What the widget tests add to the platform doubles: finding a component by
// its name.

#include <QObject>
#include <QString>

#include "PortDoubles.h"

namespace velamira::guitest {

// The component called `name` below `root`, or null.
template <typename T>
T* Component(const QObject& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}

}  // namespace velamira::guitest
