// What this process may use of the machine: the memory it can allocate and the number of
// threads a parallel step runs with. The one place that asks the operating system and the
// OpenMP runtime; the sweeps, the map writer, the loaders and the flow fit all take their thread
// count from resolveThreads().
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/// The memory this process can expect to allocate and the limit that sets it, found together so
/// that a check and its message always speak of the same limit.
struct memoryLimit {
  /// Bytes: the smallest of the machine's physical memory, the address-space and data-segment
  /// limits (ulimit -v, -d) and the memory limit of the control group this process runs in
  /// (cgroup v2 memory.max, or v1 memory.limit_in_bytes); 0 when none of them is known.
  double bytes = 0.0;
  /// The limit that sets bytes: "physical memory", "address-space limit", "data-segment limit" or
  /// "control-group memory limit"; empty when bytes is 0.
  std::string source;
};

/// The memory limit of this process, read afresh on every call.
memoryLimit usableMemory();

/// The memory-limit files of the control groups this process runs in, in the order of
/// /proc/self/cgroup: the v2 group's memory.max, the v1 memory controller's
/// memory.limit_in_bytes. They need not exist.
std::vector<std::string> controlGroupMemoryLimitFiles();

/// The most threads any parallel step runs with, whoever asks (command lines, the Python
/// package, OMP_NUM_THREADS): far beyond any machine's cores, and below the counts at which the
/// OpenMP runtime fails to start its threads.
constexpr int maxThreads = 4096;

/// Why a requested thread count is refused ("threads must be ..."), or "" when it is 0 (the
/// default) or from 1 to maxThreads: for entry points that take a count from a caller.
std::string threadCountError(long long requested);

/// Threads for a parallel step: requested when positive; else OMP_NUM_THREADS when it is set;
/// else usableCores(). Never below 1 nor above maxThreads. A busy machine is met by the way work is
/// handed out (small pieces taken one at a time, so a slowed core takes fewer) and by threads that
/// sleep soon when they wait (host/waitPolicy.h), not by guessing how many cores are free.
int resolveThreads(int requested);

/// Runs work on up to count threads at once, the calling thread one of them, and returns when
/// all have ended. A thread the system refuses to start leaves the work to fewer, so work must
/// take its share from a common pool (an atomic counter) rather than count on being one of
/// count. The one place outside OpenMP where the library starts threads.
void runOnThreads(size_t count, const std::function<void()>& work);

/// The thread count for a step that will allocate neededBytes more: requested itself (0 stays 0,
/// the default), unless the address-space limit (ulimit -v) leaves no room for the threads
/// resolveThreads(requested) would start, each reserving its stack and a malloc arena of its
/// own; then as many as fit beside this process's present address space, at least 1. Physical
/// and control-group limits count only memory in use, which threads' reservations are not.
int threadsWithinAddressSpace(int requested, double neededBytes);

/// Address space one more thread reserves: its stack (the stack limit, or the C library's
/// default when unlimited) and a malloc arena (64 MiB on 64-bit systems).
double threadAddressSpaceBytes();

/// The cores this process may use: the count of its CPU affinity mask (the online processors
/// when that is unknown), capped by the CPU quota of its control group (cgroup v2 cpu.max, or
/// v1 cpu.cfs_quota_us over cpu.cfs_period_us), rounded up; at least 1.
int usableCores();

/// The CPU-quota files of the control groups this process runs in, in the order of
/// /proc/self/cgroup: the v2 group's cpu.max, the v1 cpu controller's cpu.cfs_quota_us (whose
/// period is cpu.cfs_period_us beside it). They need not exist.
std::vector<std::string> controlGroupCpuQuotaFiles();

/// The cores a CPU quota allows: quota over period, rounded up; 0 for no limit (a quota that is
/// not positive, or a period that is not).
int quotaCores(double quota, double period);

/// A byte count for messages, with enough digits to tell close values apart: "23.47 GiB",
/// "812.5 MiB", "4096 bytes".
std::string formatBytes(double bytes);
