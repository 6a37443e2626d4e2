/*
 * Checks FetchKillSwitch and CWebLinks over real HTTP, against a small server running in threads
 * of the test process. The path in the URL selects how the server behaves, from a proper answer to
 * a redirect, a stall or an endless body. The first test pairs those paths with the expected
 * outcome; the second checks how settings become links and how a check records its result. A kill
 * needs a complete, successful download containing the phrase, so a failed one leaves the program
 * running.
 */
#include "shell/kill_switch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "shell/web_links.h"
#include "storage/error_codes.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// A small HTTP server on 127.0.0.1 whose answers depend on the path asked for.
class LocalServer {
 public:
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
  // back for Url. The thread starts last, once the listener is ready. If binding fails, no thread
  // exists and the destructor's joinable check covers that.
  explicit LocalServer(std::string fileUrl) : fileUrl_(std::move(fileUrl)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0) return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~LocalServer() {
    // The order matters: only the acceptor adds to connections_, so it must have ended before the
    // list is walked, and the listener is closed once nobody polls it.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd poll{listener_, POLLIN, 0};
      // Waits at most 50 ms at a time so that stop_ is noticed; a blocking accept could hold up
      // the destructor forever.
      if (::poll(&poll, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A thread per connection keeps a stalled or endless answer from blocking the next case.
      // Serve takes over the descriptor and closes it.
      if (fd >= 0) connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  bool Send(int fd, const std::string& data) {
    // MSG_NOSIGNAL turns a client that has hung up into a failed send; otherwise SIGPIPE would end
    // the test process.
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }

  void Serve(int fd) {
    std::string request(4096, '\0');
    const ssize_t got = ::recv(fd, request.data(), request.size(), 0);
    request.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // Skips "GET " and reads up to the next blank: in "GET /present HTTP/1.1" that blank is at 12,
    // so 12 - 4 = 8 characters are taken.
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    // Without a length the client cannot tell a finished body from a broken connection, which is
    // what "/no-length" is for.
    const auto answer = [&](const std::string& status, const std::string& body, bool withLength = true) {
      Send(fd, "HTTP/1.1 " + status + "\r\nConnection: close\r\n" +
                   (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") + "\r\n" + body);
    };
    const std::string killing = "notice\nkill zelvo video\n";
    if (path == "/present") {
      answer("200 OK", killing);
    } else if (path == "/absent") {
      answer("200 OK", "all is well; Kill Zelvo Video is spelled differently\n");
    } else if (path == "/no-length") {
      answer("200 OK", killing, false);
    } else if (path == "/not-found") {
      answer("404 Not Found", killing);
    } else if (path == "/to-file") {
      Send(fd, "HTTP/1.1 302 Found\r\nLocation: " + fileUrl_ + "\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/to-present") {
      Send(fd, "HTTP/1.1 302 Found\r\nLocation: /present\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/slow") {
      // Up to 60 x 50 ms = 3 s, slept in short steps so that the destructor need not wait for the
      // rest.
      for (int i = 0; i < 60 && !stop_; ++i) std::this_thread::sleep_for(50ms);
      answer("200 OK", killing);
    } else if (path == "/endless" || path == "/endless-unsized") {
      // Claims a huge file (or none) and never stops sending the phrase.
      Send(fd, path == "/endless" ? "HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      std::string chunk;
      while (chunk.size() < 16384) chunk += killing;
      // Ends when the client hangs up or the server stops. A chunk is 683 copies of the 24-byte
      // text, 16392 bytes.
      while (!stop_ && Send(fd, chunk)) {
      }
    }
    ::close(fd);
  }

  std::string fileUrl_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

TEST(KillSwitch, OnlyAWholeHttpFileWithThePhraseKills) {
  test::TempDir dir;
  // Holds the phrase, so following the redirect to this file would show up as a kill.
  std::ofstream(dir / "inhibit.txt") << "kill zelvo video\n";
  LocalServer server("file://" + (dir / "inhibit.txt").string());

  struct Case {
    const char* path;
    bool kill;
    bool ok;
  };
  // "/closed" matches no branch in Serve, so its connection is closed without an answer. "/absent"
  // shows that a good download without the phrase is no error.
  const Case cases[] = {
      {"/present", true, true},    {"/absent", false, true},      {"/to-present", true, true},
      {"/no-length", false, false}, {"/not-found", false, false}, {"/to-file", false, false},
      {"/endless", false, false},  {"/endless-unsized", false, false}, {"/slow", false, false},       {"/closed", false, false},
  };
  for (const auto& c : cases) {
    KillSwitchRequest request{server.Url(c.path), "ZelvoVideoRecovery-test", 1000, 64 * 1024};
    const auto start = std::chrono::steady_clock::now();
    const KillSwitchAnswer answer = FetchKillSwitch(request);
    EXPECT_EQ(answer.killRequested, c.kill) << c.path;
    EXPECT_EQ(answer.error == 0, c.ok) << c.path << " error " << answer.error;
    // Bounded by the timeout whatever the server does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.path;
  }
  // Other schemes are refused outright.
  EXPECT_FALSE(FetchKillSwitch({"file://" + (dir / "inhibit.txt").string(), "", 1000}).killRequested);
  EXPECT_EQ(KillSwitchRequest{}.timeoutMs, 5000);
}

TEST(KillSwitch, LinksFollowTheSettings) {
  const auto config = ParseIni(
      "[WebLinks]\nUseHttps=0\nSiteHost=example.org:8080\nDownloadHost=evil.org/x?\nKillSwitchPath=/k.txt\n");
  // UseHttps=0 also applies to the default download host, and a port in SiteHost is kept.
  CWebLinks links(ReadWebSettings(&config));
  EXPECT_EQ(links.guideUrl, "http://example.org:8080/guide/video-recovery.html");
  EXPECT_EQ(links.aboutUrl, "http://example.org:8080/about.html");
  EXPECT_EQ(links.supportUrl, "http://example.org:8080/support.html");
  EXPECT_EQ(links.killSwitch.url, "http://download.zelvo.com/k.txt");  // a malformed host keeps the default

  CWebLinks defaults(ReadWebSettings(nullptr));
  EXPECT_EQ(defaults.killSwitch.url, "https://download.zelvo.com/software/zelvo/uninstall/inhibit.txt");

  // The check records that it ran, also when the download fails.
  LocalServer server("");
  // The failing check comes first, so killRequested is seen to stay false and then to change on
  // the good answer.
  links.killSwitch.url = server.Url("/closed");
  EXPECT_NE(links.CheckKillSwitch(), 0);
  EXPECT_TRUE(links.killChecked);
  EXPECT_FALSE(links.killRequested);
  links.killSwitch.url = server.Url("/present");
  EXPECT_EQ(links.CheckKillSwitch(), 0);
  EXPECT_TRUE(links.killRequested);
}

}  // namespace
}  // namespace zelvo
