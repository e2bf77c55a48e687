// The reference service against one hostile client at a time: refused
// requests whose bodies it must still read, clients that never read their
// replies, uploads racing for the last free space, and floods of refusals
// that must not flood the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "TestSupport.h"

namespace velamira {
namespace {

using namespace servicetest;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::TempDir;

constexpr auto kReplyLimit = 5s;

std::unique_ptr<TServiceProcess> StartService(const std::string& data, std::vector<std::string> args,
                                              const std::vector<std::string>& launcher = {}) {
  args.insert(args.begin(), {"--port", "0", "--data", data});
  auto service = std::make_unique<TServiceProcess>(args, std::vector<std::pair<std::string, std::string>>{}, launcher);
  EXPECT_TRUE(service->Listening()) << service->Log();
  return service;
}

std::string MultipartHead(const std::string& path, std::size_t length, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
         std::string(kBoundary) + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

// ---------------------------------------------------------------------------
// A refusal decided from the head comes after the body, on a connection
// that stays usable: a proxy that sends the whole body before it reads the
// answer gets that answer, not a broken pipe.

TEST(ServiceUnderAttack, ReadsTheBodyOfARefusedRequestBeforeAnsweringAndKeepsTheConnection) {
  TempDir data;
  auto service =
      StartService(data.Path(), {"--rate-limit", "1", "--max-upload", "1000000", "--max-video-upload", "1000000"});
  auto full = StartService(data.Path() + "/full", {"--min-free-space", "9223372036854775807"});
  const std::string body = MultipartBody(ShotParts("\xFF\xD8\xFF" + std::string(329 * 1024, 'x')));
  const auto hex = [](std::size_t n) {
    std::ostringstream text;
    text << std::hex << n;
    return text.str();
  };
  const std::string next = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(PostMultipart(service->PublicUrl() + "shots/", ShotParts(TinyJpeg())).status, 200);
  struct TCase {
    const char* label;
    const TServiceProcess* service;
    std::string request;
    int status;
  };
  const std::vector<TCase> cases = {
      {"an unknown path", service.get(), MultipartHead("/nope", body.size()) + body, 404},
      {"a wrong method", service.get(), "PUT /shots/ HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body, 405},
      {"over the budget", service.get(), MultipartHead("/shots/", body.size()) + body, 429},
      {"an update check too large", service.get(), MultipartHead("/version.php", body.size()) + body, 413},
      {"no room on the disk", full.get(), MultipartHead("/shots/", body.size()) + body, 507},
      {"a chunked body to an unknown path", service.get(),
       "POST /nope HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(body.size()) + "\r\n" + body +
           "\r\n0\r\n\r\n",
       404},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.label);
    TRawConnection client(PortOf(row.service->PublicUrl()));
    ASSERT_TRUE(client.Write(row.request + next)) << "the whole body was taken";
    std::string replies;
    const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
    while (StatusCodes(replies).size() < 2 && !client.Closed() && std::chrono::steady_clock::now() < deadline) {
      replies += client.ReadSome(kReplyLimit);
    }
    EXPECT_THAT(StatusCodes(replies), ElementsAre(row.status, 200)) << replies.substr(0, 300);
    EXPECT_FALSE(client.Closed());
  }
  for (const char* line : {"POST /nope 404", "PUT /shots/ 405", "POST /shots/ 429"}) {
    EXPECT_THAT(LogContaining(*service, line), HasSubstr(line));
  }

  // A client that waits for a go-ahead gets the answer at once instead, and
  // a body beyond the largest upload is never read.
  for (const std::string& head : {MultipartHead("/nope", body.size(), "Expect: 100-continue\r\n"),
                                  MultipartHead("/shots/", 2000000)}) {
    TRawConnection client(PortOf(service->PublicUrl()));
    client.Write(head);
    const std::string reply = client.ReadUntilClosed(kReplyLimit);
    EXPECT_EQ(StatusCodes(reply).size(), 1u) << reply;
    EXPECT_THAT(reply, HasSubstr("Connection: close"));
    EXPECT_TRUE(client.Closed());
  }
}

// ---------------------------------------------------------------------------
// Clients that do not read their replies.

// The host's TCP memory in bytes, from the kernel's own count in pages.
long long HostTcpMemory() {
  std::ifstream stat("/proc/net/sockstat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("TCP:", 0) != 0) continue;
    const std::size_t at = line.find(" mem ");
    if (at == std::string::npos) return -1;
    return std::atoll(line.c_str() + at + 5) * ::sysconf(_SC_PAGESIZE);
  }
  return -1;
}

// What 1,000 slow readers may add to the host's TCP memory: each
// connection's send buffer is 64 KiB as the kernel counts it (62.5 MiB for
// all), their own receive buffers here 8 KiB each (7.8 MiB), and the
// service resets the connections of an address past 4 MiB unread and of
// all past 64 MiB, 4 times a second. The rest is room for whatever else
// runs on the host meanwhile. Without those bounds they took about 2 MiB
// each.
constexpr long long kSlowReadersTcpMemory = 96ll << 20;

TEST(ServiceUnderAttack, SlowReadersHoldBoundedKernelMemoryAndFreeItWhenDropped) {
  // A thousand sockets here, beside everything else a test holds.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 1200) GTEST_SKIP() << "cannot open 1,000 connections with " << files.rlim_cur << " files";

  TempDir data;
  auto service = StartService(data.Path(), {});
  // A 2 MiB image: four of its replies are far more than a send buffer.
  const TReply stored = PostMultipart(service->PublicUrl() + "shots/",
                                      ShotParts("\xFF\xD8\xFF" + std::string(2 << 20, 'x')));
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string image = stored.body.substr(stored.body.rfind('/') + 1) + ".jpg";
  const std::string request = "GET /shots/" + image + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string requests = request + request + request + request;

  const long long before = HostTcpMemory();
  ASSERT_GE(before, 0);
  std::atomic<long long> peak{before};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching) {
      peak = std::max(peak.load(), HostTcpMemory());
      std::this_thread::sleep_for(20ms);
    }
  });

  // Eight addresses, each below the connection limit per address. A real
  // attacker's receive buffers are on its own host; here they are on this
  // one, so they are kept small to measure what the service holds.
  std::vector<std::unique_ptr<TRawConnection>> readers;
  for (int i = 0; i < 1000; ++i) {
    readers.push_back(std::make_unique<TRawConnection>(PortOf(service->PublicUrl()),
                                                       "127.0.0." + std::to_string(2 + i / 125), 4096));
    ASSERT_TRUE(readers.back()->Connected()) << i;
    readers.back()->Write(requests);
  }
  // Each reads a little now and then, never enough.
  for (int round = 0; round < 4; ++round) {
    for (auto& reader : readers) reader->ReadAtMost(256);
    std::this_thread::sleep_for(1s);
  }
  int cut = 0;
  for (auto& reader : readers) {
    reader->ReadUntilClosed(0ms);
    cut += reader->Closed();
  }
  const long long held = HostTcpMemory() - before;
  watching = false;
  watcher.join();

  EXPECT_LE(peak - before, kSlowReadersTcpMemory) << "peak " << (peak - before) / 1024 << " KiB";
  EXPECT_GT(cut, 0) << "some were over their address's share";
  EXPECT_LE(held, 8 * (4ll << 20) * 2) << "held at the end: " << held / 1024 << " KiB";
  EXPECT_NE(LogContaining(*service, "dropped: replies not read").find("dropped: replies not read"), std::string::npos);

  // A client that reads gets its image whole meanwhile.
  const TReply whole = Get(service->PublicUrl() + "shots/" + image);
  EXPECT_EQ(whole.status, 200) << whole.error;
  EXPECT_EQ(whole.body.size(), (2u << 20) + 3);

  // Once they are gone, nothing stays behind in the kernel.
  readers.clear();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (HostTcpMemory() - before > (4ll << 20) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(HostTcpMemory() - before, 4ll << 20);
}

// ---------------------------------------------------------------------------
// The free-space floor under many uploads at once, on a small disk of its
// own: a tmpfs mounted in a mount namespace that only the service sees.

TEST(ServiceUnderAttack, KeepsTheFreeSpaceFloorUnderConcurrentUploads) {
  TempDir root;
  const std::string disk = root.File("disk");
  std::filesystem::create_directories(disk);
  const std::vector<std::string> launcher = {
      "/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
      "mount -t tmpfs -o size=64m velamira-test \"$0\" && exec \"$@\"", disk};
  const testsupport::ProcessResult probe = testsupport::RunProcess(
      {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
       "mount -t tmpfs -o size=1m velamira-test \"$0\"", disk});
  if (probe.exitStatus != 0) GTEST_SKIP() << "no tmpfs in a user namespace here: " << probe.err;

  constexpr std::uint64_t kFloor = 32u << 20;
  constexpr std::size_t kImage = 4u << 20;
  auto service = StartService(disk, {"--min-free-space", std::to_string(kFloor), "--max-upload", "5000000",
                                     "--rate-limit", "0"},
                              launcher);
  ASSERT_TRUE(service->Listening());
  // The disk as the service sees it.
  const std::string seen = "/proc/" + std::to_string(service->Pid()) + "/root" + disk;
  const auto freeSpace = [&] {
    struct statvfs info {};
    return ::statvfs(seen.c_str(), &info) == 0 ? static_cast<long long>(info.f_bavail * info.f_frsize) : -1ll;
  };
  const long long total = freeSpace();
  ASSERT_GT(total, static_cast<long long>(kFloor)) << seen;

  std::atomic<long long> lowest{total};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching) {
      lowest = std::min(lowest.load(), freeSpace());
      std::this_thread::sleep_for(1ms);
    }
  });
  const std::string image = "\x89PNG\r\n\x1A\n" + std::string(kImage - 8, 'x');
  std::vector<long> statuses(20);
  std::vector<std::thread> uploads;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    uploads.emplace_back([&, i] {
      statuses[i] = PostMultipart(service->PublicUrl() + "shots/", ShotParts(image, "c.png")).status;
    });
  }
  for (std::thread& upload : uploads) upload.join();
  watching = false;
  watcher.join();
  lowest = std::min(lowest.load(), freeSpace());

  const long stored = std::count(statuses.begin(), statuses.end(), 200);
  EXPECT_EQ(stored + std::count(statuses.begin(), statuses.end(), 507), 20) << ::testing::PrintToString(statuses);
  EXPECT_GE(stored, 4) << "the room above the floor is used";
  EXPECT_GE(lowest.load(), static_cast<long long>(kFloor))
      << "lowest free space " << lowest / 1024 << " KiB, floor " << kFloor / 1024 << " KiB";
  // Refused uploads leave nothing, stored ones all they need.
  EXPECT_GE(total - freeSpace(), stored * static_cast<long long>(kImage));
}

// ---------------------------------------------------------------------------
// The log under 30 s of refusals from one client.

// Lines that say how many more of a kind came: "<client> <kind>: N more
// like this in the last 10 s", summed for one client and kind.
long long Summarised(const std::string& log, const std::string& clientAndKind) {
  long long total = 0;
  const std::regex summary(std::regex_replace(clientAndKind, std::regex(R"([.])"), R"(\.)") +
                           R"(: (\d+) more like this in the last)");
  for (std::sregex_iterator it(log.begin(), log.end(), summary), end; it != end; ++it) {
    total += std::stoll((*it)[1].str());
  }
  return total;
}

long long CountOf(const std::string& text, const std::string& part) {
  long long count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ServiceUnderAttack, SummarisesRefusalsSoTheLogStaysSmall) {
  TempDir data;
  auto service = StartService(data.Path(), {"--max-connections-per-address", "2", "--rate-limit", "1"});
  const int port = PortOf(service->PublicUrl());
  const std::size_t startLog = service->Log().size();

  std::atomic<bool> attacking{true};
  std::atomic<long long> notFound{0};
  std::atomic<long long> connections{0};
  std::vector<std::thread> attackers;
  // Connections over the limit of one address, as fast as they go.
  attackers.emplace_back([&] {
    std::vector<std::unique_ptr<TRawConnection>> held;
    while (attacking) {
      held.erase(std::remove_if(held.begin(), held.end(),
                                [](auto& connection) {
                                  connection->ReadUntilClosed(0ms);
                                  return connection->Closed();
                                }),
                 held.end());
      while (held.size() < 2) held.push_back(std::make_unique<TRawConnection>(port, "127.0.0.2"));
      for (int i = 0; i < 50; ++i) {
        TRawConnection refused(port, "127.0.0.2");
        ++connections;
      }
    }
  });
  // Unknown paths on one kept-alive connection, and uploads over budget.
  attackers.emplace_back([&] {
    while (attacking) {
      TRawConnection client(port, "127.0.0.3");
      for (int i = 0; i < 100 && attacking; ++i) {
        client.Write("GET /nope HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string reply = client.ReadSome(kReplyLimit);
        if (reply.rfind("HTTP/1.1 404", 0) != 0) break;
        ++notFound;
      }
    }
  });
  attackers.emplace_back([&] {
    while (attacking) PostMultipart(service->PublicUrl() + "shots/", ShotParts(TinyJpeg()));
  });
  std::this_thread::sleep_for(30s);
  attacking = false;
  for (std::thread& attacker : attackers) attacker.join();
  // What is still counted is written when the service stops.
  service->Stop(SIGTERM);
  const std::string log = service->Log().substr(startLog);

  // Per 10 s, for each client and kind: 5 lines and one that counts the
  // rest; four intervals at most in 30 s, and a handful of kinds.
  EXPECT_LT(log.size(), 64u * 1024) << log.substr(0, 4000);
  EXPECT_GT(connections + notFound, 10000) << "the attack was a flood";
  // Every refusal is still counted: written or summarised.
  EXPECT_EQ(CountOf(log, "127.0.0.3 GET /nope 404") + Summarised(log, "127.0.0.3 GET 404"), notFound.load());
  EXPECT_GT(Summarised(log, "127.0.0.2 refused: too many connections"), 1000);
  EXPECT_GT(Summarised(log, "127.0.0.1 POST 429"), 0);
}

}  // namespace
}  // namespace velamira
