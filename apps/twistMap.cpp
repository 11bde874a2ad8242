// twistMap: the winding map of the observed field. Reads the six component tables, derives the
// field, velocity, footpoint-velocity and field-aligned-velocity grids, evaluates the 10-value
// record of every footpoint and writes the 10-column map with its 7-line trailer.
#include <iostream>
#include <string>

#include "apps/runSupport.h"
#include "engine/windingSweep.h"
#include "io/componentTable.h"
#include "io/mapFile.h"

namespace {

const char* const programName = "twistMap";

void printUsage() {
  std::cout << "usage: twistMap [options] vx vy vz bx by bz nx ny cellSizeX cellSizeY "
               "fieldThreshold map\n"
               "  vx vy vz bx by bz  component tables: one number per line, x index fastest\n"
               "  nx ny              footpoints along x and y (each at least 2)\n"
               "  cellSizeX/Y        cell sizes; the map spacing is nx * cellSizeX / (nx - 1)\n"
               "  fieldThreshold     footpoints whose field magnitude is not above it are left out\n"
               "  map                output: 10 columns per footpoint and a 7-line trailer\n"
            << optionUsage();
}

int usageError(const std::string& reason) {
  std::cout << programName << ": " << reason << "\n";
  printUsage();
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  runOptions options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    return usageError(error);
  }
  if (options.help) {
    printUsage();
    return 0;
  }
  if (options.positional.size() < 12) {
    return usageError("needs 12 arguments, got " + std::to_string(options.positional.size()));
  }
  const std::vector<std::string>& arg = options.positional;

  // Six tables, four grids and the records, held together at the peak.
  gridArguments grid;
  if (!convertGridArguments(arg, 6 * 8 + 4 * 24 + 2 * 10 * 8, grid, error)) {
    return usageError(error);
  }
  int nx = grid.nx;
  int ny = grid.ny;

  // The map's folder is checked before hours of sweeping, not after.
  const std::string& mapPath = arg[11];
  pendingMapFile map;
  if (!map.open(mapPath, error)) {
    reportMapFailure(programName, mapPath, error);
    return 1;
  }

  std::cout << grid.fieldThreshold << "\n" << std::flush;

  componentTable vx = readComponentTable(arg[0], "vx", nx, ny, std::cout, std::cerr);
  componentTable vy = readComponentTable(arg[1], "vy", nx, ny, std::cout, std::cerr);
  componentTable vz = readComponentTable(arg[2], "vz", nx, ny, std::cout, std::cerr);
  componentTable bx = readComponentTable(arg[3], "bx", nx, ny, std::cout, std::cerr);
  componentTable by = readComponentTable(arg[4], "by", nx, ny, std::cout, std::cerr);
  componentTable bz = readComponentTable(arg[5], "bz", nx, ny, std::cout, std::cerr);

  std::cout << vx.size() << " " << vx.size() << "\n" << std::flush;

  scaleVelocity(vx, vy, vz, bx, by, bz);
  obsGrids grids = buildGrids(vx, vy, vz, bx, by, bz);
  vx = vy = vz = bx = by = bz = componentTable();

  sweepGeometry geometry;
  geometry.xOrigin = 0.0;
  geometry.yOrigin = 0.0;
  geometry.xLength = nx * grid.cellSizeX;
  geometry.yLength = ny * grid.cellSizeY;
  geometry.nx      = nx;
  geometry.ny      = ny;

  std::cout << "here " << grids.footpointVelocityGrid.size() << " "
            << grids.footpointVelocityGrid[0].size() << "\n"
            << std::flush;

  sweepOptions sweep;
  const recordTable records =
      sweepWindingObs(grids.footpointVelocityGrid, grids.fieldGrid, grids.velocityGrid,
                      grids.alignedVelocityGrid, geometry, grid.fieldThreshold, sweep);

  std::cout << "escaped ?\n" << std::flush;
  if (!map.writeRecords(records.values, obsMapLayout(), options.precision, error)) {
    reportMapFailure(programName, mapPath, error);
    return 1;
  }
  std::cout << "escaped for loop?\n" << std::flush;
  if (!map.writeTrailer(options.precision, error) || !map.commit(error)) {
    reportMapFailure(programName, mapPath, error);
    return 1;
  }
  std::cout << "all done? \n" << std::flush;
  return 0;
}
