#include "field/fieldCube.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The eight sample chunks in flat order; pointers to members keep copies of a grid sound.
std::vector<vecFieldPoint> vecField::*const sampleChunks[8] = {
    &vecField::fieldChunk0, &vecField::fieldChunk1, &vecField::fieldChunk2, &vecField::fieldChunk3,
    &vecField::fieldChunk4, &vecField::fieldChunk5, &vecField::fieldChunk6, &vecField::fieldChunk7};

// Entry of flat index n in a table split at `split`: Low slot n below it, High slot n - split
// from it on; nullptr when the part does not hold that slot.
template <class Table>
auto splitEntry(Table& low, Table& high, long long n, long long split) -> decltype(&low[0]) {
  if (n < 0) {
    return nullptr;
  }
  if (n < split) {
    return n < static_cast<long long>(low.size()) ? &low[static_cast<size_t>(n)] : nullptr;
  }
  const long long slot = n - split;
  return slot < static_cast<long long>(high.size()) ? &high[static_cast<size_t>(slot)] : nullptr;
}

point readSplit(const std::vector<point>& low, const std::vector<point>& high, long long n,
                long long split) {
  const point* entry = splitEntry(low, high, n, split);
  return entry != nullptr ? *entry : point(0.0, 0.0, 0.0);
}

void writeSplit(std::vector<point>& low, std::vector<point>& high, long long n, long long split,
                const point& value) {
  point* entry = splitEntry(low, high, n, split);
  if (entry != nullptr) {
    *entry = value;
  }
}

// Difference of G along one axis at sample (i, j, k), the other two indices held:
//   q = 0:      (G(1) - G(0)) / h
//   q = n - 1:  (G(n - 1) - G(n - 2)) / h
//   otherwise:  (G(q + 1) - G(q - 1)) / (2 h)
// with h the spacing along the axis and n its number of samples, the tests in this order.
template <class Lookup>
point difference(const Lookup& G, int i, int j, int k, int axis, int n, double h) {
  const int q   = axis == 0 ? i : (axis == 1 ? j : k);
  const auto at = [&](int qq) {
    return axis == 0 ? G(qq, j, k) : (axis == 1 ? G(i, qq, k) : G(i, j, qq));
  };
  if (q == 0) {
    return (at(1) - at(0)) / h;
  }
  if (q == n - 1) {
    return (at(n - 1) - at(n - 2)) / h;
  }
  return (at(q + 1) - at(q - 1)) / (2.0 * h);
}

// floor(t) as an int, raised by one when t lies less than 1e-05 below the next integer. A NaN
// and quotients beyond the int range map to the ends of the range instead of overflowing.
int cellIndex(double t) {
  if (!(t >= -2147483648.0)) {
    return INT_MIN;
  }
  if (t >= 2147483646.0) {
    return INT_MAX - 1;
  }
  int i = static_cast<int>(std::floor(t));
  if (std::fabs(static_cast<double>(i + 1) - t) < 1e-05) {
    i = i + 1;
  }
  return i;
}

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

// One reader for both file forms: grids[0] takes columns 4 to 6; with three grids, grids[1]
// takes columns 7 to 9 and grids[2] column 10 as all three components.
void readGridFile(const char* path, vecField* const* grids, int gridCount) {
  std::ifstream in(path);
  if (!in.is_open()) {
    std::cout << "file failed to open";
    return;
  }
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

// Cell rule along one axis: t is the local coordinate of p in the cell starting at index i.
// Returns whether the cell i to i + 1 lies in the grid.
bool placeOnAxis(int& i, double& t, double p, double corner, int dimen, double h) {
  const long long last = static_cast<long long>(dimen) - 1;
  if (i == last) {
    i = dimen - 2;
    t = 1.0;
  } else if (i != 0) {
    t = (p - corner) / h;
  } else if (dimen >= 3) {
    // Lower-face step: the first cell is evaluated on the grid's lower face with the second
    // cell's interpolant extended to it, wherever the point lies in the first cell.
    i = 1;
    t = -1.0;
  } else {
    // Two samples: there is no second cell to extend, so the point stays in its own.
    t = (p - corner) / h;
  }
  return i >= 0 && static_cast<long long>(i) < last;
}

// Box test, then cell lookup and the per-axis steps. False when p lies outside the box, has a
// NaN coordinate, the grid is not filled, or the cell would reach beyond the grid.
bool locateCell(point& p, const vecField& field, int& i, int& j, int& k, double& tx, double& ty,
                double& tz) {
  const double x = p.getX();
  const double y = p.getY();
  const double z = p.getZ();
  if (x < field.getXmin() || x > field.getXmax() || y < field.getYmin() || y > field.getYmax() ||
      z < field.getZmin() || z > field.getZmax()) {
    return false;
  }
  if (std::isnan(x) || std::isnan(y) || std::isnan(z) || !field.isFilled()) {
    return false;
  }
  field.getIndicies(p, i, j, k);
  const point corner = field.getPos(i, j, k);
  const bool inX     = placeOnAxis(i, tx, x, corner.getX(), field.getXDimen(), field.xinc());
  const bool inY     = placeOnAxis(j, ty, y, corner.getY(), field.getYDimen(), field.yinc());
  const bool inZ     = placeOnAxis(k, tz, z, corner.getZ(), field.getZDimen(), field.zinc());
  return inX && inY && inZ;
}

bool completeMatrix(const std::vector<std::vector<double>>& m) {
  if (m.size() < 64) {
    return false;
  }
  for (size_t c = 0; c < 64; c++) {
    if (m[c].size() < 64) {
      return false;
    }
  }
  return true;
}

} // namespace

// ---- vecFieldPoint ---------------------------------------------------------------------------

vecFieldPoint::vecFieldPoint() : x(0.0), y(0.0), z(0.0), comp(0.0, 0.0, 0.0) {}

vecFieldPoint::vecFieldPoint(double& xv, double& yv, double& zv, point& v)
    : x(xv), y(yv), z(zv), comp(v) {}

// ---- vecField: storage -----------------------------------------------------------------------

vecField::vecField(int& nx, int& ny, int& nz)
    : xDimen(nx), yDimen(ny), zDimen(nz), chunkSize(0), xSpacing(0.0), ySpacing(0.0), zSpacing(0.0),
      xMin(0.0), xMax(0.0), yMin(0.0), yMax(0.0), zMin(0.0), zMax(0.0), filled(false) {}

vecField::vecField(std::vector<vecFieldPoint>& first, std::vector<vecFieldPoint>& second, int& nx,
                   int& ny, int& nz)
    : fieldChunk0(first), fieldChunk1(second), xDimen(nx), yDimen(ny), zDimen(nz),
      chunkSize(static_cast<int>(first.size())), xSpacing(0.0), ySpacing(0.0), zSpacing(0.0),
      xMin(0.0), xMax(0.0), yMin(0.0), yMax(0.0), zMin(0.0), zMax(0.0), filled(false) {
  deriveExtents(fieldChunk1.empty() ? nullptr : &fieldChunk1.back());
}

long long vecField::flatIndex(int i, int j, int k) const {
  if (i < 0 || i >= xDimen || j < 0 || j >= yDimen || k < 0 || k >= zDimen) {
    return -1;
  }
  return i + static_cast<long long>(xDimen) * (j + static_cast<long long>(yDimen) * k);
}

long long vecField::sampleCount() const {
  if (xDimen <= 0 || yDimen <= 0 || zDimen <= 0) {
    return 0;
  }
  const long long plane = static_cast<long long>(xDimen) * yDimen;
  if (plane > LLONG_MAX / zDimen) {
    return LLONG_MAX;
  }
  return plane * zDimen;
}

const vecFieldPoint* vecField::findSample(long long n, long long size) const {
  if (n < 0) {
    return nullptr;
  }
  int c = 0;
  while (c < 7 && n >= (c + 1) * size) {
    c++;
  }
  const std::vector<vecFieldPoint>& chunk = this->*sampleChunks[c];
  const long long slot                    = n - c * size;
  if (slot < 0 || slot >= static_cast<long long>(chunk.size())) {
    return nullptr;
  }
  return &chunk[static_cast<size_t>(slot)];
}

vecFieldPoint* vecField::findSample(long long n, long long size) {
  return const_cast<vecFieldPoint*>(static_cast<const vecField&>(*this).findSample(n, size));
}

void vecField::deriveExtents(const vecFieldPoint* last) {
  const vecFieldPoint* origin = findSample(0, chunkSize);
  const vecFieldPoint* xEnd   = findSample(static_cast<long long>(xDimen) - 1, chunkSize);
  const vecFieldPoint* yEnd =
      findSample(static_cast<long long>(xDimen) * static_cast<long long>(yDimen) - 1, chunkSize);
  if (origin == nullptr || xEnd == nullptr || yEnd == nullptr || last == nullptr) {
    filled = false;
    return;
  }
  xMin     = origin->x;
  yMin     = origin->y;
  zMin     = origin->z;
  xMax     = xEnd->x;
  yMax     = yEnd->y;
  zMax     = last->z;
  xSpacing = (xMax - xMin) / static_cast<double>(xDimen - 1);
  ySpacing = (yMax - yMin) / static_cast<double>(yDimen - 1);
  zSpacing = (zMax - zMin) / static_cast<double>(zDimen - 1);
  filled   = true;
}

void vecField::setField() {
  std::cout << "in  ?\n";
  chunkSize = static_cast<int>(fieldChunk0.size());
  deriveExtents(fieldChunk7.empty() ? nullptr : &fieldChunk7.back());
}

void vecField::setFieldVal(int& n, int& size, vecFieldPoint& sample) {
  vecFieldPoint* slot = findSample(n, size);
  if (slot != nullptr) {
    *slot = sample;
  }
}

void vecField::getIndicies(double& x, double& y, double& z, int& i, int& j, int& k) const {
  const double tx = (x - xMin) / xSpacing;
  const double ty = (y - yMin) / ySpacing;
  const double tz = (z - zMin) / zSpacing;
  i               = cellIndex(tx);
  j               = cellIndex(ty);
  k               = cellIndex(tz);
}

void vecField::getIndicies(point& p, int& i, int& j, int& k) const {
  double x = p.getX();
  double y = p.getY();
  double z = p.getZ();
  getIndicies(x, y, z, i, j, k);
}

bool vecField::checkIn(point& p) const {
  return xMin <= p.getX() && p.getX() <= xMax && yMin <= p.getY() && p.getY() <= yMax &&
         zMin <= p.getZ() && p.getZ() <= zMax;
}

point vecField::getPos(int i, int j, int k) const {
  const vecFieldPoint* sample = findSample(flatIndex(i, j, k), chunkSize);
  return sample != nullptr ? sample->getPos() : point(0.0, 0.0, 0.0);
}

point vecField::getField(int i, int j, int k) const {
  const vecFieldPoint* sample = findSample(flatIndex(i, j, k), chunkSize);
  return sample != nullptr ? sample->getPoint() : point(0.0, 0.0, 0.0);
}

void vecField::reSizeVecs(int& size, int& lastSize) {
  const int chunkLength = std::max(size, 0);
  for (int c = 0; c < 7; c++) {
    (this->*sampleChunks[c]).resize(static_cast<size_t>(chunkLength));
  }
  fieldChunk7.resize(static_cast<size_t>(std::max(lastSize, 0)));
  chunkSize = chunkLength;
}

void vecField::deleteField() {
  fieldChunk0.clear();
  currentLow.clear();
  fieldChunk1.clear();
  currentHigh.clear();
  std::cout << "fields have been deleted ?" << fieldChunk0.size() << " " << currentLow.size()
            << "\n";
}

// ---- vecField: readers -----------------------------------------------------------------------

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

// ---- vecField: curl --------------------------------------------------------------------------

// C = (dFz/dy - dFy/dz, dFx/dz - dFz/dx, dFy/dx - dFx/dy), each derivative a difference of the
// stored field divided by the spacing.
void vecField::getCurl(int i, int j, int k) {
  const long long n     = flatIndex(i, j, k);
  vecFieldPoint* record = splitEntry(currentLow, currentHigh, n, chunkSize);
  if (record == nullptr) {
    return;
  }
  const auto F   = [this](int a, int b, int c) { return getField(a, b, c); };
  const point Dx = difference(F, i, j, k, 0, xDimen, xSpacing);
  const point Dy = difference(F, i, j, k, 1, yDimen, ySpacing);
  const point Dz = difference(F, i, j, k, 2, zDimen, zSpacing);
  point curl(Dy.getZ() - Dz.getY(), Dz.getX() - Dx.getZ(), Dx.getY() - Dy.getX());
  point position = getPos(i, j, k);
  double px      = position.getX();
  double py      = position.getY();
  double pz      = position.getZ();
  *record        = vecFieldPoint(px, py, pz, curl);
}

void vecField::calculateCurrent() {
  const long long total = sampleCount();
  currentLow.resize(static_cast<size_t>(std::max(chunkSize, 0)));
  currentHigh.resize(static_cast<size_t>(std::max(total - chunkSize, 0LL)));
  for (int k = 0; k < zDimen; k++) {
    for (int j = 0; j < yDimen; j++) {
      for (int i = 0; i < xDimen; i++) {
        getCurl(i, j, k);
      }
    }
  }
}

point vecField::getCurrent(int i, int j, int k) const {
  const vecFieldPoint* record = splitEntry(currentLow, currentHigh, flatIndex(i, j, k), chunkSize);
  return record != nullptr ? record->getPoint() : point(0.0, 0.0, 0.0);
}

// ---- vecField: derivative tables and the inverse matrix --------------------------------------

void vecField::computeFirstDeriv(int& i, int& j, int& k) {
  const long long n = flatIndex(i, j, k);
  const auto F      = [this](int a, int b, int c) { return getField(a, b, c); };
  writeSplit(xDerivLow, xDerivHigh, n, chunkSize, difference(F, i, j, k, 0, xDimen, xinc()));
  writeSplit(yDerivLow, yDerivHigh, n, chunkSize, difference(F, i, j, k, 1, yDimen, yinc()));
  writeSplit(zDerivLow, zDerivHigh, n, chunkSize, difference(F, i, j, k, 2, zDimen, zinc()));
}

void vecField::computeSecondDeriv(int& i, int& j, int& k) {
  const long long n = flatIndex(i, j, k);
  const auto Fx     = [this](int a, int b, int c) { return getXderiv(a, b, c); };
  const auto Fz     = [this](int a, int b, int c) { return getZderiv(a, b, c); };
  writeSplit(xyDerivLow, xyDerivHigh, n, chunkSize, difference(Fx, i, j, k, 1, yDimen, yinc()));
  writeSplit(yzDerivLow, yzDerivHigh, n, chunkSize, difference(Fz, i, j, k, 1, yDimen, yinc()));
  writeSplit(xzDerivLow, xzDerivHigh, n, chunkSize, difference(Fx, i, j, k, 2, zDimen, zinc()));
}

void vecField::computeThirdDerivXYZ(int& i, int& j, int& k) {
  const long long n = flatIndex(i, j, k);
  const auto Fxy    = [this](int a, int b, int c) { return getXYderiv(a, b, c); };
  writeSplit(xyzDerivLow, xyzDerivHigh, n, chunkSize, difference(Fxy, i, j, k, 2, zDimen, zinc()));
}

point vecField::getXderiv(int i, int j, int k) const {
  return readSplit(xDerivLow, xDerivHigh, flatIndex(i, j, k), chunkSize);
}

point vecField::getYderiv(int i, int j, int k) const {
  return readSplit(yDerivLow, yDerivHigh, flatIndex(i, j, k), chunkSize);
}

point vecField::getZderiv(int i, int j, int k) const {
  return readSplit(zDerivLow, zDerivHigh, flatIndex(i, j, k), chunkSize);
}

point vecField::getXYderiv(int i, int j, int k) const {
  return readSplit(xyDerivLow, xyDerivHigh, flatIndex(i, j, k), chunkSize);
}

point vecField::getYZderiv(int i, int j, int k) const {
  return readSplit(yzDerivLow, yzDerivHigh, flatIndex(i, j, k), chunkSize);
}

point vecField::getXZderiv(int i, int j, int k) const {
  return readSplit(xzDerivLow, xzDerivHigh, flatIndex(i, j, k), chunkSize);
}

point vecField::getXYZderiv(int i, int j, int k) const {
  return readSplit(xyzDerivLow, xyzDerivHigh, flatIndex(i, j, k), chunkSize);
}

double vecField::getInvmatCoeff(int row, int col) const {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= invMat.size() ||
      static_cast<size_t>(col) >= invMat[static_cast<size_t>(row)].size()) {
    return 0.0;
  }
  return invMat[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void vecField::preComputeDerivatives() {
  std::ifstream in("inverse.txt");
  if (!in.is_open()) {
    std::cout << "inverse interpolation file failed to open\n";
  } else {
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

  const long long total = sampleCount();
  const size_t low      = static_cast<size_t>(std::max(chunkSize, 0));
  const size_t high     = static_cast<size_t>(std::max(total - chunkSize, 0LL));
  for (std::vector<point>* table :
       {&xDerivLow, &yDerivLow, &zDerivLow, &xyDerivLow, &xzDerivLow, &yzDerivLow, &xyzDerivLow}) {
    table->resize(low);
  }
  for (std::vector<point>* table : {&xDerivHigh, &yDerivHigh, &zDerivHigh, &xyDerivHigh,
                                    &xzDerivHigh, &yzDerivHigh, &xyzDerivHigh}) {
    table->resize(high);
  }

  // Each pass reads, at neighbouring samples, what the previous pass wrote.
  for (int i = 0; i < xDimen; i++) {
    for (int j = 0; j < yDimen; j++) {
      for (int k = 0; k < zDimen; k++) {
        computeFirstDeriv(i, j, k);
      }
    }
  }
  for (int i = 0; i < xDimen; i++) {
    for (int j = 0; j < yDimen; j++) {
      for (int k = 0; k < zDimen; k++) {
        computeSecondDeriv(i, j, k);
      }
    }
  }
  for (int i = 0; i < xDimen; i++) {
    for (int j = 0; j < yDimen; j++) {
      for (int k = 0; k < zDimen; k++) {
        computeThirdDerivXYZ(i, j, k);
      }
    }
  }
}

// ---- interpolate -----------------------------------------------------------------------------

// F = c000 + Tx + Ty + Txy + Tz + Txz + Tyz + Txyz, each term a corner difference times the
// local coordinates, differences grouped from the left, products taken from the left.
point interpolate::combineCorners(double tx, double ty, double tz) const {
  const point Tx   = (c100 - c000) * tx;
  const point Ty   = (c010 - c000) * ty;
  const point Txy  = (c110 - c100 - c010 + c000) * tx * ty;
  const point Tz   = (c001 - c000) * tz;
  const point Txz  = (c101 - c100 - c001 + c000) * tx * tz;
  const point Tyz  = (c011 - c010 - c001 + c000) * ty * tz;
  const point Txyz = (c111 - c110 - c101 - c011 + c100 + c010 + c001 - c000) * tx * ty * tz;
  return c000 + Tx + Ty + Txy + Tz + Txz + Tyz + Txyz;
}

point interpolate::getField(point& p, bool& outOfGrid, vecField& field) {
  int i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  if (!locateCell(p, field, i, j, k, tx, ty, tz)) {
    outOfGrid = true;
    return point(0.0, 0.0, 0.0);
  }
  outOfGrid = false;
  c000      = field.getField(i, j, k);
  c010      = field.getField(i, j + 1, k);
  c001      = field.getField(i, j, k + 1);
  c011      = field.getField(i, j + 1, k + 1);
  c100      = field.getField(i + 1, j, k);
  c110      = field.getField(i + 1, j + 1, k);
  c101      = field.getField(i + 1, j, k + 1);
  c111      = field.getField(i + 1, j + 1, k + 1);
  return combineCorners(tx, ty, tz);
}

point interpolate::current(point& p, vecField& field) {
  int i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  if (!locateCell(p, field, i, j, k, tx, ty, tz)) {
    return point(0.0, 0.0, 0.0);
  }
  c000 = field.getCurrent(i, j, k);
  c010 = field.getCurrent(i, j + 1, k);
  c001 = field.getCurrent(i, j, k + 1);
  c011 = field.getCurrent(i, j + 1, k + 1);
  c100 = field.getCurrent(i + 1, j, k);
  c110 = field.getCurrent(i + 1, j + 1, k);
  c101 = field.getCurrent(i + 1, j, k + 1);
  c111 = field.getCurrent(i + 1, j + 1, k + 1);
  return combineCorners(tx, ty, tz);
}

// Tricubic interpolant sum over p, q, s of a[p + 4q + 16s] tx^p ty^q tz^s. Input c = 8g + m is
// group g (F, dF/dx, dF/dy, dF/dz, d2F/dxdy, d2F/dxdz, d2F/dydz, d3F/dxdydz) at corner
// m = dx + 2 dy + 4 dz; a[r] = S_0 + S_1 hx + S_2 hy + S_3 hz + S_4 hx hy + S_5 hx hz
// + S_6 hy hz + S_7 hx hy hz with S_g = sum over m of v[8g + m] invMat[8g + m][r]: the spacings
// turn derivatives per unit length into derivatives per unit of the local coordinates.
point interpolate::getFieldTricubic(point& p, bool& outOfGrid, vecField& field) {
  int i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  if (!locateCell(p, field, i, j, k, tx, ty, tz)) {
    outOfGrid = true;
    return point(0.0, 0.0, 0.0);
  }
  if (!completeMatrix(field.invMat)) {
    std::cout << "tricubic interpolation needs 64 rows of 64 inverse weights\n";
    outOfGrid = true;
    return point(0.0, 0.0, 0.0);
  }
  outOfGrid = false;

  point v[64];
  for (int m = 0; m < 8; m++) {
    const int a = i + (m & 1);
    const int b = j + ((m >> 1) & 1);
    const int c = k + ((m >> 2) & 1);
    v[m]        = field.getField(a, b, c);
    v[8 + m]    = field.getXderiv(a, b, c);
    v[16 + m]   = field.getYderiv(a, b, c);
    v[24 + m]   = field.getZderiv(a, b, c);
    v[32 + m]   = field.getXYderiv(a, b, c);
    v[40 + m]   = field.getXZderiv(a, b, c);
    v[48 + m]   = field.getYZderiv(a, b, c);
    v[56 + m]   = field.getXYZderiv(a, b, c);
  }
  const double hx = field.xinc();
  const double hy = field.yinc();
  const double hz = field.zinc();

  std::vector<point> coefficients;
  coefficients.reserve(64);
  for (size_t r = 0; r < 64; r++) {
    point S[8];
    for (size_t g = 0; g < 8; g++) {
      S[g] = point(0.0, 0.0, 0.0);
      for (size_t m = 0; m < 8; m++) {
        S[g] = S[g] + v[8 * g + m] * field.invMat[8 * g + m][r];
      }
    }
    coefficients.push_back(S[0] + S[1] * hx + S[2] * hy + S[3] * hz + S[4] * hx * hy +
                           S[5] * hx * hz + S[6] * hy * hz + S[7] * hx * hy * hz);
  }

  point result(0.0, 0.0, 0.0);
  for (int n = 0; n < 64; n++) {
    const double px = std::pow(tx, static_cast<double>(n % 4));
    const double py = std::pow(ty, static_cast<double>((n / 4) % 4));
    const double pz = std::pow(tz, static_cast<double>(n / 16));
    result          = result + coefficients[static_cast<size_t>(n)] * px * py * pz;
  }
  return result;
}
