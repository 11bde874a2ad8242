// The integrators of lineTracer.h, on any field source: a class with
//   bool field(const point& p, point& B)   // false where p is outside or no value is formed
//   point current(const point& p)          // J at p (used for the twist only)
// and the box bounds lo, hi. The tracer instantiates them on the grid's interpolators; the
// tests also on closed-form fields, to measure the integrator apart from the interpolation.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "lines/lineTracer.h"

namespace lineTracerDetail {

// Dormand-Prince 5(4): nodes, stages, the 5th-order weights (the last stage row, so that the
// last stage is the first of the next step) and the differences of the 5th- and 4th-order
// weights, which estimate the local error.
constexpr double c[7]    = {0.0, 1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1.0, 1.0};
constexpr double a[7][6] = {
    {0, 0, 0, 0, 0, 0},
    {1.0 / 5, 0, 0, 0, 0, 0},
    {3.0 / 40, 9.0 / 40, 0, 0, 0, 0},
    {44.0 / 45, -56.0 / 15, 32.0 / 9, 0, 0, 0},
    {19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729, 0, 0},
    {9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656, 0},
    {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84},
};
constexpr double e[7] = {71.0 / 57600,      0.0,        -71.0 / 16695, 71.0 / 1920,
                         -17253.0 / 339200, 22.0 / 525, -1.0 / 40};

/// A state of n components (position first).
template <int n> struct state {
  double v[n] = {};
};

/// Box bounds of a source.
struct box {
  double lo[3];
  double hi[3];
  bool inside(const double* p) const {
    for (int d = 0; d < 3; d++) {
      if (!(lo[d] <= p[d] && p[d] <= hi[d])) {
        return false;
      }
    }
    return true;
  }
  /// Arc length along direction u from p to the first face it meets, and that face
  /// (axis * 2 + 0 for lo, + 1 for hi); infinity and -1 when u meets none.
  double exitAlong(const double* p, const double* u, int& face) const {
    double t = std::numeric_limits<double>::infinity();
    face     = -1;
    for (int d = 0; d < 3; d++) {
      if (u[d] > 0.0) {
        const double s = (hi[d] - p[d]) / u[d];
        if (s < t) {
          t    = s;
          face = 2 * d + 1;
        }
      } else if (u[d] < 0.0) {
        const double s = (lo[d] - p[d]) / u[d];
        if (s < t) {
          t    = s;
          face = 2 * d;
        }
      }
    }
    return t < 0.0 ? 0.0 : t;
  }
};

/// A line whose last stallSteps accepted steps advanced it by less than stallLength cells (a
/// mean step below 1e-3 cell, far below what a field the grid resolves asks for) has stalled.
constexpr int stallSteps     = 500;
constexpr double stallLength = 0.5;

/// The step controller's factor for an error norm err (<= 1 accepted).
inline double stepFactor(double err) {
  if (!(err > 0.0)) {
    return 5.0;
  }
  return std::min(5.0, std::max(0.2, 0.9 * std::pow(err, -0.2)));
}

/// Right-hand side of the arc-length system: (sigma B / |B|, (J.B) / (4 pi |B|^2)).
template <class source> struct arcSystem {
  source& src;
  double sigma;
  double floor;
  bool twist;
  bool weak = false; // the latest failed evaluation met a weak field (else: outside)
  bool operator()(const state<4>& y, state<4>& f) {
    const point p(y.v[0], y.v[1], y.v[2]);
    point B;
    if (!src.field(p, B)) {
      weak = false;
      return false;
    }
    const double b2 = B.getX() * B.getX() + B.getY() * B.getY() + B.getZ() * B.getZ();
    const double b  = std::sqrt(b2);
    if (!(b > floor) || !std::isfinite(b)) {
      weak = true;
      return false;
    }
    f.v[0] = sigma * B.getX() / b;
    f.v[1] = sigma * B.getY() / b;
    f.v[2] = sigma * B.getZ() / b;
    f.v[3] = 0.0;
    if (twist) {
      const point J = src.current(p);
      f.v[3] =
          (J.getX() * B.getX() + J.getY() * B.getY() + J.getZ() * B.getZ()) / b2 / (4.0 * M_PI);
    }
    return true;
  }
};

/// One Dormand-Prince step of size h from y with k[0] = f(y): fills k[1..6], the new state
/// and the error norm of the first `controlled` components scaled by atol. False when a stage
/// could not be evaluated (the step is then not taken).
template <int n, class system>
bool dopriStep(system& f, const state<n>& y, double h, state<n> (&k)[7], state<n>& out, double& err,
               int controlled, double atol) {
  for (int s = 1; s < 7; s++) {
    state<n> ys;
    for (int d = 0; d < n; d++) {
      double sum = 0.0;
      for (int q = 0; q < s; q++) {
        sum += a[s][q] * k[q].v[d];
      }
      ys.v[d] = y.v[d] + h * sum;
    }
    if (s == 6) {
      out = ys;
    }
    if (!f(ys, k[s])) {
      return false;
    }
  }
  err = 0.0;
  for (int d = 0; d < controlled; d++) {
    double sum = 0.0;
    for (int q = 0; q < 7; q++) {
      sum += e[q] * k[q].v[d];
    }
    err = std::max(err, std::fabs(h * sum) / atol);
  }
  return true;
}

/// Traces one half of a line from seed with sign sigma (+1 along B, -1 against it).
template <class source>
lineHalf traceHalf(source& src, const box& bounds, const point& seed, double sigma,
                   const traceOptions& o, double cell, double maxLength) {
  lineHalf half;
  half.end = seed;
  arcSystem<source> f{src, sigma, o.fieldFloor, o.twist, false};
  state<4> y;
  y.v[0] = seed.getX();
  y.v[1] = seed.getY();
  y.v[2] = seed.getZ();
  state<4> k[7];
  if (!bounds.inside(y.v)) {
    half.reason = lineEnd::outside;
    return half;
  }
  if (!f(y, k[0])) {
    half.reason = f.weak ? lineEnd::weakField : lineEnd::outside;
    return half;
  }
  if (o.keepSamples) {
    half.samples.push_back(seed);
  }
  const double atol  = o.tolerance * cell;
  const double hEnd  = 1e-10 * cell; // a face closer than this along the line is reached
  double h           = 0.1 * cell;
  double s           = 0.0;
  double windowStart = 0.0;
  const auto finish  = [&](lineEnd why) {
    half.reason = why;
    half.end    = point(y.v[0], y.v[1], y.v[2]);
    half.length = s;
    half.twist  = y.v[3];
    if (o.keepSamples && half.samples.size() > 1) {
      const point& last = half.samples.back();
      if (!(last.getX() == y.v[0] && last.getY() == y.v[1] && last.getZ() == y.v[2])) {
        half.samples.push_back(half.end);
      }
    }
    return half;
  };
  // Lands on the face ahead along the tangent by a last straight step (at most hEnd long).
  const auto land = [&](double t, int face) {
    for (int d = 0; d < 3; d++) {
      y.v[d] = y.v[d] + t * k[0].v[d];
    }
    y.v[3]        = y.v[3] + t * k[0].v[3];
    y.v[face / 2] = face % 2 ? bounds.hi[face / 2] : bounds.lo[face / 2];
    s             = s + t;
    if (o.keepSamples) {
      half.samples.push_back(point(y.v[0], y.v[1], y.v[2]));
    }
    return finish(face == 4 ? lineEnd::closed : lineEnd::leftBox);
  };
  while (true) {
    if (half.steps >= o.maxSteps) {
      return finish(lineEnd::stepLimit);
    }
    if (s >= maxLength) {
      return finish(lineEnd::lengthLimit);
    }
    int face        = -1;
    const double te = bounds.exitAlong(y.v, k[0].v, face);
    if (te <= hEnd) {
      return land(te, face);
    }
    h = std::min({h, cell, maxLength - s});
    if (h >= te) {
      h = 0.999 * te;
    }
    state<4> next;
    double err = 0.0;
    if (!dopriStep(f, y, h, k, next, err, 3, atol)) {
      if (h <= hEnd) {
        // The field ends here, or the line grazes a face it cannot reach along its tangent.
        return finish(f.weak ? lineEnd::weakField : lineEnd::leftBox);
      }
      h = 0.5 * h;
      continue;
    }
    if (err <= 1.0) {
      y = next;
      s = s + h;
      half.steps++;
      k[0] = k[6];
      if (o.keepSamples) {
        half.samples.push_back(point(y.v[0], y.v[1], y.v[2]));
      }
      // A line that runs along a jump of the interpolated field (where the first cell's rule
      // meets the second cell's interpolant, the field on either side pointing across it)
      // advances by steps the error control keeps near atol: stalled.
      if (half.steps % stallSteps == 0) {
        if (s - windowStart < stallLength * cell) {
          return finish(lineEnd::stalled);
        }
        windowStart = s;
      }
    }
    h = h * stepFactor(err);
  }
}

/// Right-hand side of the height system: (Bx / Bz, By / Bz) at (x, y, z).
template <class source> struct heightSystem {
  source& src;
  double floor;
  bool weak = false;
  point B;
  double sign = 0.0; // sign of Bz at the seed: a line whose Bz changes sign turns back down
  bool eval(double zz, const state<2>& y, state<2>& f) {
    const point p(y.v[0], y.v[1], zz);
    if (!src.field(p, B)) {
      weak = false;
      return false;
    }
    if (!(std::fabs(B.getZ()) > floor) || !std::isfinite(B.getX()) || !std::isfinite(B.getY()) ||
        !std::isfinite(B.getZ()) || B.getZ() * sign < 0.0) {
      weak = true;
      return false;
    }
    f.v[0] = B.getX() / B.getZ();
    f.v[1] = B.getY() / B.getZ();
    return true;
  }
};

/// Follows one line upward through the heights z[0] < z[1] < ... (the seed at z[0]).
template <class source>
followedLine followHeight(source& src, const point& seed, const std::vector<double>& heights,
                          const traceOptions& o, double cell) {
  followedLine line;
  heightSystem<source> f{src, o.fieldFloor, false, point(), 0.0};
  state<2> y;
  y.v[0]         = seed.getX();
  y.v[1]         = seed.getY();
  const size_t n = heights.size();
  line.samples.assign(n, {point(y.v[0], y.v[1], heights[0]), point(0.0, 0.0, 0.0)});
  line.lastHeight = -1;
  state<2> k[7];
  point first;
  const bool started = f.src.field(point(y.v[0], y.v[1], heights[0]), first);
  f.sign             = started && first.getZ() < 0.0 ? -1.0 : 1.0;
  if (!f.eval(heights[0], y, k[0])) {
    line.reason = f.weak ? lineEnd::weakField : lineEnd::leftBox;
    return line;
  }
  line.samples[0]   = {point(y.v[0], y.v[1], heights[0]), f.B};
  line.lastHeight   = 0;
  const double atol = o.tolerance * cell;
  double z          = heights[0];
  double h          = 0.1 * (n > 1 ? heights[1] - heights[0] : 1.0);
  int steps         = 0;
  const auto ended  = [&](lineEnd why, size_t from) {
    line.reason = why;
    for (size_t q = from; q < n; q++) {
      line.samples[q] = {point(y.v[0], y.v[1], heights[q]), point(0.0, 0.0, 0.0)};
    }
    return line;
  };
  for (size_t next = 1; next < n; next++) {
    const double target = heights[next];
    const double span   = target - heights[next - 1];
    while (z < target) {
      if (steps >= o.maxSteps) {
        return ended(lineEnd::stepLimit, next);
      }
      if (h < 1e-9 * span) {
        // Steps this short mean Bz falls towards zero: the line turns over here.
        return ended(lineEnd::turnedOver, next);
      }
      bool last = false;
      if (z + h >= target) {
        h    = target - z;
        last = true;
      }
      // The stages of a step, with z advanced per stage.
      bool ok = true;
      state<2> out;
      for (int s = 1; s < 7 && ok; s++) {
        state<2> ys;
        for (int d = 0; d < 2; d++) {
          double sum = 0.0;
          for (int q = 0; q < s; q++) {
            sum += a[s][q] * k[q].v[d];
          }
          ys.v[d] = y.v[d] + h * sum;
        }
        if (s == 6) {
          out = ys;
        }
        ok = f.eval(s == 6 && last ? target : z + c[s] * h, ys, k[s]);
      }
      if (!ok) {
        if (h <= 1e-9 * span) {
          return ended(!f.weak ? lineEnd::leftBox
                       : f.B.getZ() * f.sign < 0.0 || !(std::fabs(f.B.getZ()) > o.fieldFloor)
                           ? lineEnd::turnedOver
                           : lineEnd::weakField,
                       next);
        }
        h = 0.5 * h;
        continue;
      }
      double err = 0.0;
      for (int d = 0; d < 2; d++) {
        double sum = 0.0;
        for (int q = 0; q < 7; q++) {
          sum += e[q] * k[q].v[d];
        }
        err = std::max(err, std::fabs(h * sum) / atol);
      }
      const double grow = stepFactor(err);
      if (err <= 1.0) {
        y    = out;
        z    = last ? target : z + h;
        k[0] = k[6];
        steps++;
        if (last) {
          line.samples[next] = {point(y.v[0], y.v[1], target), f.B};
          line.lastHeight    = static_cast<int>(next);
          h                  = std::min(span, h * grow);
          break;
        }
      }
      h = std::min(span, h * grow);
    }
  }
  line.reason = lineEnd::reachedTop;
  return line;
}

} // namespace lineTracerDetail
