// Field grid files and the tricubic weight file.
#include <climits>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "field/fieldCube.h"
#include "field/fieldCubeDetail.h"

using fieldCubeDetail::sampleChunks;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Dimension from a header number: truncated toward zero; 0 for anything not in [1, 2^31).
int headerDimension(double v) {
  if (v >= 1.0 && v < 2147483648.0) {
    return static_cast<int>(v);
  }
  return 0;
}

void emptyGrid(vecField& grid) {
  for (auto chunk : sampleChunks) {
    (grid.*chunk).clear();
  }
  grid.xDimen    = 0;
  grid.yDimen    = 0;
  grid.zDimen    = 0;
  grid.chunkSize = 0;
  grid.filled    = false;
}

void readGridFile(const char* path, vecField* const* grids, int gridCount) {
  std::ifstream in(path);
  if (!in.is_open()) {
    std::cout << "file failed to open";
    return;
  }
  fieldCubeDetail::readGridStream(in, grids, gridCount);
}

} // namespace

// One reader for both file forms.
void fieldCubeDetail::readGridStream(std::istream& in, vecField* const* grids, int gridCount) {
  const int needed = gridCount == 3 ? 10 : 6;
  int dims[3]      = {0, 0, 0};
  long long lines  = 0;
  long long s      = 0;
  long long total  = 0;
  int chunk        = 0;
  bool refused     = false;
  std::string line;
  while (!in.eof()) {
    lines++;
    std::getline(in, line);
    std::istringstream numbers(line);
    if (lines <= 3) {
      double v = notANumber;
      if (!(numbers >> v)) {
        v = notANumber;
      }
      const int d     = headerDimension(v);
      dims[lines - 1] = d;
      for (int g = 0; g < gridCount; g++) {
        int copy = d;
        if (lines == 1) {
          grids[g]->setXDimen(copy);
        } else if (lines == 2) {
          grids[g]->setYDimen(copy);
        } else {
          grids[g]->setZDimen(copy);
        }
      }
      if (lines == 3) {
        const long long plane = static_cast<long long>(dims[0]) * dims[1];
        if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1 || plane > INT_MAX ||
            plane * dims[2] > INT_MAX) {
          refused = true;
          break;
        }
        // The store is sized once, before the first sample, and never grows while reading.
        total    = plane * dims[2];
        chunk    = static_cast<int>(total / 8);
        int last = static_cast<int>(total - 7 * static_cast<long long>(chunk));
        for (int g = 0; g < gridCount; g++) {
          grids[g]->reSizeVecs(chunk, last);
        }
      }
      continue;
    }
    if (s >= total) {
      break;
    }
    double v[10];
    bool complete = true;
    for (int q = 0; q < needed; q++) {
      if (!(numbers >> v[q])) {
        complete = false;
        break;
      }
    }
    if (complete) {
      int n = static_cast<int>(s);
      point field(v[3], v[4], v[5]);
      vecFieldPoint sample(v[0], v[1], v[2], field);
      grids[0]->setFieldVal(n, chunk, sample);
      if (gridCount == 3) {
        point velocity(v[6], v[7], v[8]);
        point scalar(v[9], v[9], v[9]);
        vecFieldPoint velocitySample(v[0], v[1], v[2], velocity);
        vecFieldPoint scalarSample(v[0], v[1], v[2], scalar);
        grids[1]->setFieldVal(n, chunk, velocitySample);
        grids[2]->setFieldVal(n, chunk, scalarSample);
      }
    }
    s = s + 1;
  }
  if (lines < 3) {
    refused = true;
  }
  if (refused) {
    std::cout << "field file header refused: dimensions must be at least 1, their product "
                 "below 2^31\n";
    for (int g = 0; g < gridCount; g++) {
      emptyGrid(*grids[g]);
    }
  }
}

void vecField::readInFileJustField(const char* path) {
  vecField* grids[1] = {this};
  readGridFile(path, grids, 1);
  std::cout << "post loop\n";
  setField();
}

void vecField::readInFileWvels(const char* path, vecField& velField, vecField& velField2) {
  vecField* grids[3] = {this, &velField, &velField2};
  readGridFile(path, grids, 3);
  std::cout << "post loop\n";
  setField();
  std::cout << "post loop\n";
  velField.setField();
  std::cout << "set field 2\n";
  velField2.setField();
}

// At most 64 lines of at most 64 numbers, one row per line read.
void fieldCubeDetail::readInverseStream(std::istream& in,
                                        std::vector<std::vector<double>>& invMat) {
  int lines = 0;
  std::string line;
  do {
    lines++;
    std::getline(in, line);
    std::istringstream numbers(line);
    std::vector<double> row;
    // One entry per read attempt up to 64; an attempt that finds no number (an empty line,
    // blanks after the last number, a token that is not a number) contributes NaN, so a
    // missing weight poisons the coefficients it enters instead of passing for zero.
    while (row.size() < 64) {
      double v = notANumber;
      if (!(numbers >> v)) {
        v = notANumber;
      }
      row.push_back(v);
      if (numbers.eof()) {
        break;
      }
    }
    invMat.push_back(row);
  } while (!in.eof() && lines < 64);
}
