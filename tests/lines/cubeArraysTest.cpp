// The grid built from arrays: its tricubic weights are the matrix the build writes, and its
// samples and tables are those of a grid filled and extended the field module's own way.
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "field/fieldCube.h"
#include "field/fieldTestSupport.h"
#include "lines/cubeArrays.h"
#include "support/bitCompare.h"
#include "support/gridFactory.h"
#include "support/tempFolder.h"

namespace {

TEST(cubeArrays, tricubicWeightsAreTheBuildsMatrix) {
  std::ifstream in(TWIST_INVERSE_FILE);
  ASSERT_TRUE(in.good()) << TWIST_INVERSE_FILE;
  const auto w = tricubicWeights();
  ASSERT_EQ(w.size(), 64u);
  for (size_t c = 0; c < 64; c++) {
    for (size_t r = 0; r < 64; r++) {
      double v = 0.0;
      ASSERT_TRUE(in >> v);
      EXPECT_TRUE(sameBits(w[c][r], v)) << "row " << c << " column " << r;
    }
  }
}

// A random 5 x 4 x 6 cube, as arrays and as a field file read the field module's way.
cubeArrays randomCube() {
  gridFactory random(7);
  cubeArrays a;
  a.nx      = 5;
  a.ny      = 4;
  a.nz      = 6;
  a.origin  = point(-1.0, 0.5, 0.0);
  a.spacing = point(0.5, 0.25, 2.0);
  for (int q = 0; q < a.nx * a.ny * a.nz; q++) {
    a.bx.push_back(random.symmetric(3.0));
    a.by.push_back(random.symmetric(3.0));
    a.bz.push_back(random.symmetric(3.0));
  }
  return a;
}

TEST(cubeArrays, matchesTheReadersGridAndItsTables) {
  const cubeArrays a = randomCube();
  vecField built     = buildFieldCube(a, cubeTables{}, 3);

  tempFolder folder;
  const std::string path = folder.file("cube.txt");
  {
    std::ofstream out(path);
    out.precision(17);
    out << a.nx << "\n" << a.ny << "\n" << a.nz << "\n";
    for (int k = 0; k < a.nz; k++) {
      for (int j = 0; j < a.ny; j++) {
        for (int i = 0; i < a.nx; i++) {
          const size_t f = static_cast<size_t>(a.at(i, j, k));
          out << (a.origin.getX() + i * a.spacing.getX()) << " "
              << (a.origin.getY() + j * a.spacing.getY()) << " "
              << (a.origin.getZ() + k * a.spacing.getZ()) << " " << a.bx[f] << " " << a.by[f] << " "
              << a.bz[f] << "\n";
        }
      }
    }
  }
  int none = 0;
  vecField read(none, none, none);
  read.readInFileJustField(path.c_str());
  read.calculateCurrent();
  {
    // preComputeDerivatives reads inverse.txt in the working directory: the build's.
    const std::string inverse = TWIST_INVERSE_FILE;
    insideFolder there(inverse.substr(0, inverse.rfind('/')));
    read.preComputeDerivatives();
  }
  ASSERT_TRUE(built.isFilled());
  EXPECT_TRUE(sameBits(built.xSpacing, read.xSpacing) && sameBits(built.zMax, read.zMax));
  // Every sample and table entry, by the lookups (the two grids split their tables at
  // different flat indices).
  using lookup       = point (vecField::*)(int, int, int) const;
  const lookup all[] = {&vecField::getField,   &vecField::getPos,     &vecField::getCurrent,
                        &vecField::getXderiv,  &vecField::getYderiv,  &vecField::getZderiv,
                        &vecField::getXYderiv, &vecField::getXZderiv, &vecField::getYZderiv,
                        &vecField::getXYZderiv};
  for (int k = 0; k < a.nz; k++) {
    for (int j = 0; j < a.ny; j++) {
      for (int i = 0; i < a.nx; i++) {
        for (size_t t = 0; t < std::size(all); t++) {
          const point p = (built.*all[t])(i, j, k);
          const point q = (read.*all[t])(i, j, k);
          ASSERT_TRUE(sameBits(p.getX(), q.getX()) && sameBits(p.getY(), q.getY()) &&
                      sameBits(p.getZ(), q.getZ()))
              << "table " << t << " at " << i << " " << j << " " << k;
        }
      }
    }
  }
  EXPECT_EQ(built.invMat,
            std::vector<std::vector<double>>(read.invMat.begin(), read.invMat.begin() + 64));
}

TEST(cubeArrays, refusesBadShapes) {
  cubeArrays a = randomCube();
  a.bz.pop_back();
  EXPECT_THROW(buildFieldCube(a, cubeTables{}, 1), std::invalid_argument);
  a    = randomCube();
  a.nz = 1;
  EXPECT_THROW(buildFieldCube(a, cubeTables{}, 1), std::invalid_argument);
  a         = randomCube();
  a.spacing = point(0.5, 0.0, 1.0);
  EXPECT_THROW(buildFieldCube(a, cubeTables{}, 1), std::invalid_argument);
}

} // namespace
