// What this process may use of the machine: the memory it can allocate and the number of
// threads a parallel step runs with. The one place that asks the operating system and the
// OpenMP runtime; the sweeps, the map writer and the loaders all take their answers from here.
#pragma once

#include <string>

/// Bytes this process can expect to allocate: the smallest of the machine's physical memory,
/// the address-space and data-segment limits (ulimit -v, -d) and the memory limit of the
/// control group it runs in (cgroup v2 memory.max, or v1 memory.limit_in_bytes). 0 when none
/// of them is known.
double usableMemoryBytes();

/// Which of the limits above sets usableMemoryBytes(): "physical memory", "address-space limit",
/// "data-segment limit" or "control-group memory limit".
std::string usableMemorySource();

/// Threads for a parallel step: requested when positive, else the OpenMP runtime's default
/// (OMP_NUM_THREADS, or every core), never below 1.
int resolveThreads(int requested);

/// A byte count for messages, with enough digits to tell close values apart: "23.47 GiB",
/// "812.5 MiB", "4096 bytes".
std::string formatBytes(double bytes);
