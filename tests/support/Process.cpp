/*
 * Starts a child with posix_spawn, collects its output through pipes and reports how it ended.
 * Small owning wrappers release the descriptors and spawn settings on every return path.
 * RunProcess first wires the child's descriptors and signals, then spawns it, drains the pipes
 * with poll, and finally reaps it. Draining comes before waiting because a child blocked on a full
 * pipe would never exit. Reading and waiting share one deadline, and a child that misses it is
 * killed and still reaped.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Owns a descriptor; closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  // Closes the held descriptor before taking the new one, so fd must not be the one already held.
  // Without an argument it leaves the object empty, and a second call does nothing.
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Pairs init with destroy; copying is deleted so that destroy runs once per init.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Rounds down to whole milliseconds, so 0.9 ms left gives 0. A passed deadline also gives 0, since
// poll would take a negative timeout as no limit.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const Environment& environment, std::chrono::milliseconds timeout) {
  return RunProcess(program, args, environment, ChildSetup{}, timeout);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const Environment& environment, const ChildSetup& setup,
                         std::chrono::milliseconds timeout) {
  ProcessResult result;
  const bool allClosed = setup.closeStandardStreams;
  const bool pipedOut = !allClosed && (setup.out == ChildSetup::Output::Captured ||
                                       setup.out == ChildSetup::Output::ReaderGone);
  Fd outRead;
  Fd outWrite;
  Fd errRead;
  Fd errWrite;
  int fds[2];
  if (pipedOut) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      result.failure = std::string("pipe: ") + std::strerror(errno);
      return result;
    }
    outRead.Reset(fds[0]);
    outWrite.Reset(fds[1]);
    // Nobody will ever read what the child writes there.
    if (setup.out == ChildSetup::Output::ReaderGone) outRead.Reset();
  }
  if (!allClosed) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      result.failure = std::string("pipe: ") + std::strerror(errno);
      return result;
    }
    errRead.Reset(fds[0]);
    errWrite.Reset(fds[1]);
  }

  // The child performs these actions in the order added. The pipe ends must be duplicated onto 1
  // and 2 before everything from 3 up is closed, and the duplicates do not carry close-on-exec.
  SpawnActions actions;
  if (allClosed) {
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(actions.Get(), fd);
  } else {
    posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    if (pipedOut) {
      posix_spawn_file_actions_adddup2(actions.Get(), outWrite.Get(), 1);
    } else if (setup.out == ChildSetup::Output::DevFull) {
      posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/full", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addclose(actions.Get(), 1);
    }
    posix_spawn_file_actions_adddup2(actions.Get(), errWrite.Get(), 2);
  }
  // Not even a descriptor the test process forgot to mark close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);

  // The test process may block or ignore signals (the stand-in ignores
  // SIGPIPE); the child starts from the defaults, or with SIGPIPE ignored
  // when asked.
  SpawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  if (setup.ignoreSigpipe) {
    // This changes the whole test process and is not undone on return.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigdelset(&defaults, SIGPIPE);
  }
  posix_spawnattr_setsigmask(attributes.Get(), &none);
  posix_spawnattr_setsigdefault(attributes.Get(), &defaults);
  // Without these flags posix_spawn would disregard the mask and the default set.
  posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  // Pointers are taken only once argvText is complete, because growing it could move the strings.
  // The same holds for envText below.
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), envp.data());
  // The parent must drop its write ends, or read would never report end of file and the loop would
  // run to the deadline.
  outWrite.Reset();
  errWrite.Reset();
  if (spawned != 0) {
    // posix_spawn returns the error number itself, so errno is not consulted.
    result.failure = "posix_spawn " + program + ": " + std::strerror(spawned);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<char, 65536> buffer;
  // A stream that is not captured has no descriptor here, and poll skips it.
  std::array<pollfd, 2> polled{pollfd{outRead.Get(), POLLIN, 0}, pollfd{errRead.Get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  // Counts the streams still being read; with none captured the loop is skipped.
  int open = 0;
  for (const pollfd& entry : polled) open += entry.fd >= 0 ? 1 : 0;
  while (open > 0) {
    const int ready = poll(polled.data(), polled.size(), RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed; a poll error only ends the reading, and the child is still
    // waited for below.
    if (ready <= 0) {
      result.timedOut = ready == 0;
      break;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // A hang-up also counts as an event: read then returns what is left in the pipe, and 0 once
      // it is empty.
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t got = read(polled[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        polled[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }

  // The captured streams are closed; the child may still be on its way out.
  int status = 0;
  pid_t waited = 0;
  // With WNOHANG, 0 means the child is still running, so it is asked again about every millisecond
  // until the deadline.
  while (!result.timedOut) {
    waited = waitpid(pid, &status, WNOHANG);
    if (waited != 0 && !(waited < 0 && errno == EINTR)) break;
    if (RemainingMs(deadline) == 0) {
      result.timedOut = true;
      break;
    }
    usleep(1000);
  }
  if (result.timedOut) {
    // The child has not been reaped yet, so pid still names it. The blocking wait then collects it
    // and leaves no zombie.
    kill(pid, SIGKILL);
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (waited == pid) {
    // A child that exits by itself just before the kill still counts as timed out and keeps exit
    // code -1.
    if (WIFEXITED(status) && !result.timedOut) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  }
  return result;
}

// A child killed at the deadline reads "exit code -1, killed by signal 9, timed out", followed by
// the output read until then.
std::string Describe(const ProcessResult& result) {
  std::string text = "exit code " + std::to_string(result.exitCode);
  if (result.termSignal != 0) text += ", killed by signal " + std::to_string(result.termSignal);
  if (result.timedOut) text += ", timed out";
  if (!result.failure.empty()) text += ", not run: " + result.failure;
  text += "\n--- stdout ---\n" + result.out + "\n--- stderr ---\n" + result.err + "\n---";
  return text;
}

}  // namespace testsupport
