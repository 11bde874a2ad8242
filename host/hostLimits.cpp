#include "host/hostLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sched.h>

#include <omp.h>

namespace {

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

} // namespace

memoryLimit usableMemory() {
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

namespace {

struct controlGroup {
  std::string controllers; ///< comma-separated; empty for the v2 hierarchy
  std::string path;
};

// The lines of /proc/self/cgroup: "id:controllers:path".
std::vector<controlGroup> controlGroups() {
  std::vector<controlGroup> groups;
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    const size_t first  = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second != std::string::npos) {
      groups.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
  }
  return groups;
}

// Whether a v1 group's controller list names controller itself ("cpu" is not "cpuset").
bool hasController(const std::string& controllers, const std::string& controller) {
  size_t start = 0;
  while (start <= controllers.size()) {
    const size_t comma = std::min(controllers.find(',', start), controllers.size());
    if (controllers.compare(start, comma - start, controller) == 0) {
      return true;
    }
    start = comma + 1;
  }
  return false;
}

// The files named file of the control groups: v2 under /sys/fs/cgroup, v1 under the controller's
// own hierarchy.
std::vector<std::string> controlGroupFiles(const std::string& controller, const std::string& v2,
                                           const std::string& v1) {
  std::vector<std::string> files;
  for (const controlGroup& group : controlGroups()) {
    if (group.controllers.empty()) {
      files.push_back("/sys/fs/cgroup" + group.path + "/" + v2);
    } else if (hasController(group.controllers, controller)) {
      std::string file = "/sys/fs/cgroup/";
      file += controller;
      file += group.path;
      file += "/";
      file += v1;
      files.push_back(file);
    }
  }
  return files;
}

} // namespace

std::vector<std::string> controlGroupMemoryLimitFiles() {
  return controlGroupFiles("memory", "memory.max", "memory.limit_in_bytes");
}

std::vector<std::string> controlGroupCpuQuotaFiles() {
  return controlGroupFiles("cpu", "cpu.max", "cpu.cfs_quota_us");
}

int quotaCores(double quota, double period) {
  if (!(quota > 0.0) || !(period > 0.0)) {
    return 0;
  }
  const double cores = std::ceil(quota / period);
  return cores >= 1.0e6 ? 0 : std::max(1, static_cast<int>(cores));
}

namespace {

// The cores the quota file allows: v2 "quota period" (or "max period") in one file, v1 the quota
// here and the period in cpu.cfs_period_us beside it. 0 for no limit or an unreadable file.
int controlGroupQuotaCores(const std::string& path) {
  std::ifstream file(path);
  std::string quota, period;
  if (!(file >> quota)) {
    return 0;
  }
  const std::string suffix = "cpu.cfs_quota_us";
  if (path.size() >= suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    std::ifstream periodFile(path.substr(0, path.size() - suffix.size()) + "cpu.cfs_period_us");
    periodFile >> period;
  } else {
    file >> period;
  }
  // "max" and v1's -1 read as no number, or as a negative one: no limit.
  return quotaCores(std::strtod(quota.c_str(), nullptr), std::strtod(period.c_str(), nullptr));
}

} // namespace

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cores <= 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    cores             = online > 0 ? static_cast<int>(online) : 1;
  }
  for (const std::string& file : controlGroupCpuQuotaFiles()) {
    const int allowed = controlGroupQuotaCores(file);
    if (allowed > 0) {
      cores = std::min(cores, allowed);
    }
  }
  return std::max(cores, 1);
}

std::string threadCountError(long long requested) {
  if (requested >= 0 && requested <= maxThreads) {
    return std::string();
  }
  return "threads must be a whole number from 1 to " + std::to_string(maxThreads) +
         " (0 or None for the default), not " + std::to_string(requested);
}

int resolveThreads(int requested) {
  if (requested > 0) {
    return std::min(requested, maxThreads);
  }
  const char* fixed = std::getenv("OMP_NUM_THREADS");
  if (fixed != nullptr && *fixed != '\0') {
    return std::clamp(omp_get_max_threads(), 1, maxThreads);
  }
  return std::min(usableCores(), maxThreads);
}

double threadAddressSpaceBytes() {
  const double mebibyte = 1048576.0;
  rlimit stack{};
  double stackBytes = 8.0 * mebibyte;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0) {
    // Unlimited: the C library's default thread stack on x86-64 (ARCH_STACK_DEFAULT_SIZE).
    stackBytes =
        stack.rlim_cur == RLIM_INFINITY ? 32.0 * mebibyte : static_cast<double>(stack.rlim_cur);
  }
  return stackBytes + 64.0 * mebibyte;
}

int threadsWithinAddressSpace(int requested, double neededBytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return requested;
  }
  // The present address space: the first field of /proc/self/statm, in pages.
  double present = 0.0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long long pages = 0;
    if (std::fscanf(statm, "%llu", &pages) == 1) {
      present = static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    }
    std::fclose(statm);
  }
  const int wanted  = resolveThreads(requested);
  const double room = static_cast<double>(limit.rlim_cur) - present - neededBytes;
  // The calling thread exists already; each further one reserves its own space.
  const double fit = room > 0.0 ? 1.0 + std::floor(room / threadAddressSpaceBytes()) : 1.0;
  if (fit >= wanted) {
    return requested;
  }
  return std::max(1, static_cast<int>(fit));
}

void runOnThreads(size_t count, const std::function<void()>& work) {
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < count; t++) {
      helpers.emplace_back(work);
    }
  } catch (const std::system_error&) {
    // No further thread to be had: the work is shared among fewer.
  }
  work();
  for (std::thread& helper : helpers) {
    helper.join();
  }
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
