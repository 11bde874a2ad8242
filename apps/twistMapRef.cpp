// twistMapRef: the winding map against a potential-field reference. Besides the six component
// tables it reads the horizontal potential field, splits the observed horizontal field into
// that potential part and the non-potential remainder, evaluates the 18-value record of every
// footpoint and writes the 22-column map with its 18-line trailer.
#include <iostream>

#include "apps/runSupport.h"
#include "engine/footpointGrids.h"
#include "io/componentTable.h"

int main(int argc, char** argv) {
  const mapProgram program{
      "twistMapRef",
      "vx vy vz bx by bz nx ny cellSizeX cellSizeY fieldThreshold bxPot byPot map",
      "  bxPot byPot        horizontal components of the potential reference field\n"
      "  map                output: 22 columns per footpoint and an 18-line trailer\n",
      14,
      13,
      {0, 1, 2, 3, 4, 5, 11, 12},
      // Ten tables (the non-potential parts among them) and six grids; the sweep adds its own
      // working set.
      10 * 8 + 6 * 24,
      potMapLayout()};

  return runMapProgram(
      program, argc, argv,
      [](const std::vector<std::string>& arg, const gridArguments& grid,
         const sweepOptions& sweep) {
        const int nx         = grid.nx;
        const int ny         = grid.ny;
        componentTable vx    = readComponentTable(arg[0], "vx", nx, ny, std::cout, std::cerr);
        componentTable vy    = readComponentTable(arg[1], "vy", nx, ny, std::cout, std::cerr);
        componentTable vz    = readComponentTable(arg[2], "vz", nx, ny, std::cout, std::cerr);
        componentTable bx    = readComponentTable(arg[3], "bx", nx, ny, std::cout, std::cerr);
        componentTable bxPot = readComponentTable(arg[11], "bx pot", nx, ny, std::cout, std::cerr);
        componentTable by    = readComponentTable(arg[4], "by", nx, ny, std::cout, std::cerr);
        // The path of byPot is echoed once its file was opened, whether or not that succeeded.
        componentTable byPot = readComponentTable(arg[12], "by pot", nx, ny, std::cout, std::cerr,
                                                  [&arg] { std::cout << arg[12] << "\n"; });
        componentTable bz    = readComponentTable(arg[5], "bz", nx, ny, std::cout, std::cerr);

        std::cout << vx.size() << " " << vx.size() << "\n" << std::flush;

        scaleVelocity(vx, vy, vz, bx, by, bz);
        const potGrids grids = buildPotGrids(vx, vy, vz, bx, by, bz, bxPot, byPot);
        return sweepWindingObsPot(grids, mapGeometry(grid), grid.fieldThreshold, sweep);
      });
}
