// The field grid readers and the tricubic weight file.
#include "field/fieldCube.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldTestSupport.h"

// ---- readers ---------------------------------------------------------------------------------

namespace {

// Eight sample lines of a 2 x 2 x 2 grid in flat order: position (1 + 0.5 i, 0.25 j, 2 k - 1),
// field (n, 10 n, -n), velocity (n + 0.5, n, 0), scalar 100 + n, then an ignored extra number.
std::string cubeLines(bool tenColumns) {
  std::string text;
  for (int n = 0; n < 8; n++) {
    std::ostringstream line;
    line << 1 + 0.5 * (n % 2) << " " << 0.25 * ((n / 2) % 2) << "\t" << 2 * (n / 4) - 1 << " " << n
         << " " << 10 * n << " " << -n;
    if (tenColumns) {
      line << " " << n + 0.5 << " " << n << " 0 " << 100 + n;
    }
    line << " 99\n";
    text += line.str();
  }
  return text;
}

void expectCubeExtents(const vecField& grid) {
  EXPECT_EQ(grid.getXDimen(), 2);
  EXPECT_EQ(grid.getYDimen(), 2);
  EXPECT_EQ(grid.getZDimen(), 2);
  EXPECT_EQ(grid.chunkSize, 1);
  EXPECT_EQ(grid.getXmin(), 1.0);
  EXPECT_EQ(grid.getXmax(), 1.5);
  EXPECT_EQ(grid.getYmin(), 0.0);
  EXPECT_EQ(grid.getYmax(), 0.25);
  EXPECT_EQ(grid.getZmin(), -1.0);
  EXPECT_EQ(grid.getZmax(), 1.0);
  EXPECT_EQ(grid.xinc(), 0.5);
  EXPECT_EQ(grid.yinc(), 0.25);
  EXPECT_EQ(grid.zinc(), 2.0);
  EXPECT_TRUE(grid.isFilled());
}

} // namespace

TEST(fieldReaders, justFieldFillsOneSamplePerChunk) {
  tempFolder folder;
  const std::string path = folder.write("cube.txt", "2\n2\n2\n" + cubeLines(false));
  int zero               = 0;
  vecField grid(zero, zero, zero);
  consoleCapture console;
  grid.readInFileJustField(path.c_str());
  EXPECT_EQ(console.str(), "post loop\nin  ?\n");
  expectCubeExtents(grid);
  const std::vector<vecFieldPoint>* chunks[8] = {
      &grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk2, &grid.fieldChunk3,
      &grid.fieldChunk4, &grid.fieldChunk5, &grid.fieldChunk6, &grid.fieldChunk7};
  for (int n = 0; n < 8; n++) {
    ASSERT_EQ(chunks[n]->size(), 1u);
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), (*chunks[n])[0].getPoint())) << n;
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), grid.getField(n % 2, (n / 2) % 2, n / 4))) << n;
  }
}

TEST(fieldReaders, headerNumbersAreTruncated) {
  tempFolder folder;
  std::string text = "3.9 7\n2\n2e0\n";
  for (int n = 0; n < 12; n++) {
    text += std::to_string(n % 3) + " " + std::to_string((n / 3) % 2) + " " +
            std::to_string(n / 6) + " 1 2 3\r\n";
  }
  const std::string path = folder.write("g.txt", text);
  int zero               = 0;
  vecField grid(zero, zero, zero);
  consoleCapture console;
  grid.readInFileJustField(path.c_str());
  EXPECT_EQ(grid.getXDimen(), 3);
  EXPECT_EQ(grid.getYDimen(), 2);
  EXPECT_EQ(grid.getZDimen(), 2);
  EXPECT_EQ(grid.chunkSize, 1);
  EXPECT_EQ(grid.fieldChunk7.size(), 5u);
  EXPECT_EQ(grid.getXmax(), 2.0);
  EXPECT_EQ(grid.getZmax(), 1.0);
  EXPECT_TRUE(samePoint(point(1, 2, 3), grid.getField(2, 1, 1)));
}

TEST(fieldReaders, tenColumnsFillThreeGridsAlike) {
  tempFolder folder;
  const std::string path = folder.write("cube.txt", "2\n2\n2\n" + cubeLines(true));
  int one = 1, five = 5;
  vecField grid(one, one, one), velField(five, five, five), velField2(one, five, one);
  consoleCapture console;
  grid.readInFileWvels(path.c_str(), velField, velField2);
  EXPECT_EQ(console.str(), "post loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
  for (const vecField* g : {&grid, &velField, &velField2}) {
    expectCubeExtents(*g);
  }
  for (int n = 0; n < 8; n++) {
    const int i = n % 2, j = (n / 2) % 2, k = n / 4;
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), grid.getField(i, j, k)));
    EXPECT_TRUE(samePoint(point(n + 0.5, n, 0), velField.getField(i, j, k)));
    EXPECT_TRUE(samePoint(point(100 + n, 100 + n, 100 + n), velField2.getField(i, j, k)));
    EXPECT_TRUE(samePoint(grid.getPos(i, j, k), velField2.getPos(i, j, k)));
  }
}

TEST(fieldReaders, missingFileCompletesItsLineWithPostLoop) {
  int zero = 0;
  vecField grid(zero, zero, zero), velField(zero, zero, zero), velField2(zero, zero, zero);
  {
    consoleCapture console;
    grid.readInFileJustField("/nonexistent/field.txt");
    EXPECT_EQ(console.str(), "file failed to openpost loop\nin  ?\n");
  }
  consoleCapture console;
  grid.readInFileWvels("/nonexistent/field.txt", velField, velField2);
  EXPECT_EQ(console.str(),
            "file failed to openpost loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
  EXPECT_FALSE(grid.isFilled());
  EXPECT_FALSE(velField2.isFilled());
}

TEST(fieldReaders, shortAndSurplusLinesStayInsideTheGrid) {
  // Sample 2 lacks a number, sample 5 has none; three lines follow the eighth.
  std::string lines[8];
  std::istringstream all(cubeLines(true));
  for (std::string& line : lines) {
    std::getline(all, line);
  }
  lines[2]         = "1 0.25 -1 2 20 -2 2.5 2 0";
  lines[5]         = "";
  std::string text = "2\n2\n2\n";
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  text += "7 7 7 7 7 7 7 7 7 7\n8 8 8 8 8 8 8 8 8 8\n\n";
  tempFolder folder;
  const std::string path = folder.write("g.txt", text);

  int zero = 0;
  vecField justField(zero, zero, zero), grid(zero, zero, zero), velField(zero, zero, zero),
      velField2(zero, zero, zero);
  consoleCapture console;
  justField.readInFileJustField(path.c_str());
  grid.readInFileWvels(path.c_str(), velField, velField2);
  for (const vecField* g : {&justField, &grid, &velField, &velField2}) {
    size_t stored = 0;
    for (const auto* chunk : {&g->fieldChunk0, &g->fieldChunk1, &g->fieldChunk2, &g->fieldChunk3,
                              &g->fieldChunk4, &g->fieldChunk5, &g->fieldChunk6, &g->fieldChunk7}) {
      stored += chunk->size();
    }
    EXPECT_EQ(stored, 8u);
    EXPECT_TRUE(samePoint(point(1.5, 0.25, 1), g->getPos(1, 1, 1))); // the eighth line
    EXPECT_TRUE(samePoint(point(0, 0, 0), g->getPos(1, 0, 1)));      // the empty line
    expectCubeExtents(*g);
  }
  // Nine numbers are enough for the field file but short for the ten-column reader.
  EXPECT_TRUE(samePoint(point(2, 20, -2), justField.getField(0, 1, 0)));
  EXPECT_TRUE(samePoint(point(0, 0, 0), grid.getField(0, 1, 0)));
  EXPECT_TRUE(samePoint(point(0, 0, 0), velField.getField(0, 1, 0)));
  EXPECT_TRUE(samePoint(point(0, 0, 0), velField2.getPos(0, 1, 0)));
  EXPECT_TRUE(samePoint(point(3.5, 3, 0), velField.getField(1, 1, 0)));
}

namespace {

struct headerCase {
  const char* name;
  const char* text;
};

class refusedHeader : public ::testing::TestWithParam<headerCase> {};

} // namespace

TEST_P(refusedHeader, leavesEveryGridEmptyAndUnfilled) {
  tempFolder folder;
  const std::string path = folder.write("g.txt", GetParam().text);
  const std::string refusal =
      "field file header refused: dimensions must be at least 1, their product below 2^31\n";
  for (bool tenColumns : {false, true}) {
    // Grids filled before: the refusal must not leave their old samples behind.
    vecField grid      = makeGrid(2, 2, 2, origin0, unitSpacing, xyz);
    vecField velField  = grid;
    vecField velField2 = grid;
    consoleCapture console;
    if (tenColumns) {
      grid.readInFileWvels(path.c_str(), velField, velField2);
      EXPECT_EQ(console.str(),
                refusal + "post loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
    } else {
      grid.readInFileJustField(path.c_str());
      EXPECT_EQ(console.str(), refusal + "post loop\nin  ?\n");
    }
    for (const vecField* g : {&grid, &velField, &velField2}) {
      if (!tenColumns && g != &grid) {
        continue;
      }
      EXPECT_FALSE(g->isFilled());
      EXPECT_EQ(g->getXDimen() + g->getYDimen() + g->getZDimen(), 0);
      EXPECT_EQ(g->chunkSize, 0);
      for (const auto* chunk :
           {&g->fieldChunk0, &g->fieldChunk1, &g->fieldChunk2, &g->fieldChunk3, &g->fieldChunk4,
            &g->fieldChunk5, &g->fieldChunk6, &g->fieldChunk7}) {
        EXPECT_TRUE(chunk->empty());
      }
    }
    interpolate at;
    bool outOfGrid = false;
    point p(0.5, 0.5, 0.5);
    EXPECT_TRUE(samePoint(point(0, 0, 0), at.getField(p, outOfGrid, grid)));
    EXPECT_TRUE(outOfGrid);
  }
}

INSTANTIATE_TEST_SUITE_P(
    fieldReaders, refusedHeader,
    ::testing::Values(headerCase{"zero", "0\n2\n2\n1 1 1 1 1 1\n"},
                      headerCase{"negative", "2\n-2\n2\n1 1 1 1 1 1\n"},
                      headerCase{"belowOne", "2\n2\n0.5\n1 1 1 1 1 1\n"},
                      headerCase{"productIsTwoToThe31", "2048\n2048\n512\n1 1 1 1 1 1\n"},
                      headerCase{"productBeyondTheInt64Range", "3e9\n3e9\n3e9\n"},
                      headerCase{"hugeNumber", "1e300\n2\n2\n"},
                      headerCase{"noNumber", "two\n2\n2\n1 1 1 1 1 1\n"},
                      headerCase{"twoLinesOnly", "2\n2"}, headerCase{"emptyFile", ""}),
    [](const ::testing::TestParamInfo<headerCase>& param) {
      return std::string(param.param.name);
    });

namespace {

std::string matrixText(int lines, int numbers, const char* end = "\n") {
  std::string text;
  for (int c = 0; c < lines; c++) {
    for (int r = 0; r < numbers; r++) {
      text += (r == 0 ? "" : " ") + std::to_string(c * 100 + r);
    }
    text += end;
  }
  return text;
}

struct inverseCase {
  const char* name;
  std::string text;
  std::vector<size_t> rowLengths; // of every row read, in order
};

class inverseFile : public ::testing::TestWithParam<inverseCase> {};

} // namespace

TEST_P(inverseFile, givesItsRowsToTheMatrix) {
  const inverseCase& c = GetParam();
  tempFolder folder;
  folder.write("inverse.txt", c.text);
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  consoleCapture console;
  grid.preComputeDerivatives();
  EXPECT_EQ(console.str(), "");
  ASSERT_EQ(grid.invMat.size(), c.rowLengths.size());
  for (size_t row = 0; row < c.rowLengths.size(); row++) {
    ASSERT_EQ(grid.invMat[row].size(), c.rowLengths[row]) << "row " << row;
  }
  const double firstRowEnd = grid.getInvmatCoeff(0, static_cast<int>(c.rowLengths[0]) - 1);
  EXPECT_TRUE(std::isnan(firstRowEnd) || firstRowEnd == static_cast<double>(c.rowLengths[0] - 1));
  EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getXYZderiv(1, 1, 1)));
}

INSTANTIATE_TEST_SUITE_P(
    fieldInverseFile, inverseFile,
    ::testing::Values(
        inverseCase{"sixtyFourBySixtyFour", matrixText(64, 64), std::vector<size_t>(64, 64)},
        inverseCase{"seventyLinesGiveSixtyFourRows", matrixText(70, 64),
                    std::vector<size_t>(64, 64)},
        inverseCase{"seventyNumbersGiveSixtyFour", matrixText(1, 70) + matrixText(63, 64),
                    std::vector<size_t>(64, 64)},
        inverseCase{"tenLinesGiveElevenRows", matrixText(10, 3), {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1}},
        inverseCase{"noFinalLineFeed", matrixText(2, 5) + "1 2", {5, 5, 2}},
        inverseCase{"blanksAfterTheLastNumber", matrixText(2, 3, " \r\n"), {4, 4, 1}}),
    [](const ::testing::TestParamInfo<inverseCase>& param) {
      return std::string(param.param.name);
    });

TEST(fieldInverseFile, failedReadsContributeNaN) {
  tempFolder folder;
  folder.write("inverse.txt", "1 2 \n\n3 x 4\n");
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  grid.preComputeDerivatives();
  ASSERT_EQ(grid.invMat.size(), 4u);
  EXPECT_EQ(grid.invMat[0].size(), 3u);
  EXPECT_TRUE(std::isnan(grid.invMat[0][2]));
  EXPECT_TRUE(std::isnan(grid.invMat[1][0]));
  EXPECT_EQ(grid.invMat[2][0], 3.0);
  EXPECT_TRUE(std::isnan(grid.invMat[2][1]));
}

TEST(fieldInverseFile, missingInverseFileStillFillsTheTables) {
  tempFolder folder;
  vecField grid = makeGrid(3, 4, 5, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  consoleCapture console;
  grid.preComputeDerivatives();
  EXPECT_EQ(console.str(), "inverse interpolation file failed to open\n");
  EXPECT_TRUE(grid.invMat.empty());
  EXPECT_EQ(grid.xyzDerivLow.size(), 7u);
  EXPECT_EQ(grid.xyzDerivHigh.size(), 53u);
  EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getXYZderiv(2, 3, 4)));
  EXPECT_TRUE(samePoint(point(4, 4, 4), grid.getXYderiv(0, 0, 4)));
}

TEST(fieldInverseFile, secondCallAppendsTheRowsAgain) {
  tempFolder folder;
  folder.write("inverse.txt", matrixText(64, 64));
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  grid.preComputeDerivatives();
  grid.preComputeDerivatives();
  ASSERT_EQ(grid.invMat.size(), 128u);
  for (size_t row = 0; row < 64; row++) {
    EXPECT_EQ(grid.invMat[row + 64], grid.invMat[row]);
  }
  EXPECT_EQ(grid.getInvmatCoeff(127, 63), 6363.0);
}
