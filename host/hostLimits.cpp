#include "host/hostLimits.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <dirent.h>
#include <sched.h>

#include <omp.h>

namespace {

struct memoryLimit {
  double bytes       = 0.0;
  const char* source = "";
};

// Takes limit when it is known and below what was found so far.
void lower(memoryLimit& current, double bytes, const char* source) {
  if (bytes > 0.0 && (current.bytes <= 0.0 || bytes < current.bytes)) {
    current.bytes  = bytes;
    current.source = source;
  }
}

double resourceLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0.0;
  }
  return static_cast<double>(limit.rlim_cur);
}

// The first number of a control-group file; 0 for "max", an absent file or anything else.
double cgroupValue(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text.empty() || text[0] < '0' || text[0] > '9') {
    return 0.0;
  }
  const double value = std::strtod(text.c_str(), nullptr);
  // cgroup v1 reports "no limit" as a huge page-rounded number.
  return value >= 9.0e18 ? 0.0 : value;
}

void cgroupLimits(memoryLimit& current) {
  for (const std::string& file : controlGroupMemoryLimitFiles()) {
    lower(current, cgroupValue(file), "control-group memory limit");
  }
}

memoryLimit findMemoryLimit() {
  memoryLimit limit;
  const long pages    = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0) {
    lower(limit, static_cast<double>(pages) * static_cast<double>(pageSize), "physical memory");
  }
  lower(limit, resourceLimit(RLIMIT_AS), "address-space limit");
  lower(limit, resourceLimit(RLIMIT_DATA), "data-segment limit");
  cgroupLimits(limit);
  return limit;
}

} // namespace

std::vector<std::string> controlGroupMemoryLimitFiles() {
  std::vector<std::string> files;
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    const size_t first  = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path        = line.substr(second + 1);
    if (controllers.empty()) {
      files.push_back("/sys/fs/cgroup" + path + "/memory.max");
    } else if (controllers.find("memory") != std::string::npos) {
      files.push_back("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
    }
  }
  return files;
}

double usableMemoryBytes() { return findMemoryLimit().bytes; }

std::string usableMemorySource() { return findMemoryLimit().source; }

int idleCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cores <= 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    cores             = online > 0 ? static_cast<int>(online) : 1;
  }
  // Runnable tasks of the whole system, this process's own among them.
  long running = -1;
  std::ifstream stat("/proc/stat");
  std::string word;
  while (stat >> word) {
    if (word == "procs_running") {
      stat >> running;
      break;
    }
  }
  if (running < 0) {
    return cores;
  }
  long own = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') {
        continue;
      }
      std::ifstream task(std::string("/proc/self/task/") + entry->d_name + "/stat");
      std::string line;
      std::getline(task, line);
      // The state follows the command name, which is in parentheses and may hold blanks.
      const size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') {
        own++;
      }
    }
    closedir(tasks);
  }
  const long others = std::max(0L, running - std::max(own, 1L));
  return static_cast<int>(std::max(1L, cores - others - (others > 0 ? 1 : 0)));
}

int resolveThreads(int requested) {
  if (requested > 0) {
    return requested;
  }
  const int threads = std::max(omp_get_max_threads(), 1);
  const char* fixed = std::getenv("OMP_NUM_THREADS");
  if (fixed != nullptr && *fixed != '\0') {
    return threads;
  }
  return std::min(threads, idleCores());
}

std::string formatBytes(double bytes) {
  char text[64];
  if (bytes >= 1073741824.0) {
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / 1073741824.0);
  } else if (bytes >= 1048576.0) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  }
  return text;
}
