// Grid samples and their storage: chunks, extents, cell lookup, sizing and emptying.
#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>

#include "field/fieldCube.h"
#include "field/fieldCubeDetail.h"

// Holds the samples of a 3D grid in up to eight vectors and answers index and position queries on
// them. The table of member pointers lets code pick a chunk by number. Lookups go from (i, j, k)
// through a flat index to a sample pointer, which is null when there is no such sample. Extents,
// spacings and the filled flag come from a few corner samples, so they are current only if
// setField runs after the samples are written.
std::vector<vecFieldPoint> vecField::*const fieldCubeDetail::sampleChunks[8] = {
    &vecField::fieldChunk0, &vecField::fieldChunk1, &vecField::fieldChunk2, &vecField::fieldChunk3,
    &vecField::fieldChunk4, &vecField::fieldChunk5, &vecField::fieldChunk6, &vecField::fieldChunk7};

using fieldCubeDetail::sampleChunks;

using fieldCubeDetail::cellIndex;

// ---- vecFieldPoint ---------------------------------------------------------------------------

vecFieldPoint::vecFieldPoint() : x(0.0), y(0.0), z(0.0), comp(0.0, 0.0, 0.0) {}

vecFieldPoint::vecFieldPoint(double& xv, double& yv, double& zv, point& v)
    : x(xv), y(yv), z(zv), comp(v) {}

// ---- vecField: storage -----------------------------------------------------------------------

vecField::vecField(int& nx, int& ny, int& nz)
    : xDimen(nx), yDimen(ny), zDimen(nz), chunkSize(0), xSpacing(0.0), ySpacing(0.0), zSpacing(0.0),
      xMin(0.0), xMax(0.0), yMin(0.0), yMax(0.0), zMin(0.0), zMax(0.0), filled(false) {}

// chunkSize is set from the first chunk before the body runs, because deriveExtents looks samples
// up by it. The last sample of the second chunk supplies zMax.
vecField::vecField(std::vector<vecFieldPoint>& first, std::vector<vecFieldPoint>& second, int& nx,
                   int& ny, int& nz)
    : fieldChunk0(first), fieldChunk1(second), xDimen(nx), yDimen(ny), zDimen(nz),
      chunkSize(static_cast<int>(first.size())), xSpacing(0.0), ySpacing(0.0), zSpacing(0.0),
      xMin(0.0), xMax(0.0), yMin(0.0), yMax(0.0), zMin(0.0), zMax(0.0), filled(false) {
  deriveExtents(fieldChunk1.empty() ? nullptr : &fieldChunk1.back());
}

long long vecField::flatIndex(int i, int j, int k) const {
  return fieldCubeDetail::flatIndex(*this, i, j, k);
}

long long vecField::sampleCount() const {
  if (xDimen <= 0 || yDimen <= 0 || zDimen <= 0) {
    return 0;
  }
  const long long plane = static_cast<long long>(xDimen) * yDimen;
  // Two ints multiplied as long long cannot overflow, but a third factor can, so the limit is
  // divided instead and the count saturates at LLONG_MAX. The early return also keeps zDimen from
  // being zero here.
  if (plane > LLONG_MAX / zDimen) {
    return LLONG_MAX;
  }
  return plane * zDimen;
}

const vecFieldPoint* vecField::findSample(long long n, long long size) const {
  return fieldCubeDetail::sampleAt(*this, n, size);
}

vecFieldPoint* vecField::findSample(long long n, long long size) {
  // Casting const away is legitimate because this overload runs only on a non-const object.
  return const_cast<vecFieldPoint*>(static_cast<const vecField&>(*this).findSample(n, size));
}

void vecField::deriveExtents(const vecFieldPoint* last) {
  const vecFieldPoint* origin = findSample(0, chunkSize);
  // With x running fastest, a 4 by 3 plane has its x end at flat index 3 and its y end at 11.
  const vecFieldPoint* xEnd   = findSample(static_cast<long long>(xDimen) - 1, chunkSize);
  const vecFieldPoint* yEnd =
      findSample(static_cast<long long>(xDimen) * static_cast<long long>(yDimen) - 1, chunkSize);
  // On a missing corner sample the old extents and spacings stay in place, so filled must be
  // checked before using them.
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
  // N samples span N - 1 intervals: 5 samples from 0 to 8 give a spacing of 2.
  xSpacing = (xMax - xMin) / static_cast<double>(xDimen - 1);
  ySpacing = (yMax - yMin) / static_cast<double>(yDimen - 1);
  zSpacing = (zMax - zMin) / static_cast<double>(zDimen - 1);
  // An axis of one sample has no spacing (0 / 0): nothing can be interpolated along it.
  filled = xDimen >= 2 && yDimen >= 2 && zDimen >= 2;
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
  // Position in units of cells from the origin: xMin 0, spacing 2 and x 5 give 2.5.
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

// Both bounds are inclusive, and a NaN coordinate fails the comparisons and counts as outside.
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

// The last chunk has its own length to take the remainder: size 12 and lastSize 16 hold 7 * 12 +
// 16 = 100 samples. Negative lengths become 0.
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
