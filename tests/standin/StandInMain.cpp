// vek-standin: the tests' stand-in service, started by hand to try every verb
// locally. Runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "StandIn.h"

namespace {

constexpr const char* kUsage = "usage: vek-standin [--port N] [--tls] [--token T]\n";

std::optional<int> ParsePort(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--port" && i + 1 < argc && ParsePort(argv[i + 1])) {
      options.port = *ParsePort(argv[++i]);
    } else if (arg == "--token" && i + 1 < argc) {
      options.token = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // The request lines: method, target and status, never a header's value.
  std::mutex output;
  options.onRequest = [&output](const standin::RecordedRequest& request, int status) {
    std::lock_guard lock(output);
    std::printf("%s %s -> %s\n", request.method.c_str(), request.target.c_str(),
                status == 0 ? "closed" : std::to_string(status).c_str());
    std::fflush(stdout);
  };

  // Blocked before the server threads start, so that they inherit the mask
  // and only sigwait below sees the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  standin::StandIn service(options);
  if (!service.Start()) {
    std::fprintf(stderr, "vek-standin: cannot listen on 127.0.0.1 port %d\n", options.port);
    return 1;
  }
  {
    std::lock_guard lock(output);
    std::printf("stand-in service on %s (Ctrl-C stops it)\n", service.BaseUrl().c_str());
    if (options.tls) {
      std::printf("its certificate is signed by the test CA: SSL_CERT_FILE=%s\n",
                  standin::TestDataPath("test-ca.pem").c_str());
    }
    std::fflush(stdout);
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  return 0;
}
