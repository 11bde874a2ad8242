// Field grid files and the tricubic weight file. Both readers refuse what they cannot use with
// one short line on standard output and never store a sample or a weight outside its table.
#include <climits>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "field/fieldCube.h"
#include "field/fieldCubeDetail.h"
#include "host/hostLimits.h"

using fieldCubeDetail::sampleChunks;

namespace {

// Dimension from a header line: its first number truncated toward zero; 0 for a line without a
// number or a number outside [1, 2^31).
int headerDimension(const std::string& line) {
  std::istringstream numbers(line);
  double v = 0.0;
  if (!(numbers >> v)) {
    return 0;
  }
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

// Bytes left in the stream from its read position; -1 when the stream cannot tell (a pipe).
long long bytesLeft(std::istream& in) {
  if (in.eof()) {
    return 0;
  }
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) {
    in.clear();
    return -1;
  }
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.clear();
  in.seekg(here);
  if (end == std::istream::pos_type(-1) || !in) {
    in.clear();
    return -1;
  }
  return static_cast<long long>(end - here);
}

// Why a header cannot give a grid, or "" when it can: dimensions out of range, a sample store
// larger than this process may allocate, or more samples than the rest of the file can hold
// (a sample line of `needed` numbers takes at least 2 needed bytes with its line feed).
std::string refuseHeader(const int dims[3], int gridCount, int needed, long long left) {
  const long long plane = static_cast<long long>(dims[0]) * dims[1];
  if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1 || plane > INT_MAX || plane * dims[2] > INT_MAX) {
    return "dimensions must be at least 1, their product below 2^31";
  }
  const long long total = plane * dims[2];
  const std::string grid =
      std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]);
  const double need =
      static_cast<double>(total) * gridCount * static_cast<double>(sizeof(vecFieldPoint));
  const memoryLimit usable = usableMemory();
  if (usable.bytes > 0.0 && need > usable.bytes) {
    return grid + " samples need " + formatBytes(need) + ", " + formatBytes(usable.bytes) +
           " usable (" + usable.source + ")";
  }
  const long long shortest = total * 2 * needed - 1;
  if (left >= 0 && left < shortest) {
    return grid + " samples need at least " + formatBytes(static_cast<double>(shortest)) +
           " of sample lines, " + formatBytes(static_cast<double>(left)) + " follow the header";
  }
  return "";
}

// Opens and reads a field grid file; false unless every sample came from a readable line.
bool readGridFile(const char* path, vecField* const* grids, int gridCount) {
  std::ifstream in(path);
  if (!in.is_open()) {
    std::cout << "file failed to open\n";
    for (int g = 0; g < gridCount; g++) {
      emptyGrid(*grids[g]);
    }
    return false;
  }
  return fieldCubeDetail::readGridStream(in, grids, gridCount);
}

// setField on each grid with its console line; a grid read incompletely stays unfilled.
void finishGrids(vecField* const* grids, const char* const* labels, int gridCount, bool complete) {
  for (int g = 0; g < gridCount; g++) {
    std::cout << labels[g];
    grids[g]->setField();
    if (!complete) {
      grids[g]->filled = false;
    }
  }
}

} // namespace

bool fieldCubeDetail::readGridStream(std::istream& in, vecField* const* grids, int gridCount) {
  const int needed       = gridCount == 3 ? 10 : 6;
  int dims[3]            = {0, 0, 0};
  long long lines        = 0;
  long long s            = 0;
  long long total        = 0;
  int chunk              = 0;
  long long refusedLines = 0;
  long long firstRefused = 0;
  std::string line;
  while (lines < 3 && std::getline(in, line)) {
    lines++;
    const int d     = headerDimension(line);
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
  }
  const std::string refusal = lines < 3 ? "the file holds fewer than three lines"
                                        : refuseHeader(dims, gridCount, needed, bytesLeft(in));
  if (!refusal.empty()) {
    std::cout << "field file header refused: " << refusal << "\n";
    for (int g = 0; g < gridCount; g++) {
      emptyGrid(*grids[g]);
    }
    return false;
  }

  // The store is sized once, before the first sample, and never grows while reading.
  total    = static_cast<long long>(dims[0]) * dims[1] * dims[2];
  chunk    = static_cast<int>(total / 8);
  int last = static_cast<int>(total - 7 * static_cast<long long>(chunk));
  for (int g = 0; g < gridCount; g++) {
    // A slot that no line fills stays a zero sample, not one of an earlier grid.
    for (auto c : sampleChunks) {
      ((*grids[g]).*c).clear();
    }
    grids[g]->reSizeVecs(chunk, last);
  }
  while (s < total && std::getline(in, line)) {
    lines++;
    std::istringstream numbers(line);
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
    } else {
      // Not a number where one is needed: too few numbers, or nan, inf, 1e400, a word.
      refusedLines++;
      if (firstRefused == 0) {
        firstRefused = lines;
      }
    }
    s = s + 1;
  }
  if (refusedLines > 0) {
    std::cout << "field file: sample lines without " << needed
              << " readable numbers: " << refusedLines << ", first at line " << firstRefused
              << "\n";
  }
  if (s < total) {
    std::cout << "field file: samples missing: " << total - s << ", first at line " << lines + 1
              << "\n";
  }
  const bool thin = dims[0] < 2 || dims[1] < 2 || dims[2] < 2;
  if (thin) {
    std::cout << "field file: grid " << dims[0] << " x " << dims[1] << " x " << dims[2]
              << " needs at least 2 samples along every axis\n";
  }
  return refusedLines == 0 && s == total && !thin;
}

void vecField::readInFileJustField(const char* path) {
  vecField* grids[1]    = {this};
  const char* labels[1] = {"post loop\n"};
  const bool complete   = readGridFile(path, grids, 1);
  finishGrids(grids, labels, 1, complete);
}

void vecField::readInFileWvels(const char* path, vecField& velField, vecField& velField2) {
  vecField* grids[3]    = {this, &velField, &velField2};
  const char* labels[3] = {"post loop\n", "post loop\n", "set field 2\n"};
  const bool complete   = readGridFile(path, grids, 3);
  finishGrids(grids, labels, 3, complete);
}

bool fieldCubeDetail::readInverseStream(std::istream& in,
                                        std::vector<std::vector<double>>& invMat) {
  std::vector<std::vector<double>> rows;
  std::string line;
  while (rows.size() < 64 && std::getline(in, line)) {
    std::istringstream numbers(line);
    std::vector<double> row;
    double v = 0.0;
    while (row.size() < 64 && numbers >> v) {
      row.push_back(v);
    }
    if (row.size() < 64) {
      // Too few numbers, or a token that is not one (nan, 1e400, a word) cuts the row short.
      std::cout << "inverse interpolation file refused: line " << rows.size() + 1 << " holds "
                << row.size() << " readable weights, 64 needed\n";
      return false;
    }
    rows.push_back(row);
  }
  if (rows.size() < 64) {
    std::cout << "inverse interpolation file refused: " << rows.size()
              << " lines of weights, 64 needed\n";
    return false;
  }
  invMat.insert(invMat.end(), rows.begin(), rows.end());
  return true;
}
