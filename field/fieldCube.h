// The gridded field: a three-dimensional vector field sampled on a regular grid, its text-file
// readers, its curl (current density), finite-difference derivative tables, and trilinear and
// tricubic interpolation at arbitrary points. It takes no locks, starts no threads and keeps no
// global state; it reports on standard output with short fixed lines and never throws its own.
#pragma once

#include <vector>

#include "coords/coordKit.h"

/// One grid sample: its position and the vector there (field, velocity or curl).
class vecFieldPoint {
public:
  /// A zero sample: position (0, 0, 0) and vector (0, 0, 0).
  vecFieldPoint();
  /// A sample at (xv, yv, zv) holding a copy of the vector v.
  vecFieldPoint(double& xv, double& yv, double& zv, point& v);

  /// x of the sample position.
  double getX() const { return x; }
  /// y of the sample position.
  double getY() const { return y; }
  /// z of the sample position.
  double getZ() const { return z; }
  /// Replaces x of the position.
  void setX(double& v) { x = v; }
  /// Replaces y of the position.
  void setY(double& v) { y = v; }
  /// Replaces z of the position.
  void setZ(double& v) { z = v; }
  /// Replaces the vector.
  void setP(point& v) { comp = v; }
  /// Replaces the x component of the vector.
  void setXComp(double& v) { comp.setX(v); }
  /// Replaces the y component of the vector.
  void setYComp(double& v) { comp.setY(v); }
  /// Replaces the z component of the vector.
  void setZComp(double& v) { comp.setZ(v); }
  /// The position as a point (x, y, z).
  point getPos() const { return point(x, y, z); }
  /// A copy of the vector.
  point getPoint() const { return comp; }

  /// x of the sample position.
  double x;
  /// y of the sample position.
  double y;
  /// z of the sample position.
  double z;
  /// The vector at the sample.
  point comp;
};

/// A regular grid of xDimen x yDimen x zDimen samples. Sample (i, j, k) has the flat index
/// n = i + xDimen * (j + yDimen * k), x fastest. Samples live in eight chunks: chunk c (0 to 6)
/// holds n from c * chunkSize to (c + 1) * chunkSize - 1 at slot n - c * chunkSize, fieldChunk7
/// holds the rest. The current and derivative tables are split in two: n below chunkSize in the
/// Low part at slot n, the others in the High part at slot n - chunkSize.
///
/// Every lookup with an index outside the grid, or whose slot a table does not hold (not yet
/// sized, or emptied), returns a zero vector (zero position, zero weight) and reads nothing;
/// every write there is dropped. Every axis needs at least two samples (a grid with fewer is
/// never filled), and the interpolators need three to take the lower-face step (see
/// interpolate).
class vecField {
public:
  /// A shaped grid: dimensions set, every table empty, extents, spacings and chunkSize zero.
  vecField(int& nx, int& ny, int& nz);
  /// A filled grid whose samples in flat order are first followed by second (chunkSize =
  /// first.size(); only flat indices below 2 * chunkSize are reachable). Extents come from
  /// first[0], first[nx - 1], first[nx * ny - 1] and the last of second; if any of these is
  /// missing the grid stays unfilled. Prints nothing.
  vecField(std::vector<vecFieldPoint>& first, std::vector<vecFieldPoint>& second, int& nx, int& ny,
           int& nz);

  /// Prints "in  ?", sets chunkSize to the length of fieldChunk0 and derives extents and
  /// spacings from the samples at flat indices 0, xDimen - 1, xDimen * yDimen - 1 and the last
  /// of fieldChunk7. If one of these samples is missing, extents and spacings stay as they
  /// were and the grid is marked unfilled; a grid with fewer than two samples along an axis
  /// gets its extents but stays unfilled.
  void setField();
  /// Copies sample into the slot of flat index n, using size as the chunk length.
  void setFieldVal(int& n, int& size, vecFieldPoint& sample);

  /// Grid spacing along x, (xMax - xMin) / (xDimen - 1).
  double xinc() const { return xSpacing; }
  /// Grid spacing along y.
  double yinc() const { return ySpacing; }
  /// Grid spacing along z.
  double zinc() const { return zSpacing; }
  /// Smallest x of the grid.
  double getXmin() const { return xMin; }
  /// Largest x of the grid.
  double getXmax() const { return xMax; }
  /// Smallest y of the grid.
  double getYmin() const { return yMin; }
  /// Largest y of the grid.
  double getYmax() const { return yMax; }
  /// Smallest z of the grid.
  double getZmin() const { return zMin; }
  /// Largest z of the grid.
  double getZmax() const { return zMax; }
  /// Sets zMax only; zSpacing keeps its value.
  void setZmax(double& v) { zMax = v; }
  /// Number of samples along x.
  int getXDimen() const { return xDimen; }
  /// Number of samples along y.
  int getYDimen() const { return yDimen; }
  /// Number of samples along z.
  int getZDimen() const { return zDimen; }
  /// Sets xDimen; nothing is resized or recomputed.
  void setXDimen(int& v) { xDimen = v; }
  /// Sets yDimen; nothing is resized or recomputed.
  void setYDimen(int& v) { yDimen = v; }
  /// Sets zDimen; nothing is resized or recomputed.
  void setZDimen(int& v) { zDimen = v; }
  /// True once the extents and spacings were derived from stored samples (setField or the
  /// two-list constructor) of a grid with at least two samples along every axis; false for a
  /// shaped grid and after a reader found the file incomplete (see readInFileJustField).
  /// Interpolation treats every point of an unfilled grid as outside.
  bool isFilled() const { return filled; }

  /// Cell of the point (x, y, z): i = floor((x - xMin) / xSpacing), raised by one when within
  /// 1e-05 cells below the next grid line (j, k alike). Not clamped: points outside the box
  /// give indices outside the grid; a NaN or an out-of-range quotient gives INT_MIN (below) or
  /// INT_MAX - 1 (above).
  void getIndicies(double& x, double& y, double& z, int& i, int& j, int& k) const;
  /// The same cell lookup for a point.
  void getIndicies(point& p, int& i, int& j, int& k) const;
  /// True when xMin <= x <= xMax, yMin <= y <= yMax and zMin <= z <= zMax (faces inside).
  bool checkIn(point& p) const;
  /// Stored position of sample (i, j, k).
  point getPos(int i, int j, int k) const;
  /// Stored vector of sample (i, j, k).
  point getField(int i, int j, int k) const;
  /// Brings fieldChunk0 to fieldChunk6 to size samples each and fieldChunk7 to lastSize
  /// (new samples are zero, kept ones unchanged; a negative size counts as 0); chunkSize = size.
  void reSizeVecs(int& size, int& lastSize);
  /// Empties fieldChunk0, currentLow, fieldChunk1 and currentHigh and prints
  /// "fields have been deleted ?0 0"; the other chunks and tables stay.
  void deleteField();

  /// Reads a field grid file (three header lines nx, ny, nz, then one line "x y z Fx Fy Fz"
  /// per sample in flat order) into this grid, then prints "post loop" and runs setField.
  /// Refused, with one line "field file header refused: <why>", and left empty (dimensions 0)
  /// and unfilled: a file that does not open ("file failed to open" instead), fewer than three
  /// lines, a dimension below 1, a product of 2^31 or more, a sample store larger than
  /// usableMemory(), or a file too short to hold N sample lines. Otherwise each line
  /// stores its sample; a line without six readable numbers (too few, nan, inf, 1e400, a word)
  /// stores nothing, and such lines are counted ("field file: sample lines without 6
  /// readable numbers: <n>, first at line <L>"), as are the samples the file ends before
  /// ("field file: samples missing: <n>, first at line <L>") and an axis of fewer than two samples
  /// ("field file: grid <nx> x <ny> x <nz> needs at least 2 samples along every axis"); any
  /// of these leaves the grid unfilled. Lines beyond the N-th sample line are ignored.
  void readInFileJustField(const char* path);
  /// As readInFileJustField for lines "x y z Fx Fy Fz Ux Uy Uz S": this grid gets F, velField
  /// gets U and velField2 gets (S, S, S), all at the same positions and with the same
  /// dimensions; prints "post loop", "post loop" and "set field 2" before the three setField.
  /// A line needs ten readable numbers; one without stores nothing in any of the three, and
  /// whatever leaves one grid unfilled leaves all three unfilled.
  void readInFileWvels(const char* path, vecField& velField, vecField& velField2);

  /// Computes the curl of the field at sample (i, j, k) by central differences (one-sided at
  /// the first and the last index of an axis) and stores it with the sample position in the
  /// current table, which calculateCurrent must have sized.
  void getCurl(int i, int j, int k);
  /// Sizes the current table (chunkSize Low, N - chunkSize High) and fills it for every sample,
  /// k outermost, i innermost.
  void calculateCurrent();
  /// The stored curl of sample (i, j, k), per unit length of the grid coordinates.
  point getCurrent(int i, int j, int k) const;

  /// Writes dF/dx, dF/dy and dF/dz of sample (i, j, k) (central differences, one-sided at the
  /// first and last index), per unit length; the indices are left unchanged.
  void computeFirstDeriv(int& i, int& j, int& k);
  /// Writes d2F/dxdy (dF/dx along y), d2F/dydz (dF/dz along y) and d2F/dxdz (dF/dx along z)
  /// of sample (i, j, k).
  void computeSecondDeriv(int& i, int& j, int& k);
  /// Writes d3F/dxdydz (d2F/dxdy along z) of sample (i, j, k).
  void computeThirdDerivXYZ(int& i, int& j, int& k);
  /// dF/dx at sample (i, j, k).
  point getXderiv(int i, int j, int k) const;
  /// dF/dy at sample (i, j, k).
  point getYderiv(int i, int j, int k) const;
  /// dF/dz at sample (i, j, k).
  point getZderiv(int i, int j, int k) const;
  /// d2F/dxdy at sample (i, j, k).
  point getXYderiv(int i, int j, int k) const;
  /// d2F/dydz at sample (i, j, k).
  point getYZderiv(int i, int j, int k) const;
  /// d2F/dxdz at sample (i, j, k).
  point getXZderiv(int i, int j, int k) const;
  /// d3F/dxdydz at sample (i, j, k).
  point getXYZderiv(int i, int j, int k) const;
  /// Entry (row, col) of invMat; 0.0 outside the matrix.
  double getInvmatCoeff(int row, int col) const;
  /// True when invMat holds at least 64 rows of at least 64 weights, as tricubic
  /// interpolation needs.
  bool hasInverseWeights() const;
  /// Appends the first 64 lines of "inverse.txt" in the working directory to invMat, each as a
  /// row of its first 64 numbers, then sizes and fills the seven derivative tables in three
  /// passes (first, second, third derivatives). A file that does not open prints "inverse
  /// interpolation file failed to open"; one with fewer than 64 lines, or a line of fewer than
  /// 64 readable numbers among its first 64 (nan, inf, 1e400 and words are not readable), is
  /// refused with one line "inverse interpolation file refused: ..." and appends nothing. The
  /// tables are filled in every case.
  void preComputeDerivatives();

  /// Samples of flat index 0 to chunkSize - 1.
  std::vector<vecFieldPoint> fieldChunk0;
  /// Samples of flat index chunkSize to 2 * chunkSize - 1.
  std::vector<vecFieldPoint> fieldChunk1;
  /// Samples of the third chunk.
  std::vector<vecFieldPoint> fieldChunk2;
  /// Samples of the fourth chunk.
  std::vector<vecFieldPoint> fieldChunk3;
  /// Samples of the fifth chunk.
  std::vector<vecFieldPoint> fieldChunk4;
  /// Samples of the sixth chunk.
  std::vector<vecFieldPoint> fieldChunk5;
  /// Samples of the seventh chunk.
  std::vector<vecFieldPoint> fieldChunk6;
  /// Samples of flat index 7 * chunkSize onward.
  std::vector<vecFieldPoint> fieldChunk7;
  /// Current records (position, curl) of flat index below chunkSize.
  std::vector<vecFieldPoint> currentLow;
  /// Current records of flat index chunkSize onward, at slot n - chunkSize.
  std::vector<vecFieldPoint> currentHigh;
  /// dF/dx, Low part.
  std::vector<point> xDerivLow;
  /// dF/dy, Low part.
  std::vector<point> yDerivLow;
  /// dF/dz, Low part.
  std::vector<point> zDerivLow;
  /// d2F/dxdy, Low part.
  std::vector<point> xyDerivLow;
  /// d2F/dxdz, Low part.
  std::vector<point> xzDerivLow;
  /// d2F/dydz, Low part.
  std::vector<point> yzDerivLow;
  /// d3F/dxdydz, Low part.
  std::vector<point> xyzDerivLow;
  /// dF/dx, High part.
  std::vector<point> xDerivHigh;
  /// dF/dy, High part.
  std::vector<point> yDerivHigh;
  /// dF/dz, High part.
  std::vector<point> zDerivHigh;
  /// d2F/dxdy, High part.
  std::vector<point> xyDerivHigh;
  /// d2F/dxdz, High part.
  std::vector<point> xzDerivHigh;
  /// d2F/dydz, High part.
  std::vector<point> yzDerivHigh;
  /// d3F/dxdydz, High part.
  std::vector<point> xyzDerivHigh;
  /// Tricubic weights: invMat[c][r] is the weight of input c in coefficient r.
  std::vector<std::vector<double>> invMat;
  /// Samples along x.
  int xDimen;
  /// Samples along y.
  int yDimen;
  /// Samples along z.
  int zDimen;
  /// Length of fieldChunk0 to fieldChunk6 and split point of the Low/High tables.
  int chunkSize;
  /// Grid spacing along x.
  double xSpacing;
  /// Grid spacing along y.
  double ySpacing;
  /// Grid spacing along z.
  double zSpacing;
  /// Smallest x.
  double xMin;
  /// Largest x.
  double xMax;
  /// Smallest y.
  double yMin;
  /// Largest y.
  double yMax;
  /// Smallest z.
  double zMin;
  /// Largest z.
  double zMax;
  /// Whether extents and spacings hold (see isFilled).
  bool filled;

private:
  long long flatIndex(int i, int j, int k) const;
  long long sampleCount() const;
  const vecFieldPoint* findSample(long long n, long long size) const;
  vecFieldPoint* findSample(long long n, long long size);
  void deriveExtents(const vecFieldPoint* last);
};

/// Interpolation of a filled grid at arbitrary points. A point is outside when x < xMin,
/// x > xMax, y < yMin, ... (faces inside); a point with a NaN coordinate, or on a grid that is
/// not filled, counts as outside too. Cell rule, per axis: a point on the upper face (or
/// within the snap tolerance below it) lies in the last cell at local coordinate 1; a point in
/// the first cell is evaluated at local coordinate -1 of the second cell (the lower face, with
/// the second cell's interpolant extended to it) when the axis has three samples or more, and
/// in its own cell when it has two; every other point in its own cell at (p - corner) / spacing.
class interpolate {
public:
  /// Trilinear field at p; outOfGrid tells whether p lay outside (result (0, 0, 0), corners
  /// untouched). Stores the eight corner vectors of the cell used.
  point getField(point& p, bool& outOfGrid, vecField& field);
  /// Trilinear current density at p from the table of calculateCurrent; (0, 0, 0) outside
  /// (corners untouched) and where the table holds nothing. Stores the eight corner currents.
  point current(point& p, vecField& field);
  /// Tricubic field at p from the field, the seven derivative tables and invMat. outOfGrid is
  /// true when no value was formed: p outside, or invMat short of 64 rows of 64 weights (this
  /// prints "tricubic interpolation needs 64 rows of 64 inverse weights"); the result is then
  /// (0, 0, 0). Reads and writes no member.
  point getFieldTricubic(point& p, bool& outOfGrid, vecField& field);

  /// Corner (i, j, k) of the latest trilinear cell.
  point c000;
  /// Corner (i, j + 1, k).
  point c010;
  /// Corner (i, j, k + 1).
  point c001;
  /// Corner (i, j + 1, k + 1).
  point c011;
  /// Corner (i + 1, j, k).
  point c100;
  /// Corner (i + 1, j + 1, k).
  point c110;
  /// Corner (i + 1, j, k + 1).
  point c101;
  /// Corner (i + 1, j + 1, k + 1).
  point c111;
};
