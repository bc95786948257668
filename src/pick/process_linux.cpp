/*
 * Finds programs in PATH and runs them, either to collect their output or to let them go on their
 * own. runOutput reads a child's standard output through a pipe to its end and then waits for the
 * exit status; startDetached forks twice and waits only for the short-lived middle process. Both
 * pass on the current environment. Neither searches PATH, so a bare name has to go through
 * lookPath first.
 */
#include "pick/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <string_view>

extern char** environ;

namespace pick {

namespace {

// stat follows symbolic links, so a link to a program counts. The type is tested too because
// folders carry x bits as well; one x bit of owner, group or others is enough.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// argv for exec: program, then args, then a null pointer.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  // The pointers borrow the strings' memory, so program and args must outlive the vector.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Ties destroy to init on each way out of runOutput; destroy runs only after an init that
// succeeded.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

}  // namespace

std::optional<std::string> lookPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  if (env == nullptr) return std::nullopt;
  std::string_view path(env);
  size_t start = 0;
  // With <= an empty last element counts: for "/bin:" the second round starts at 5, the size, and
  // tries the working folder; start then becomes 6 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    // An empty element means the working folder.
    const std::string_view dir = end > start ? path.substr(start, end - start) : std::string_view(".");
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

base::Result<std::string> runOutput(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail(base::systemError(errno));
  FileActions fa;
  int rc = fa.ok() ? 0 : ENOMEM;
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  // The pipe's ends are close-on-exec, but the copy on 1 is not, so it survives exec. It must be
  // made before everything from 3 up is closed.
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(fa.get(), fds[1], 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
  // Asio does not open its sockets close-on-exec: a child would keep our ports.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  pid_t pid = -1;
  std::vector<char*> argv = argvOf(program, args);
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), fa.get(), nullptr, argv.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return base::fail(base::systemError(rc));
  }

  std::string out;
  char buf[4096];
  // Read to the end before waitpid: a child that writes more than the pipe holds would block for
  // ever if we waited first. The end comes only because our own write end is closed above.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::fail(base::systemError(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::fail("Programm endete mit einem Fehler");
  }
  return out;
}

base::Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv = argvOf(program, args);
  char** envp = environ;
  const char* path = program.c_str();
  const long maxFd = ::sysconf(_SC_OPEN_MAX);

  pid_t child = ::fork();
  if (child < 0) return base::fail(base::systemError(errno));
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      // Everything above the standard streams goes, our sockets included (see runOutput).
      if (::close_range(3, ~0U, 0) != 0) {
        for (long fd = 3; fd < maxFd; ++fd) ::close(static_cast<int>(fd));  // kernels before 5.9
      }
      ::execve(path, argv.data(), envp);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return base::fail(base::systemError(errno));
  }
  // Status 0 says that the second fork worked. A failed execve ends the grandchild with 127, which
  // is not reported here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return base::fail("Programm nicht startbar");
  return {};
}

}  // namespace pick
