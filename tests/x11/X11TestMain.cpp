// The X11 platform tests run on an X server of their own, with a window
// manager, and one QApplication on it for the whole run: Qt binds to one
// display for the life of the process.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include <iostream>
#include <memory>

#include "X11TestEnvironment.h"

namespace velamira::x11test {

namespace {
testsupport::XServer* server = nullptr;
}

testsupport::XServer& TestServer() { return *server; }

}  // namespace velamira::x11test

// For sanitizer builds: libdbus, which Qt loads to look for a session bus,
// keeps a buffer when there is none, and LeakSanitizer would fail the run
// for it at exit. Leaks in our code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as the build does to register them) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  std::unique_ptr<velamira::testsupport::XServer> server;
  try {
    server = std::make_unique<velamira::testsupport::XServer>();
  } catch (const std::exception& e) {
    std::cerr << "Cannot start the test X server: " << e.what() << "\n";
    return 1;
  }
  velamira::x11test::server = server.get();
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  velamira::x11test::server = nullptr;
  return result;
}
