// Component tables: one scalar component sampled on the nx by ny footpoint grid, read from a
// plain-text file of one number per line (x index fastest). Nothing here knows about physics:
// the grids are built from the tables in engine/footpointGrids.h.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "coords/coordKit.h"

/// Reads the table at path into an nx by ny table that starts all zero. Line m of the file goes
/// to cell (m mod nx, m div nx); each line gives the first number on it (0.0 when it starts
/// with something else), an empty or blank line repeats the previous value of this file (0.0
/// before the first), lines past nx * ny are not stored. A file that does not open gives
/// "invalid  <label> file" on console and the zero table; a file whose line count differs
/// from nx * ny gives one warning line on warnings. afterOpen, when set, runs right after the
/// open and before its outcome is tested. Requires nx >= 1 and ny >= 1.
componentTable readComponentTable(const std::string& path, const std::string& label, int nx, int ny,
                                  std::ostream& console, std::ostream& warnings,
                                  const std::function<void()>& afterOpen = {});
