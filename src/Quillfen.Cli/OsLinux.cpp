// Linux implementation of Os.h. A Windows build replaces this file alone.
#include "Os.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace Os {
namespace {

// printf takes the decimal point from LC_NUMERIC; this thread uses the C
// locale while the scope lives, whatever setlocale said.
class ClassicNumbers {
 public:
  ClassicNumbers() : classic_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (classic_ != nullptr) previous_ = uselocale(classic_);
  }
  ~ClassicNumbers() {
    if (classic_ == nullptr) return;
    uselocale(previous_);
    freelocale(classic_);
  }
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

  bool Active() const { return classic_ != nullptr; }

 private:
  locale_t classic_;
  locale_t previous_ = nullptr;
};

}  // namespace

std::string_view LineBreak() { return "\n"; }

std::optional<std::string> ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool FillRandom(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string DefaultCaDirectory() {
  // Debian keeps a hashed directory here; OpenSSL then loads only the issuer
  // it needs instead of parsing the whole bundle on every connection.
  static constexpr const char* kDirectory = "/etc/ssl/certs";
  struct stat info;
  if (stat(kDirectory, &info) == 0 && S_ISDIR(info.st_mode)) return kDirectory;
  return {};
}

int FormatFixed(double value, int decimals, char* buffer, std::size_t size) {
  const ClassicNumbers classic;
  if (!classic.Active()) return -1;
  return std::snprintf(buffer, size, "%.*f", decimals, value);
}

void PrepareConsole() {}

std::optional<ClosedStreams> ReopenClosedStandardStreams() {
  ClosedStreams closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // The lowest free number is fd itself: the ones below are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return std::nullopt;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return std::nullopt;
    }
  }
  return closed;
}

}  // namespace Os
