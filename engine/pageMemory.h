// Page-level handling of the sweeps' large arrays: huge-page advice, pages mapped by all threads
// before first use, and the record table every sweep returns, made that way. Private to the
// sweeps.
#pragma once

#include <cstddef>

#include "engine/windingSweep.h"

/// Asks for huge pages for the whole 2 MiB pages inside [data, data + bytes); advice only.
void adviseHugePages(void* data, size_t bytes);

/// Has the system map the pages of [data, data + bytes) (zero pages, writable) now, the range
/// shared among threads threads, so that the first writes to fresh memory do not fault one
/// page at a time on one thread. Advice only: nothing is written, and a system without the
/// request maps the pages on first touch as usual.
void prefaultPages(void* data, size_t bytes, int threads);

/// A table of nx * ny records of width doubles, all +0.0, its pages in huge pages where the
/// system grants them and mapped by threads threads.
recordTable freshRecordTable(int width, int nx, int ny, int threads);
