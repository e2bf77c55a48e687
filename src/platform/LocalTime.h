#pragma once
// The local wall-clock time, as file names and request boundaries spell it.

namespace velamira {

struct TLocalTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int millisecond = 0;
};

TLocalTime LocalTimeNow();

}  // namespace velamira
