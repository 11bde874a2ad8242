// twistMap: the winding map of the observed field. Reads the six component tables, derives the
// field, velocity, footpoint-velocity and field-aligned-velocity grids, evaluates the 10-value
// record of every footpoint and writes the 10-column map with its 7-line trailer.
#include <iostream>

#include "apps/runSupport.h"
#include "engine/footpointGrids.h"
#include "io/componentTable.h"

int main(int argc, char** argv) {
  const mapProgram program{
      "twistMap",
      "vx vy vz bx by bz nx ny cellSizeX cellSizeY fieldThreshold map",
      "  map                output: 10 columns per footpoint and a 7-line trailer\n",
      12,
      11,
      {0, 1, 2, 3, 4, 5},
      // Six tables and four grids; the sweep adds its own working set.
      6 * 8 + 4 * 24,
      obsMapLayout()};

  return runMapProgram(
      program, argc, argv,
      [](const std::vector<std::string>& arg, const gridArguments& grid,
         const sweepOptions& sweep) {
        const int nx      = grid.nx;
        const int ny      = grid.ny;
        componentTable vx = readComponentTable(arg[0], "vx", nx, ny, std::cout, std::cerr);
        componentTable vy = readComponentTable(arg[1], "vy", nx, ny, std::cout, std::cerr);
        componentTable vz = readComponentTable(arg[2], "vz", nx, ny, std::cout, std::cerr);
        componentTable bx = readComponentTable(arg[3], "bx", nx, ny, std::cout, std::cerr);
        componentTable by = readComponentTable(arg[4], "by", nx, ny, std::cout, std::cerr);
        componentTable bz = readComponentTable(arg[5], "bz", nx, ny, std::cout, std::cerr);

        std::cout << vx.size() << " " << vx.size() << "\n" << std::flush;

        scaleVelocity(vx, vy, vz, bx, by, bz);
        const obsGrids grids = buildGrids(vx, vy, vz, bx, by, bz);

        std::cout << "here " << grids.footpointVelocityGrid.size() << " "
                  << grids.footpointVelocityGrid[0].size() << "\n"
                  << std::flush;

        return sweepWindingObs(grids, mapGeometry(grid), grid.fieldThreshold, sweep);
      });
}
