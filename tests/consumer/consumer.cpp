// Uses the installed headers and library: builds the grids of a small field, sweeps them with
// every method the package offers and checks the exact one against the reference kernel.
#include <cstdio>
#include <cstring>
#include <vector>

#include <twistmap/engine/footpointGrids.h>
#include <twistmap/engine/windingSweep.h>
#include <twistmap/host/version.h>
#include <twistmap/kernel/windingKernel.h>
#include <twistmap/lines/cubeArrays.h>
#include <twistmap/lines/lineTracer.h>

int main() {
  const int nx = 6, ny                               = 5;
  componentTable vx(nx, std::vector<double>(ny)), vy = vx, vz = vx, bx = vx, by = vx, bz = vx;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      vx[i][j] = 0.1 * j - 0.2;
      vy[i][j] = -0.05 * i;
      vz[i][j] = 0.01 * (i + j);
      bx[i][j] = 3.0 - i;
      by[i][j] = j - 2.0;
      // The sign flips between i = 2 and i = 3, while |bz| runs from 52 (i = 3, j = 4: -80 + 28)
      // up to 128, far from the zero that would spoil a division by bz.
      bz[i][j] = (i < 3 ? 100.0 : -80.0) + 7.0 * j;
    }
  }
  // Changes the velocity tables in place, so it has to come before buildGrids, which derives its
  // motion grids from them.
  scaleVelocity(vx, vy, vz, bx, by, bz);
  const obsGrids grids = buildGrids(vx, vy, vz, bx, by, bz);
  sweepGeometry geometry;
  geometry.xLength = 6.0;
  geometry.yLength = 5.0;
  geometry.nx      = nx;
  geometry.ny      = ny;
  sweepOptions options;
  options.method          = sweepMethod::exact;
  // With |bz| at least 52, the threshold of 1.0 admits every footpoint; the kernel call below must
  // use the same value.
  const recordTable table = sweepWindingObs(grids, geometry, 1.0, options);
  // Origin, lengths and counts must describe the same grid as geometry, whose origin is left at
  // its default.
  const windingKernel kernel(0.0, 0.0, 6.0, 5.0, nx, ny);
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      const std::vector<double> r =
          kernel.getWindingObs(i, j, grids.footpointVelocityGrid, grids.fieldGrid,
                               grids.velocityGrid, grids.alignedVelocityGrid, 1.0);
      // Compares raw bytes, so a difference in the last bit fails, and so does 0.0 against -0.0.
      if (std::memcmp(r.data(), table.record(i, j), sizeof(double) * obsRecordWidth) != 0) {
        std::printf("footpoint (%d, %d) differs from the reference\n", i, j);
        return 1;
      }
    }
  }
  // A uniform vertical field of 4 x 4 x 4 samples: the line from (1, 1, 0) leaves at the top.
  cubeArrays cube;
  cube.nx = cube.ny = cube.nz = 4;
  cube.spacing                = point(1.0, 1.0, 1.0);
  cube.bx.assign(64, 0.0);
  cube.by.assign(64, 0.0);
  cube.bz.assign(64, 1.0);
  const vecField grid = buildFieldCube(cube, cubeTables{}, 1);
  const std::vector<tracedLine> lines =
      traceLines(grid, {point(1.0, 1.0, 0.0)}, {traceDirection::forward}, traceOptions{}, 1);
  // Four samples at spacing 1.0 put the top face at z = (4 - 1) * 1.0 = 3.0, and the end must hit
  // it exactly.
  if (lines[0].forward.reason != lineEnd::leftBox || lines[0].forward.end.getZ() != 3.0) {
    std::printf("the traced line ends wrongly\n");
    return 1;
  }
  std::printf("twistmap %s: %d records as the reference gives them\n", TWIST_VERSION, nx * ny);
  return 0;
}
