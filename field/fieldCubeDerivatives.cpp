// The curl of the field (current table) and the seven derivative tables of tricubic
// interpolation, by finite differences of the stored samples.
#include <algorithm>
#include <fstream>
#include <iostream>

#include "field/fieldCube.h"
#include "field/fieldCubeDetail.h"

using fieldCubeDetail::splitEntry;

namespace {

// A slot that neither part holds reads as a zero vector, so a derivative table that was never
// sized behaves like one full of zeros. With split 100, n = 30 reads Low slot 30 and n = 130 reads
// High slot 30.
point readSplit(const std::vector<point>& low, const std::vector<point>& high, long long n,
                long long split) {
  const point* entry = splitEntry(low, high, n, split);
  return entry != nullptr ? *entry : point(0.0, 0.0, 0.0);
}

// A write never grows a table: a value for a slot that neither part holds is dropped, so the
// tables must be sized before they are filled.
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
  // Moves only the index along the chosen axis, so the formulas below serve all three axes and any
  // lookup that takes three indices.
  const auto at = [&](int qq) {
    return axis == 0 ? G(qq, j, k) : (axis == 1 ? G(i, qq, k) : G(i, j, qq));
  };
  // On an axis of two samples both faces give the same value, (G(1) - G(0)) / h.
  if (q == 0) {
    return (at(1) - at(0)) / h;
  }
  if (q == n - 1) {
    return (at(n - 1) - at(n - 2)) / h;
  }
  // Spans two cells, hence 2 h. For samples 1, 4, 9 at h = 0.5 the middle one gives (9 - 1) / 1 =
  // 8, while the faces give 3 / 0.5 = 6 and 5 / 0.5 = 10.
  return (at(q + 1) - at(q - 1)) / (2.0 * h);
}

} // namespace

// ---- vecField: curl --------------------------------------------------------------------------

// C = (dFz/dy - dFy/dz, dFx/dz - dFz/dx, dFy/dx - dFx/dy), each derivative a difference of the
// stored field divided by the spacing.
void vecField::getCurl(int i, int j, int k) {
  const long long n     = flatIndex(i, j, k);
  vecFieldPoint* record = splitEntry(currentLow, currentHigh, n, chunkSize);
  // Returns before any difference is taken when n is negative or the current table has no slot for
  // it.
  if (record == nullptr) {
    return;
  }
  const auto F   = [this](int a, int b, int c) { return getField(a, b, c); };
  // Each difference yields the derivatives of all three components at once, so three of them cover
  // the six terms of the curl.
  const point Dx = difference(F, i, j, k, 0, xDimen, xSpacing);
  const point Dy = difference(F, i, j, k, 1, yDimen, ySpacing);
  const point Dz = difference(F, i, j, k, 2, zDimen, zSpacing);
  // For F = (-y, x, 0), Dx is (0, 1, 0) and Dy is (-1, 0, 0), so the z component is 1 - (-1) = 2.
  point curl(Dy.getZ() - Dz.getY(), Dz.getX() - Dx.getZ(), Dx.getY() - Dy.getX());
  point position = getPos(i, j, k);
  // The vecFieldPoint constructor takes non-const references, so the coordinates need named
  // variables; the getters' temporaries would not bind.
  double px      = position.getX();
  double py      = position.getY();
  double pz      = position.getZ();
  *record        = vecFieldPoint(px, py, pz, curl);
}

// Needs dimensions and chunkSize set beforehand, since they fix the split. With 27 samples and
// chunkSize 4, Low gets 4 records and High 23, and n = 4 lands in High slot 0. getCurl reads only
// field samples and writes only its own record, so the visiting order does not affect the result.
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

// A zero result can mean a curl of zero or a record that is not held; the caller cannot tell them
// apart.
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

// Needs the dF/dx and dF/dz tables complete at the neighbours along y and z, not just at this
// sample. The dF/dy table is not an input.
void vecField::computeSecondDeriv(int& i, int& j, int& k) {
  const long long n = flatIndex(i, j, k);
  const auto Fx     = [this](int a, int b, int c) { return getXderiv(a, b, c); };
  const auto Fz     = [this](int a, int b, int c) { return getZderiv(a, b, c); };
  writeSplit(xyDerivLow, xyDerivHigh, n, chunkSize, difference(Fx, i, j, k, 1, yDimen, yinc()));
  writeSplit(yzDerivLow, yzDerivHigh, n, chunkSize, difference(Fz, i, j, k, 1, yDimen, yinc()));
  writeSplit(xzDerivLow, xzDerivHigh, n, chunkSize, difference(Fx, i, j, k, 2, zDimen, zinc()));
}

// Differentiates the stored d2F/dxdy along z, so that table must already hold the samples at k - 1
// and k + 1.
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
  // The sign tests come before the casts, because a negative int would become a huge size_t. The
  // row is checked before its length is read, and the column against that row's own length, since
  // rows may differ.
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= invMat.size() ||
      static_cast<size_t>(col) >= invMat[static_cast<size_t>(row)].size()) {
    return 0.0;
  }
  return invMat[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

// Extra rows or weights are accepted. preComputeDerivatives appends on every successful read, so a
// second call leaves 128 rows, of which the first 64 are tested here.
bool vecField::hasInverseWeights() const {
  if (invMat.size() < 64) {
    return false;
  }
  for (size_t row = 0; row < 64; row++) {
    if (invMat[row].size() < 64) {
      return false;
    }
  }
  return true;
}

void vecField::preComputeDerivatives() {
  std::ifstream in("inverse.txt");
  if (!in.is_open()) {
    std::cout << "inverse interpolation file failed to open\n";
  } else {
    // A refused file appends nothing; tricubic interpolation then refuses a short matrix.
    fieldCubeDetail::readInverseStream(in, invMat);
  }

  const long long total = sampleCount();
  const size_t low      = static_cast<size_t>(std::max(chunkSize, 0));
  // Clamped at zero because chunkSize may exceed the number of samples; a negative difference cast
  // to size_t would request an enormous table.
  const size_t high     = static_cast<size_t>(std::max(total - chunkSize, 0LL));
  // All seven tables get their size before the first pass, as writeSplit drops values without a
  // slot.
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
  // A separate sweep is required: a central difference at j also reads j + 1, which a single
  // merged loop would not have written yet.
  for (int i = 0; i < xDimen; i++) {
    for (int j = 0; j < yDimen; j++) {
      for (int k = 0; k < zDimen; k++) {
        computeSecondDeriv(i, j, k);
      }
    }
  }
  // Runs last because it reads d2F/dxdy at k + 1, which the second sweep has to finish first.
  for (int i = 0; i < xDimen; i++) {
    for (int j = 0; j < yDimen; j++) {
      for (int k = 0; k < zDimen; k++) {
        computeThirdDerivXYZ(i, j, k);
      }
    }
  }
}
