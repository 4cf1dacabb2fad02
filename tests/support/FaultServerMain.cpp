// vek-faultserver: the tests' fault server, started by hand or by the
// benchmark. Every target vek calls gets one answer: a body announced as a
// petabyte, chunks without end, or a JSON document of exactly BYTES bytes
// that serves as request, version and list answer: padded by one long
// string (document), or by an array of empty objects, the shape that costs
// a reader the most per byte (wide). Runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "FaultServer.h"

namespace {

constexpr const char* kUsage =
    "usage: vek-faultserver huge-length | endless-chunks | document BYTES | wide BYTES\n";

std::optional<std::size_t> ParseSize(std::string_view text) {
  std::size_t size = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return size;
}

constexpr std::string_view kMembers =
    R"({"id":"x","status":"accepted","recipient":"me","name":"fault-server","version":"1",)";

// An object of exactly size bytes, padded by one string member; none when
// the members alone are longer.
std::optional<std::string> Document(std::size_t size) {
  const std::string head = std::string(kMembers) + R"("padding":")";
  const std::string tail = "\"}";
  if (size < head.size() + tail.size()) return std::nullopt;
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// The same object padded by an array of empty objects, white space making up
// the last bytes.
std::optional<std::string> WideDocument(std::size_t size) {
  const std::string head = std::string(kMembers) + R"("padding":[{})";
  const std::string tail = "]}";
  if (size < head.size() + tail.size()) return std::nullopt;
  std::string document = head;
  document.reserve(size);
  while (document.size() + 3 + tail.size() <= size) document += ",{}";
  document.append(size - document.size() - tail.size(), ' ');
  return document + tail;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view shape = argc > 1 ? argv[1] : "";
  const std::optional<std::size_t> size = argc == 3 ? ParseSize(argv[2]) : std::nullopt;
  std::optional<std::string> document;
  if (size && shape == "document") document = Document(*size);
  if (size && shape == "wide") document = WideDocument(*size);
  testsupport::FaultAction action;
  if (shape == "huge-length" && argc == 2) {
    action = testsupport::HugeContentLength(200);
  } else if (shape == "endless-chunks" && argc == 2) {
    action = testsupport::EndlessChunks(200);
  } else if (document) {
    action = testsupport::Respond(200, *document);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  testsupport::FaultScript script;
  for (const char* target :
       {"/version", "/v1/requests", "/v1/requests/x", "/v1/requests/x/cancel"}) {
    script[target] = action;
  }

  // Blocked before the server threads start, so that they inherit the mask
  // and only sigwait below sees the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  testsupport::FaultServer server(std::move(script), {}, std::chrono::hours(24));
  if (!server.Start()) {
    std::fputs("vek-faultserver: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  std::printf("fault server on %s (Ctrl-C stops it)\n", server.BaseUrl().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  return 0;
}
