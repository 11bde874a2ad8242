#include "host/hostLimits.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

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

// The control group of this process, from /proc/self/cgroup: the v2 path (line "0::/path") or
// the v1 memory controller's path.
void cgroupLimits(memoryLimit& current) {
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
      lower(current, cgroupValue("/sys/fs/cgroup" + path + "/memory.max"),
            "control-group memory limit");
    } else if (controllers.find("memory") != std::string::npos) {
      lower(current, cgroupValue("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"),
            "control-group memory limit");
    }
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

double usableMemoryBytes() { return findMemoryLimit().bytes; }

std::string usableMemorySource() { return findMemoryLimit().source; }

int resolveThreads(int requested) {
  if (requested > 0) {
    return requested;
  }
  const int threads = omp_get_max_threads();
  return threads > 0 ? threads : 1;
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
