#pragma once
// Development comfort (the "autorefresh" setting): watches the resources directory with
// inotify and, once a resource's files have been quiet for a moment after a change, re-reads
// the resources and restarts that resource when it runs. Off by default; "restart" keeps
// its meaning (it runs what was read at the last scan).

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CResourceWatcher {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t MAX_WATCHES = 4096;
  static constexpr std::chrono::milliseconds QUIET_TIME{300};

  CResourceWatcher() = default;
  ~CResourceWatcher();
  CResourceWatcher(const CResourceWatcher&) = delete;
  CResourceWatcher& operator=(const CResourceWatcher&) = delete;

  // Watches the directory and everything below it. False (logged) when inotify fails.
  bool Start(const std::string& resourcesDirectory);
  bool IsRunning() const { return m_iFd >= 0; }

  // Reads what happened since the last call, without blocking. The names of the resources
  // whose files changed and have been quiet since, each once.
  std::vector<std::string> Poll(Clock::time_point now);

private:
  // Watches the directory and its subdirectories. With a time, what is found there counts as
  // changed then (files written before the watch existed raise no event of their own).
  void Watch(const std::string& directory, const std::string& relative, const Clock::time_point* pChangedAt = nullptr);
  // The resource a path below the resources directory belongs to ("[group]/name/x" -> name).
  static std::string ResourceOf(const std::string& relative);

  int m_iFd = -1;
  std::string m_Root;
  std::map<int, std::string> m_Directories;            // watch -> directory relative to the root ("" for it)
  std::map<std::string, Clock::time_point> m_Changed;  // resource -> last change
  bool m_bWarnedFull = false;
};
