/*
 * Backs the capture clock interface with LocalTimeNow, keeping no state between calls.
 */
#include "capture/CapturePorts.h"

namespace velamira {

TLocalTime TSystemClock::Now() { return LocalTimeNow(); }

}  // namespace velamira
