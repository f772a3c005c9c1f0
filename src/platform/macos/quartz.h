#pragma once
// The macOS frameworks the layer calls: Quartz event taps and key events (CoreGraphics), run
// loops (CoreFoundation) and the Accessibility trust check (ApplicationServices). Elsewhere the
// layer's tests compile it against a stand-in that declares the same names (tests/macos).

#if defined(__APPLE__)
#include <ApplicationServices/ApplicationServices.h>
#else
#include "quartz_stand_in.h"
#endif
