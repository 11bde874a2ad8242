// Field lines of a gridded field: traced along B / |B| in arc length, or followed in height
// (dx/dz = Bx / Bz, dy/dz = By / Bz), by an adaptive embedded Runge-Kutta scheme
// (Dormand-Prince 5(4)) on the field module's trilinear or tricubic interpolator. It computes no
// winding and writes nothing; lines are shared out over threads, one interpolator per thread,
// each line traced by one thread alone, so results do not depend on the number of threads.
#pragma once

#include <vector>

#include "coords/coordKit.h"
#include "field/fieldCube.h"
#include "kernel/windingKernel.h"

/// The interpolator a tracer reads the field with.
enum class fieldInterpolation {
  trilinear, ///< interpolate::getField
  tricubic,  ///< interpolate::getFieldTricubic (the grid needs its derivative tables)
};

/// Along B, against it, or both ways from the seed.
enum class traceDirection { forward, backward, both };

/// Why a traced line (or one half of it) ends.
enum class lineEnd {
  leftBox,     ///< crossed a face of the box other than the bottom one
  closed,      ///< returned to the bottom plane z = zMin
  weakField,   ///< |B| not above the floor (or not finite), or Bz so when followed in height
  lengthLimit, ///< reached the length limit
  stepLimit,   ///< reached the step limit
  outside,     ///< the seed lies outside the box (nothing traced)
  reachedTop,  ///< followed in height up to the top plane (height mode only)
  turnedOver,  ///< followed in height, Bz fell to the floor or changed sign (height mode only)
  stalled,     ///< 500 accepted steps advanced it by less than half the smallest spacing: it
               ///< runs along a jump of the interpolated field (the first cell's rule)
};

/// How lines are traced.
struct traceOptions {
  fieldInterpolation interpolation = fieldInterpolation::tricubic;
  /// Local error of a step, in units of the smallest grid spacing: each step's estimate of
  /// the position error (the difference of the 5th- and 4th-order solutions) stays below it.
  double tolerance = 1e-8;
  /// Longest line (per half), in grid units of length; 0 for 20 times the box's diagonal.
  double maxLength = 0.0;
  /// Most accepted steps per half.
  int maxSteps = 100000;
  /// |B| at or below it ends a line (Bz in height mode).
  double fieldFloor = 0.0;
  /// Keep the position after every accepted step.
  bool keepSamples = false;
  /// Integrate the twist number (1/4 pi) int (J.B) / |B|^2 dl along the line, J the curl of
  /// the grid (interpolate::current; the grid needs its current table).
  bool twist = false;
};

/// One half of a traced line: from the seed along (forward) or against (backward) B.
struct lineHalf {
  point end;            ///< where it ended (on the face it crossed, for leftBox and closed)
  double length  = 0.0; ///< arc length from the seed to end
  double twist   = 0.0; ///< (1/4 pi) int (J.B) / |B|^2 dl over this half, when asked for
  lineEnd reason = lineEnd::outside; ///< why it ended
  int steps      = 0;                ///< accepted steps
  std::vector<point> samples;        ///< seed, every accepted step, end (keepSamples only)
};

/// A traced line: both halves are set for traceDirection::both, else only the one traced
/// (the other keeps reason outside, length 0, end = seed).
struct tracedLine {
  point seed;        ///< the seed
  lineHalf forward;  ///< along B
  lineHalf backward; ///< against B
};

/// Traces the line through every seed, in directions[n] (one entry: the same for all seeds).
/// Throws std::invalid_argument for a grid that is not filled, for tricubic interpolation
/// without the derivative tables and weights, for twist without the current table, or for a
/// directions vector of another length.
std::vector<tracedLine> traceLines(const vecField& grid, const std::vector<point>& seeds,
                                   const std::vector<traceDirection>& directions,
                                   const traceOptions& options, int threads);

/// A line followed in height.
struct followedLine {
  /// samples[k]: (position, field) at grid height k (z of grid plane k), from the seed's
  /// plane to the top; after the line ended, the last position reached with zero field.
  lineSamples samples;
  lineEnd reason = lineEnd::reachedTop; ///< reachedTop, leftBox, turnedOver, weakField, stepLimit
  int lastHeight = 0;                   ///< the last grid height at which the line was still inside
};

/// Follows the line of every seed upward in height, dx/dz = Bx / Bz, dy/dz = By / Bz, with a
/// sample at every grid plane (steps end exactly on each plane's z). Seeds must lie on the
/// bottom plane; a seed outside the box or where |Bz| is not above the floor gives a line
/// that has ended at once. A line ends (turnedOver) where its Bz falls to the floor or takes
/// the other sign than at the seed, or where it needs steps below 1e-9 of the plane spacing. The
/// step control of traceOptions applies (tolerance in grid units, maxSteps per line); keepSamples,
/// twist and maxLength are not used.
std::vector<followedLine> followLines(const vecField& grid, const std::vector<point>& seeds,
                                      const traceOptions& options, int threads);

/// A name for an end reason ("left box", "closed", ...).
const char* lineEndName(lineEnd reason);
