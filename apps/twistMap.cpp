// twistMap: the winding map of the observed field. Reads the six component tables, derives the
// field, velocity, footpoint-velocity and field-aligned-velocity grids, evaluates the 10-value
// record of every footpoint and writes the 10-column map with its 7-line trailer.
#include <iostream>

#include "apps/runSupport.h"
#include "engine/footpointGrids.h"
#include "host/hostLimits.h"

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
      obsMapLayout(),
      // Six tables, freed once the grids are built.
      6 * 8};

  return runMapProgram(
      program, argc, argv,
      [](const std::vector<std::string>& arg, const gridArguments& grid, const sweepOptions& sweep,
         velocityProjection projection) {
        showRunPhase("reading the tables");
        std::vector<componentTable> tables = readInputTables({{arg[0], "vx"},
                                                              {arg[1], "vy"},
                                                              {arg[2], "vz"},
                                                              {arg[3], "bx"},
                                                              {arg[4], "by"},
                                                              {arg[5], "bz"}},
                                                             grid.nx, grid.ny, sweep.threads);
        componentTable& vx                 = tables[0];
        componentTable& vy                 = tables[1];
        componentTable& vz                 = tables[2];
        componentTable& bx                 = tables[3];
        componentTable& by                 = tables[4];
        componentTable& bz                 = tables[5];

        std::cout << vx.size() << " " << vx.size() << "\n" << std::flush;

        showRunPhase("building the grids");
        const int threads = resolveThreads(sweep.threads);
        projectVelocity(projection, vx, vy, vz, bx, by, bz, threads);
        const obsGrids grids = buildGrids(vx, vy, vz, bx, by, bz, threads);
        // The sweep needs the grids only.
        releaseTables(tables);

        std::cout << "here " << grids.footpointVelocityGrid.size() << " "
                  << grids.footpointVelocityGrid[0].size() << "\n"
                  << std::flush;

        showRunPhase("sweeping");
        return sweepWindingObs(grids, mapGeometry(grid), grid.fieldThreshold, sweep);
      });
}
