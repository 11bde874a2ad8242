// What this process may use of the machine: the memory it can allocate and the number of
// threads a parallel step runs with. The one place that asks the operating system and the
// OpenMP runtime; the sweeps, the map writer and the loaders all take their answers from here.
#pragma once

#include <string>
#include <vector>

/// Bytes this process can expect to allocate: the smallest of the machine's physical memory,
/// the address-space and data-segment limits (ulimit -v, -d) and the memory limit of the
/// control group it runs in (cgroup v2 memory.max, or v1 memory.limit_in_bytes). 0 when none
/// of them is known.
double usableMemoryBytes();

/// The memory-limit files of the control groups this process runs in, in the order of
/// /proc/self/cgroup: the v2 group's memory.max, the v1 memory controller's
/// memory.limit_in_bytes. They need not exist.
std::vector<std::string> controlGroupMemoryLimitFiles();

/// Which of the limits above sets usableMemoryBytes(): "physical memory", "address-space limit",
/// "data-segment limit" or "control-group memory limit".
std::string usableMemorySource();

/// Threads for a parallel step: requested when positive; else OMP_NUM_THREADS when it is set;
/// else the cores this process may run on less those that other processes keep busy right now
/// (so that no thread of a step waits for a core; see idleCores()), never below 1.
int resolveThreads(int requested);

/// The cores this process may run on (its CPU affinity) that no other process is running on at
/// this moment: the affinity count less the runnable tasks of the system that are not threads of
/// this process (from /proc/stat and /proc/self/task). The affinity count when that is unknown.
int idleCores();

/// A byte count for messages, with enough digits to tell close values apart: "23.47 GiB",
/// "812.5 MiB", "4096 bytes".
std::string formatBytes(double bytes);
