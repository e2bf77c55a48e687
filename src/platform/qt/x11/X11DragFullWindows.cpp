// The class is complete in its header; this file keeps the one-file-per-class
// layout of the backends and anchors the class in the library.
#include "platform/qt/x11/X11DragFullWindows.h"
