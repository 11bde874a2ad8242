// twistMapRef: the winding map against a potential-field reference. Besides the six component
// tables it reads the horizontal potential field, splits the observed horizontal field into
// that potential part and the non-potential remainder, evaluates the 18-value record of every
// footpoint and writes the 22-column map with its 18-line trailer.
#include <iostream>

#include "apps/runSupport.h"
#include "engine/footpointGrids.h"
#include "host/hostLimits.h"

int main(int argc, char** argv) {
  const mapProgram program{
      "twistMapRef",
      "vx vy vz bx by bz nx ny cellSizeX cellSizeY fieldThreshold bxPot byPot map",
      "  bxPot byPot        horizontal components of the potential reference field\n"
      "  map                output: 22 columns per footpoint and an 18-line trailer\n",
      14,
      13,
      {0, 1, 2, 3, 4, 5, 11, 12},
      // Eight tables and six grids; the sweep adds its own working set.
      8 * 8 + 6 * 24,
      potMapLayout(),
      // The eight tables, freed once the grids are built.
      8 * 8};

  return runMapProgram(
      program, argc, argv,
      [](const std::vector<std::string>& arg, const gridArguments& grid, const sweepOptions& sweep,
         velocityProjection projection) {
        showRunPhase("reading the tables");
        // The path of byPot is echoed once its file was opened, whether or not that succeeded.
        std::vector<componentTable> tables = readInputTables({{arg[0], "vx"},
                                                              {arg[1], "vy"},
                                                              {arg[2], "vz"},
                                                              {arg[3], "bx"},
                                                              {arg[11], "bx pot"},
                                                              {arg[4], "by"},
                                                              {arg[12], "by pot", true},
                                                              {arg[5], "bz"}},
                                                             grid.nx, grid.ny, sweep.threads);
        componentTable& vx                 = tables[0];
        componentTable& vy                 = tables[1];
        componentTable& vz                 = tables[2];
        componentTable& bx                 = tables[3];
        componentTable& bxPot              = tables[4];
        componentTable& by                 = tables[5];
        componentTable& byPot              = tables[6];
        componentTable& bz                 = tables[7];

        std::cout << vx.size() << " " << vx.size() << "\n" << std::flush;

        showRunPhase("building the grids");
        const int threads = resolveThreads(sweep.threads);
        projectVelocity(projection, vx, vy, vz, bx, by, bz, threads);
        const potGrids grids = buildPotGrids(vx, vy, vz, bx, by, bz, bxPot, byPot, threads);
        // The sweep needs the grids only.
        releaseTables(tables);
        showRunPhase("sweeping");
        return sweepWindingObsPot(grids, mapGeometry(grid), grid.fieldThreshold, sweep);
      });
}
