#pragma once
// Several hosts on one machine for discovery tests: one network namespace per
// host, each with a veth link "eth0" into a bridge that lives in a namespace of
// its own. Needs real root and iproute2. Every namespace is deleted again when
// the lab goes away; ones left behind by a crashed run are swept at the next start.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace netns {

// Runs cmd through the shell; returns its exit status and puts what it printed into out.
inline int shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 512> buf;
  std::string text;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
  int st = ::pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Root of the machine, not root mapped inside a user namespace, and the ip tool.
inline bool available() {
  if (::geteuid() != 0) return false;
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 1, outside = 1, count = 0;
  if (!(map >> inside >> outside >> count) || inside != 0 || outside != 0 || count < 4294967295UL) return false;
  return shell("ip -V") == 0;
}

// Runs fn on a new thread inside namespace name and waits for it. Sockets made
// there stay in that namespace, and so do threads started there.
inline bool runIn(const std::string& name, const std::function<void()>& fn) {
  bool ok = false;
  std::thread t([&] {
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int rc = ::setns(fd, CLONE_NEWNET);
    ::close(fd);
    if (rc != 0) return;
    ok = true;
    fn();
  });
  t.join();
  return ok;
}

class Lab {
 public:
  static constexpr const char* kPrefix = "twdisc";

  // hosts namespaces with addresses 10.77.0.1, .2, ... /24 and a bridge namespace
  // whose bridge has 10.77.0.254 for listening in on the link. Addresses are per
  // namespace, so labs of parallel tests do not meet.
  explicit Lab(int hosts) {
    sweepStale();
    static std::atomic<int> counter{0};
    const std::string stem = std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    bridge_ = stem + "-br";
    if (!add(bridge_)) return;
    if (!run("ip -n " + bridge_ + " link set lo up") ||
        !run("ip -n " + bridge_ + " link add br0 type bridge mcast_snooping 0") ||
        !run("ip -n " + bridge_ + " addr add " + bridgeAddr() + "/24 dev br0") ||
        !run("ip -n " + bridge_ + " link set br0 up"))
      return;
    for (int i = 0; i < hosts; ++i) {
      std::string ns = stem + "-h" + std::to_string(i);
      std::string port = "p" + std::to_string(i);
      if (!add(ns)) return;
      hosts_.push_back(ns);
      if (!run("ip -n " + bridge_ + " link add " + port + " type veth peer name eth0 netns " + ns) ||
          !run("ip -n " + bridge_ + " link set " + port + " master br0 up") ||
          !run("ip -n " + ns + " link set lo up") ||
          !run("ip -n " + ns + " addr add " + addr(i + 1) + "/24 dev eth0") ||
          !run("ip -n " + ns + " link set eth0 up"))
        return;
    }
    ok_ = true;
  }

  ~Lab() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) shell("ip netns del " + *it);
  }
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& host(int i) const { return hosts_.at(static_cast<size_t>(i)); }
  const std::string& bridge() const { return bridge_; }
  // Joins namespace ns (a host of another lab) to this lab's bridge through a second
  // interface ifname with address cidr; it goes away with either namespace.
  bool plug(const std::string& ns, const std::string& ifname, const std::string& cidr) {
    const std::string port = "x" + std::to_string(plugs_++);
    return run("ip -n " + bridge_ + " link add " + port + " type veth peer name " + ifname + " netns " + ns) &&
           run("ip -n " + bridge_ + " link set " + port + " master br0 up") &&
           run("ip -n " + ns + " addr add " + cidr + " dev " + ifname) &&
           run("ip -n " + ns + " link set " + ifname + " up");
  }

  // The address of host i (0-based); bridgeAddr() is the listening address on the bridge.
  std::string hostAddr(int i) const { return addr(i + 1); }
  std::string bridgeAddr() const { return addr(254); }

 private:
  static std::string addr(int last) { return "10.77.0." + std::to_string(last); }

  bool run(const std::string& cmd) {
    std::string out;
    if (shell(cmd, &out) == 0) return true;
    error_ = cmd + ": " + out;
    return false;
  }

  bool add(const std::string& name) {
    if (!run("ip netns add " + name)) return false;
    created_.push_back(name);
    return true;
  }

  // Namespaces of runs whose process is gone (a crash skips the destructor).
  static void sweepStale() {
    DIR* d = ::opendir("/run/netns");
    if (d == nullptr) return;
    std::vector<std::string> stale;
    const std::string prefix = kPrefix;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind(prefix, 0) != 0) continue;
      long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : stale) shell("ip netns del " + name);
  }

  bool ok_ = false;
  std::string error_;
  std::string bridge_;
  std::vector<std::string> hosts_;
  std::vector<std::string> created_;
  int plugs_ = 0;
};

}  // namespace netns
