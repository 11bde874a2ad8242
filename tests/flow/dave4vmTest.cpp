// The velocity fit: closed forms that include the stencil's and the time difference's
// truncation, a brute-force window oracle, the unsolved rules, threads, arguments, and the
// shipped SHARP pair.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/dave4vm.h"
#include "flow/dave4vmDetail.h"
#include "support/bitCompare.h"
#include "support/gridFactory.h"
#include "support/tempFolder.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The fit's nine parameters at one centre, in the order of p.
struct params {
  double U0 = 0, V0 = 0, UX = 0, VY = 0, UY = 0, VX = 0, W0 = 0, WX = 0, WY = 0;
};

params paramsAt(const dave4vmFlow& f, size_t n) {
  return {f.U0[n], f.V0[n], f.UX[n], f.VY[n], f.UY[n], f.VX[n], f.W0[n], f.WX[n], f.WY[n]};
}

// Response of the 5-point stencil to cos(kappa x + phase): the stencil gives g times the
// exact derivative, g(theta) = (2 c2 sin(theta) - 2 c1 sin(2 theta)) / theta, theta = kappa dx.
double stencilGain(double theta) {
  return (2.0 * derivativeC2 * std::sin(theta) - 2.0 * derivativeC1 * std::sin(2.0 * theta)) /
         theta;
}

// A field of one wavenumber per axis: every term is cos(kx x + a) cos(ky y + b), so that the
// stencil scales every derivative along x by the same gain (likewise y).
struct modeField {
  double kx, ky;
  double amplitude[2], ax[2], by[2];
  double value(double x, double y) const {
    double v = 0.0;
    for (int t = 0; t < 2; t++) {
      v += amplitude[t] * std::cos(kx * x + ax[t]) * std::cos(ky * y + by[t]);
    }
    return v;
  }
  double dx(double x, double y) const {
    double v = 0.0;
    for (int t = 0; t < 2; t++) {
      v -= amplitude[t] * kx * std::sin(kx * x + ax[t]) * std::cos(ky * y + by[t]);
    }
    return v;
  }
  double dy(double x, double y) const {
    double v = 0.0;
    for (int t = 0; t < 2; t++) {
      v -= amplitude[t] * ky * std::cos(kx * x + ax[t]) * std::sin(ky * y + by[t]);
    }
    return v;
  }
};

// A cubic c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2 + c6 x^3 + c7 x^2 y + c8 x y^2 + c9 y^3.
struct cubic {
  double c[10];
  double value(double x, double y) const {
    return c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * x * y + c[5] * y * y +
           c[6] * x * x * x + c[7] * x * x * y + c[8] * x * y * y + c[9] * y * y * y;
  }
  double dx(double x, double y) const {
    return c[1] + 2.0 * c[3] * x + c[4] * y + 3.0 * c[6] * x * x + 2.0 * c[7] * x * y +
           c[8] * y * y;
  }
  double dy(double x, double y) const {
    return c[2] + c[4] * x + 2.0 * c[5] * y + c[7] * x * x + 2.0 * c[8] * x * y +
           3.0 * c[9] * y * y;
  }
  // The stencil is exact on cubics up to one constant term: with s = 2 c2 - 4 c1 (1 but for the
  // rounding of the coefficients) and e = (2 c2 - 16 c1) / 6, it gives s f_x + e dx^2 f_xxx.
  double stencilX(double x, double y, double step) const {
    return stencilSlope() * dx(x, y) + stencilCubic() * step * step * 6.0 * c[6];
  }
  double stencilY(double x, double y, double step) const {
    return stencilSlope() * dy(x, y) + stencilCubic() * step * step * 6.0 * c[9];
  }
  static double stencilSlope() { return 2.0 * derivativeC2 - 4.0 * derivativeC1; }
  static double stencilCubic() { return (2.0 * derivativeC2 - 16.0 * derivativeC1) / 6.0; }
};

struct framePair {
  magnetogram first, second;
};

framePair blankPair(int nx, int ny) {
  const size_t n = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  framePair f;
  for (magnetogram* m : {&f.first, &f.second}) {
    m->bx.assign(n, 0.0);
    m->by.assign(n, 0.0);
    m->bz.assign(n, 0.0);
  }
  return f;
}

// One closed-form case: the two frames and the parameters the fit must return at each centre.
struct closedForm {
  const char* name;
  int nx, ny, window;
  double dx, dy, dt;
  std::function<framePair()> frames;
  std::function<params(double x, double y)> expected;
  double speed; // velocity scale of the case, km/s
};

// Rigid motion along x at speed u between t1 = -dt/2 and t2 = dt/2 of a field of one
// wavenumber: with phi = kx u dt / 2 the centred field is cos(phi) F, Bzt = -(sin(phi) / phi) u
// dF/dx and the stencil gives g dF/dx, so the fit's residual vanishes exactly at
// U0 = u tan(phi) / (phi g(kx dx)), every other parameter 0. U0 - u is the truncation error of
// the stencil and of the time difference (0.6 % here); what remains beyond the closed form is
// rounding.
closedForm rigidShift(bool alongX) {
  const int nx = 41, ny = 37;
  const double dx = 360.0, dy = 310.0, dt = 720.0, speed = 0.35; // 0.7 pixel along x
  const modeField bz{0.3 / dx, 0.25 / dy, {900.0, 400.0}, {0.2, 1.3}, {-0.4, 2.1}};
  const modeField bx{0.3 / dx, 0.25 / dy, {300.0, -250.0}, {1.1, -0.7}, {0.5, 0.3}};
  const modeField by{0.3 / dx, 0.25 / dy, {-200.0, 350.0}, {2.4, 0.1}, {1.7, -1.2}};
  const double u = alongX ? speed : 0.0;
  const double v = alongX ? 0.0 : speed;
  auto frames    = [=] {
    framePair f = blankPair(nx, ny);
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        const size_t n = static_cast<size_t>(j * nx + i);
        for (int s = 0; s < 2; s++) {
          const double t = s == 0 ? -dt / 2.0 : dt / 2.0;
          const double x = i * dx - u * t;
          const double y = j * dy - v * t;
          magnetogram& m = s == 0 ? f.first : f.second;
          m.bx[n]        = bx.value(x, y);
          m.by[n]        = by.value(x, y);
          m.bz[n]        = bz.value(x, y);
        }
      }
    }
    return f;
  };
  const double k    = alongX ? bz.kx : bz.ky;
  const double step = alongX ? dx : dy;
  const double phi  = k * speed * dt / 2.0;
  const double fit  = speed * std::tan(phi) / (phi * stencilGain(k * step));
  auto expected     = [=](double, double) {
    params p;
    (alongX ? p.U0 : p.V0) = fit;
    return p;
  };
  return {alongX ? "rigidShiftAlongX" : "rigidShiftAlongY",
          nx,
          ny,
          15,
          dx,
          dy,
          dt,
          frames,
          expected,
          speed};
}

// A potential field B = -grad(F exp(-k z) / k), k = |(kx, ky)|, lifted at speed w: at z = 0
// the field is exp(k w t) B0. With beta = k w dt / 2 the fit's residual vanishes exactly at
// W0 = w (tanh(beta) / beta) k^2 / (g(kx dx) kx^2 + g(ky dy) ky^2), every other parameter 0.
closedForm verticalFlow() {
  const int nx = 39, ny = 43;
  const double dx = 360.0, dy = 420.0, dt = 720.0, w = 0.2;
  const modeField F{0.35 / dx, 0.3 / dy, {1200.0, -500.0}, {0.3, 1.9}, {-0.8, 0.6}};
  const double k = std::hypot(F.kx, F.ky);
  auto frames    = [=] {
    framePair f = blankPair(nx, ny);
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        const size_t n = static_cast<size_t>(j * nx + i);
        const double x = i * dx, y = j * dy;
        for (int s = 0; s < 2; s++) {
          const double t    = s == 0 ? -dt / 2.0 : dt / 2.0;
          const double lift = std::exp(k * w * t);
          magnetogram& m    = s == 0 ? f.first : f.second;
          m.bx[n]           = -lift * F.dx(x, y) / k;
          m.by[n]           = -lift * F.dy(x, y) / k;
          m.bz[n]           = lift * F.value(x, y);
        }
      }
    }
    return f;
  };
  const double beta = k * w * dt / 2.0;
  const double fit  = w * std::tanh(beta) / beta * k * k /
                     (stencilGain(F.kx * dx) * F.kx * F.kx + stencilGain(F.ky * dy) * F.ky * F.ky);
  auto expected = [=](double, double) {
    params p;
    p.W0 = fit;
    return p;
  };
  return {"verticalFlowOfPotentialField", nx, ny, 11, dx, dy, dt, frames, expected, w};
}

// Cubic fields under an affine flow with shear, divergence and a tilted vertical flow:
// bz(t) = f + t g, bx and by fixed, with g = -(Bzx U + Bz UX + Bzy V + Bz VY - WX Bx - W D - WY By)
// built from the stencil's exact action on cubics (cubic::stencilX). The centred difference is
// exact on a linear time dependence, so the residual vanishes at the flow itself and the fit must
// return U0 = U at the centre and the six gradients everywhere, to rounding. (Quadratic fields
// would not do: the nine columns of a would then live in the six-dimensional space of
// quadratics, and every window would be singular.)
closedForm affineFlow() {
  const int nx = 41, ny = 37;
  const double dx = 2.0, dy = 3.0, dt = 5.0;
  const double x0 = 20.0 * dx, y0 = 18.0 * dy; // origin of the polynomials: the grid's middle
  const cubic f{{800.0, 9.0, -6.0, 0.21, -0.13, 0.17, 0.04, -0.03, 0.02, 0.015}};
  const cubic bx{{-150.0, 4.0, 7.0, -0.11, 0.19, 0.07, -0.02, 0.01, 0.03, -0.01}};
  const cubic by{{220.0, -5.0, 3.0, 0.09, 0.05, -0.23, 0.01, 0.02, -0.04, 0.025}};
  const params flow{0.3, -0.2, 0.004, -0.003, 0.006, -0.005, 0.1, 0.002, -0.0015};
  auto U      = [=](double x, double y) { return flow.U0 + flow.UX * x + flow.UY * y; };
  auto V      = [=](double x, double y) { return flow.V0 + flow.VX * x + flow.VY * y; };
  auto W      = [=](double x, double y) { return flow.W0 + flow.WX * x + flow.WY * y; };
  auto frames = [=] {
    framePair fr = blankPair(nx, ny);
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        const size_t n = static_cast<size_t>(j * nx + i);
        const double x = i * dx - x0, y = j * dy - y0;
        const double Bz = f.value(x, y);
        const double D  = bx.stencilX(x, y, dx) + by.stencilY(x, y, dy);
        const double g =
            -(f.stencilX(x, y, dx) * U(x, y) + Bz * flow.UX + f.stencilY(x, y, dy) * V(x, y) +
              Bz * flow.VY - flow.WX * bx.value(x, y) - W(x, y) * D - flow.WY * by.value(x, y));
        fr.first.bz[n]  = Bz - g * dt / 2.0;
        fr.second.bz[n] = Bz + g * dt / 2.0;
        fr.first.bx[n] = fr.second.bx[n] = bx.value(x, y);
        fr.first.by[n] = fr.second.by[n] = by.value(x, y);
      }
    }
    return fr;
  };
  auto expected = [=](double x, double y) {
    params p = flow;
    p.U0     = U(x - x0, y - y0);
    p.V0     = V(x - x0, y - y0);
    p.W0     = W(x - x0, y - y0);
    return p;
  };
  return {"affineFlowOfCubicFields", nx, ny, 15, dx, dy, dt, frames, expected, 0.5};
}

void PrintTo(const closedForm& c, std::ostream* out) { *out << c.name; }

class closedForms : public ::testing::TestWithParam<closedForm> {};

// Every case includes the discretisation exactly, so what is left is rounding, amplified by the
// condition of each window's M: below 1e-11 of the speed on these fields. A wrong stencil
// coefficient, sum or entry of a shows at the size of the truncation terms (1e-3 of the speed
// and above), so 1e-9 of the speed (per window half-width for the gradients) separates the two.
TEST_P(closedForms, fitTheFlowToRounding) {
  const closedForm& c = GetParam();
  const framePair f   = c.frames();
  const dave4vmFlow flow =
      dave4vm(f.first, f.second, c.nx, c.ny, c.dx, c.dy, c.dt, c.window, 0, true);
  const int h          = c.window / 2;
  const double tol     = 1e-9 * c.speed;
  const double tolGrad = tol / (h * std::min(c.dx, c.dy));
  size_t solved        = 0;
  for (int j = h + 2; j < c.ny - h - 2; j++) {
    for (int i = h + 2; i < c.nx - h - 2; i++) {
      const params got  = paramsAt(flow, static_cast<size_t>(j * c.nx + i));
      const params want = c.expected(i * c.dx, j * c.dy);
      ASSERT_NEAR(got.U0, want.U0, tol) << "U0 at " << i << ", " << j;
      ASSERT_NEAR(got.V0, want.V0, tol) << "V0 at " << i << ", " << j;
      ASSERT_NEAR(got.W0, want.W0, tol) << "W0 at " << i << ", " << j;
      ASSERT_NEAR(got.UX, want.UX, tolGrad) << "UX at " << i << ", " << j;
      ASSERT_NEAR(got.VY, want.VY, tolGrad) << "VY at " << i << ", " << j;
      ASSERT_NEAR(got.UY, want.UY, tolGrad) << "UY at " << i << ", " << j;
      ASSERT_NEAR(got.VX, want.VX, tolGrad) << "VX at " << i << ", " << j;
      ASSERT_NEAR(got.WX, want.WX, tolGrad) << "WX at " << i << ", " << j;
      ASSERT_NEAR(got.WY, want.WY, tolGrad) << "WY at " << i << ", " << j;
      solved++;
    }
  }
  EXPECT_EQ(flow.unsolved, static_cast<size_t>(c.nx) * c.ny - solved);
}

INSTANTIATE_TEST_SUITE_P(dave4vm, closedForms,
                         ::testing::Values(rigidShift(true), rigidShift(false), verticalFlow(),
                                           affineFlow()),
                         [](const ::testing::TestParamInfo<closedForm>& param) {
                           return std::string(param.param.name);
                         });

// A generic pair: a few random Fourier modes per component, the second frame a small change of
// the first, so that every window is well conditioned.
framePair randomPair(int nx, int ny, uint64_t seed) {
  gridFactory random(seed);
  framePair f = blankPair(nx, ny);
  for (int c = 0; c < 6; c++) {
    double amp[5], kx[5], ky[5], phase[5];
    for (int m = 0; m < 5; m++) {
      amp[m]   = random.symmetric(800.0);
      kx[m]    = random.symmetric(0.6);
      ky[m]    = random.symmetric(0.6);
      phase[m] = random.symmetric(3.0);
    }
    magnetogram& frame        = c < 3 ? f.first : f.second;
    std::vector<double>* part = c % 3 == 0 ? &frame.bx : (c % 3 == 1 ? &frame.by : &frame.bz);
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        double v = 0.0;
        for (int m = 0; m < 5; m++) {
          v += amp[m] * std::cos(kx[m] * i + ky[m] * j + phase[m]);
        }
        (*part)[static_cast<size_t>(j * nx + i)] = v;
      }
    }
  }
  for (size_t n = 0; n < f.first.bz.size(); n++) {
    f.second.bx[n] = f.first.bx[n] + 0.05 * f.second.bx[n];
    f.second.by[n] = f.first.by[n] + 0.05 * f.second.by[n];
    f.second.bz[n] = f.first.bz[n] + 0.05 * f.second.bz[n];
  }
  return f;
}

// The window system summed pixel by pixel from the formula, M = sum a a^T / w^2 and
// b = sum a Bzt / w^2; the fit's separable sums must give the same solution.
bool bruteForceWindow(const dave4vmFields& f, int nx, int i, int j, int h, double dx, double dy,
                      double (&M)[9][9], double (&b)[9]) {
  const double w2 = (2.0 * h + 1.0) * (2.0 * h + 1.0);
  for (int m = 0; m < 9; m++) {
    b[m] = 0.0;
    for (int n = 0; n < 9; n++) {
      M[m][n] = 0.0;
    }
  }
  bool bad = false;
  for (int l = -h; l <= h; l++) {
    for (int k = -h; k <= h; k++) {
      const size_t n    = static_cast<size_t>((j + l) * nx + i + k);
      const double xi   = k * dx;
      const double eta  = l * dy;
      bad               = bad || f.bad[n] != 0;
      const double a[9] = {f.Bzx[n],
                           f.Bzy[n],
                           f.Bz[n] + xi * f.Bzx[n],
                           f.Bz[n] + eta * f.Bzy[n],
                           eta * f.Bzx[n],
                           xi * f.Bzy[n],
                           -f.D[n],
                           -(f.Bx[n] + xi * f.D[n]),
                           -(f.By[n] + eta * f.D[n])};
      for (int m = 0; m < 9; m++) {
        for (int q = 0; q < 9; q++) {
          M[m][q] += a[m] * a[q] / w2;
        }
        b[m] += a[m] * f.Bzt[n] / w2;
      }
    }
  }
  return !bad;
}

TEST(dave4vm, matchesTheBruteForceWindowSums) {
  struct shape {
    int nx, ny, window;
  } shapes[] = {{40, 33, 7}, {29, 31, 8}, {300, 30, 5}}; // 8 gives w = 9; 300 spans two strips
  for (const shape& s : shapes) {
    const framePair f = randomPair(s.nx, s.ny, 11u + static_cast<uint64_t>(s.window));
    const double dx = 1.5, dy = 2.5, dt = 3.0;
    const int h            = s.window / 2;
    const dave4vmFlow flow = dave4vm(f.first, f.second, s.nx, s.ny, dx, dy, dt, s.window, 3, true);
    const dave4vmFields fields = prepareFields(f.first, f.second, s.nx, s.ny, dx, dy, dt, 1);
    double largest[9]          = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<params> oracle(static_cast<size_t>(s.nx * s.ny));
    std::vector<bool> solved(oracle.size(), false);
    for (int j = h + 2; j < s.ny - h - 2; j++) {
      for (int i = h + 2; i < s.nx - h - 2; i++) {
        double M[9][9], b[9], p[9];
        const size_t n = static_cast<size_t>(j * s.nx + i);
        if (bruteForceWindow(fields, s.nx, i, j, h, dx, dy, M, b) && solveWindow(M, b, p)) {
          solved[n] = true;
          oracle[n] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
          for (int m = 0; m < 9; m++) {
            largest[m] = std::max(largest[m], std::fabs(p[m]));
          }
        }
      }
    }
    size_t count = 0;
    for (size_t n = 0; n < oracle.size(); n++) {
      ASSERT_EQ(solved[n], !std::isnan(flow.U0[n])) << "pixel " << n << ", window " << s.window;
      if (!solved[n]) {
        continue;
      }
      count++;
      const params got   = paramsAt(flow, n);
      const double* g    = &got.U0;
      const double* want = &oracle[n].U0;
      for (int m = 0; m < 9; m++) {
        // Both sum the same terms in another order; the difference is rounding.
        ASSERT_NEAR(g[m], want[m], 1e-10 * largest[m])
            << "parameter " << m << " at pixel " << n << ", window " << s.window;
      }
    }
    EXPECT_EQ(count, static_cast<size_t>((s.nx - 2 * h - 4) * (s.ny - 2 * h - 4)));
    EXPECT_EQ(flow.unsolved, oracle.size() - count);
  }
}

// The unsolved pixels of a flow as a mask.
std::vector<bool> unsolvedMask(const dave4vmFlow& f) {
  std::vector<bool> mask(f.U0.size());
  for (size_t n = 0; n < mask.size(); n++) {
    mask[n] = std::isnan(f.U0[n]);
    EXPECT_EQ(mask[n], std::isnan(f.W0[n]));
  }
  return mask;
}

TEST(dave4vm, leavesABorderOfHalfWindowPlusTwoAndNeverWraps) {
  const int nx = 30, ny = 26, window = 7, h = 3, pad = 6;
  const framePair f            = randomPair(nx, ny, 5);
  const dave4vmFlow flow       = dave4vm(f.first, f.second, nx, ny, 1.0, 1.0, 1.0, window);
  const std::vector<bool> mask = unsolvedMask(flow);
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      const bool border = i < h + 2 || j < h + 2 || i >= nx - h - 2 || j >= ny - h - 2;
      ASSERT_EQ(mask[static_cast<size_t>(j * nx + i)], border) << i << ", " << j;
    }
  }
  // The same frames inside a larger grid, padded with other values: what was solved on the small
  // grid depends only on its own neighbourhood, to the bit (a wrapped stencil or window would
  // read the far edge instead of the padding).
  const int bx = nx + 2 * pad, byy = ny + 2 * pad;
  framePair big = randomPair(bx, byy, 99);
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      const size_t from = static_cast<size_t>(j * nx + i);
      const size_t to   = static_cast<size_t>((j + pad) * bx + i + pad);
      big.first.bx[to]  = f.first.bx[from];
      big.first.by[to]  = f.first.by[from];
      big.first.bz[to]  = f.first.bz[from];
      big.second.bx[to] = f.second.bx[from];
      big.second.by[to] = f.second.by[from];
      big.second.bz[to] = f.second.bz[from];
    }
  }
  const dave4vmFlow wide = dave4vm(big.first, big.second, bx, byy, 1.0, 1.0, 1.0, window);
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      const size_t n  = static_cast<size_t>(j * nx + i);
      const size_t at = static_cast<size_t>((j + pad) * bx + i + pad);
      ASSERT_FALSE(std::isnan(wide.U0[at])) << i << ", " << j;
      if (!mask[n]) {
        ASSERT_TRUE(sameBits(wide.U0[at], flow.U0[n])) << i << ", " << j;
        ASSERT_TRUE(sameBits(wide.V0[at], flow.V0[n])) << i << ", " << j;
        ASSERT_TRUE(sameBits(wide.W0[at], flow.W0[n])) << i << ", " << j;
      }
    }
  }
}

TEST(dave4vm, leavesWindowsThatReachANonFiniteInputUnsolved) {
  const int nx = 31, ny = 29, window = 5, h = 2;
  struct spoil {
    int i, j;
    int component; // 0 bx, 1 by, 2 bz
    int frame;
    double value;
  } cases[] = {
      {15, 14, 2, 0, nan},                                      // bz: a plus of spoilt stencils
      {12, 16, 0, 1, std::numeric_limits<double>::infinity()},  // bx: only along x
      {18, 11, 1, 0, -std::numeric_limits<double>::infinity()}, // by: only along y
  };
  for (const spoil& s : cases) {
    framePair f        = randomPair(nx, ny, 21);
    magnetogram& frame = s.frame == 0 ? f.first : f.second;
    std::vector<double>& part =
        s.component == 0 ? frame.bx : (s.component == 1 ? frame.by : frame.bz);
    part[static_cast<size_t>(s.j * nx + s.i)] = s.value;
    const dave4vmFlow flow       = dave4vm(f.first, f.second, nx, ny, 1.0, 1.0, 1.0, window);
    const std::vector<bool> mask = unsolvedMask(flow);
    // Pixels whose fields are undefined: the spoilt one and those whose stencil reaches it
    // along x (for bx and bz) or along y (for by and bz).
    auto spoilt = [&](int i, int j) {
      const bool alongX = s.component != 1 && j == s.j && std::abs(i - s.i) <= 2;
      const bool alongY = s.component != 0 && i == s.i && std::abs(j - s.j) <= 2;
      return alongX || alongY || (i == s.i && j == s.j);
    };
    size_t unsolved = 0;
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        bool expect = i < h + 2 || j < h + 2 || i >= nx - h - 2 || j >= ny - h - 2;
        for (int l = -h; l <= h && !expect; l++) {
          for (int k = -h; k <= h && !expect; k++) {
            expect = spoilt(i + k, j + l);
          }
        }
        ASSERT_EQ(mask[static_cast<size_t>(j * nx + i)], expect)
            << "component " << s.component << " at " << i << ", " << j;
        unsolved += expect ? 1 : 0;
      }
    }
    EXPECT_EQ(flow.unsolved, unsolved);
  }
}

TEST(dave4vm, solvesOnlyWindowsWhoseTraceIsAboveTheFloor) {
  // A grid of 2 h + 5 pixels has one centre; its trace scales as the square of the field.
  const int n = 9, window = 5, h = 2;
  const double dx = 2.0, dy = 3.0, dt = 4.0;
  const framePair f          = randomPair(n, n, 7);
  const dave4vmFields fields = prepareFields(f.first, f.second, n, n, dx, dy, dt, 1);
  double M[9][9], b[9];
  ASSERT_TRUE(bruteForceWindow(fields, n, n / 2, n / 2, h, dx, dy, M, b));
  double trace = 0.0;
  for (int m = 0; m < 9; m++) {
    trace += M[m][m];
  }
  for (double target : {0.98 * traceFloor, 1.02 * traceFloor}) {
    const double scale = std::sqrt(target / trace);
    framePair g        = f;
    for (magnetogram* m : {&g.first, &g.second}) {
      for (std::vector<double>* part : {&m->bx, &m->by, &m->bz}) {
        for (double& v : *part) {
          v *= scale;
        }
      }
    }
    const dave4vmFlow flow = dave4vm(g.first, g.second, n, n, dx, dy, dt, window);
    EXPECT_EQ(flow.unsolved, static_cast<size_t>(n * n - (target > traceFloor ? 1 : 0)))
        << "trace " << target;
  }
}

TEST(dave4vm, leavesSingularWindowsUnsolved) {
  const int nx = 20, ny = 18;
  framePair uniform = blankPair(nx, ny);
  framePair flat    = randomPair(nx, ny, 3);
  for (size_t n = 0; n < uniform.first.bz.size(); n++) {
    uniform.first.bx[n] = uniform.second.bx[n] = 120.0;
    uniform.first.by[n] = uniform.second.by[n] = -80.0;
    uniform.first.bz[n]                        = 500.0;
    uniform.second.bz[n]                       = 510.0;
    // No horizontal field: the columns of W0, WX and WY vanish.
    flat.first.bx[n] = flat.second.bx[n] = flat.first.by[n] = flat.second.by[n] = 0.0;
  }
  for (const framePair* f : {&uniform, &flat}) {
    const dave4vmFlow flow = dave4vm(f->first, f->second, nx, ny, 1.0, 1.0, 1.0, 5, 0, true);
    EXPECT_EQ(flow.unsolved, static_cast<size_t>(nx * ny));
    for (size_t n = 0; n < flow.U0.size(); n++) {
      ASSERT_TRUE(std::isnan(flow.U0[n]) && std::isnan(flow.V0[n]) && std::isnan(flow.W0[n]) &&
                  std::isnan(flow.WY[n]));
    }
  }
}

TEST(dave4vm, leavesGridsSmallerThanAWindowUnsolved) {
  const int window = 7; // a solved centre needs 2 h + 5 = 11 pixels along each axis
  struct grid {
    int nx, ny;
    size_t unsolved;
  } grids[] = {{1, 1, 1}, {1, 40, 40}, {3, 3, 9}, {10, 30, 300}, {30, 10, 300}, {11, 11, 120}};
  for (const grid& g : grids) {
    const framePair f      = randomPair(g.nx, g.ny, 13);
    const dave4vmFlow flow = dave4vm(f.first, f.second, g.nx, g.ny, 1.0, 1.0, 1.0, window, 0, true);
    EXPECT_EQ(flow.unsolved, g.unsolved) << g.nx << " x " << g.ny;
    EXPECT_EQ(flow.U0.size(), static_cast<size_t>(g.nx * g.ny));
    EXPECT_EQ(flow.VX.size(), static_cast<size_t>(g.nx * g.ny));
  }
}

TEST(dave4vm, roundsTheWindowToAnOddWidth) {
  const int nx = 30, ny = 27;
  const framePair f       = randomPair(nx, ny, 17);
  const dave4vmFlow even  = dave4vm(f.first, f.second, nx, ny, 1.0, 1.0, 1.0, 8);
  const dave4vmFlow odd   = dave4vm(f.first, f.second, nx, ny, 1.0, 1.0, 1.0, 9);
  const dave4vmFlow other = dave4vm(f.first, f.second, nx, ny, 1.0, 1.0, 1.0, 7);
  EXPECT_TRUE(sameRecords(odd.U0.data(), even.U0.data(), nx, ny, 1));
  EXPECT_FALSE(sameRecords(odd.U0.data(), other.U0.data(), nx, ny, 1));
}

TEST(dave4vm, givesTheSameBitsAtAnyThreadCount) {
  // Two strips of centres, several bands, non-finite inputs and gradients.
  const int nx = 290, ny = 70, window = 9;
  framePair f           = randomPair(nx, ny, 23);
  f.first.bz[3000]      = nan;
  f.second.bx[12345]    = std::numeric_limits<double>::infinity();
  const dave4vmFlow one = dave4vm(f.first, f.second, nx, ny, 360.0, 360.0, 720.0, window, 1, true);
  EXPECT_GT(one.unsolved, static_cast<size_t>(nx * ny - (nx - 2 * 6) * (ny - 2 * 6)));
  for (int threads : {2, 3, 8, 16}) {
    const dave4vmFlow many =
        dave4vm(f.first, f.second, nx, ny, 360.0, 360.0, 720.0, window, threads, true);
    EXPECT_EQ(many.unsolved, one.unsolved);
    const std::vector<double>* a[9] = {&one.U0, &one.V0, &one.W0, &one.UX, &one.VY,
                                       &one.UY, &one.VX, &one.WX, &one.WY};
    const std::vector<double>* b[9] = {&many.U0, &many.V0, &many.W0, &many.UX, &many.VY,
                                       &many.UY, &many.VX, &many.WX, &many.WY};
    for (int c = 0; c < 9; c++) {
      EXPECT_TRUE(sameRecords(a[c]->data(), b[c]->data(), nx, ny, 1))
          << threads << " threads, output " << c;
    }
  }
}

TEST(dave4vm, refusesBadArguments) {
  const framePair f    = randomPair(12, 10, 1);
  framePair shortFrame = f;
  shortFrame.second.by.pop_back();
  const double inf = std::numeric_limits<double>::infinity();
  struct call {
    const char* what;
    const framePair* frames;
    int nx, ny;
    double dx, dy, dt;
    int window, threads;
  } calls[] = {
      {"nx 0", &f, 0, 10, 1, 1, 1, 5, 0},
      {"ny negative", &f, 12, -1, 1, 1, 1, 5, 0},
      {"size mismatch", &f, 11, 10, 1, 1, 1, 5, 0},
      {"short by", &shortFrame, 12, 10, 1, 1, 1, 5, 0},
      {"dx 0", &f, 12, 10, 0, 1, 1, 5, 0},
      {"dy negative", &f, 12, 10, 1, -1, 1, 5, 0},
      {"dt inf", &f, 12, 10, 1, 1, inf, 5, 0},
      {"dx nan", &f, 12, 10, nan, 1, 1, 5, 0},
      {"window 0", &f, 12, 10, 1, 1, 1, 0, 0},
      {"threads -1", &f, 12, 10, 1, 1, 1, 5, -1},
  };
  for (const call& c : calls) {
    EXPECT_THROW(dave4vm(c.frames->first, c.frames->second, c.nx, c.ny, c.dx, c.dy, c.dt, c.window,
                         c.threads),
                 std::invalid_argument)
        << c.what;
  }
}

// ---- the shipped SHARP pair ---------------------------------------------------------------

std::vector<double> readTable(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> values;
  std::string line;
  while (std::getline(in, line)) {
    values.push_back(std::strtod(line.c_str(), nullptr));
  }
  return values;
}

bool canRun(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(dave4vm, agreesWithTheShippedVelocitiesOfTheSharpPair) {
  const std::string data = std::string(TWIST_DATA_DIR) + "/hmi-sharp-6060";
  if (std::string(TWIST_DATA_DIR).empty() || !std::ifstream(data + "/tables/vx.txt")) {
    GTEST_SKIP() << "no SHARP data (TWIST_DATA_DIR unset or without hmi-sharp-6060)";
  }
  if (!std::ifstream("/usr/bin/python3") ||
      !canRun("/usr/bin/python3 -c 'import astropy.io.fits, numpy' >/dev/null 2>&1")) {
    GTEST_SKIP() << "no /usr/bin/python3 with astropy and numpy to read the FITS records";
  }
  tempFolder folder;
  const std::string record = data + "/hmi.sharp_cea_720s.6060.20151030_";
  const std::string tool   = std::string(TWIST_SOURCE_DIR) + "/tools/sharpTables.py";
  ASSERT_TRUE(canRun("/usr/bin/python3 '" + tool + "' '" + folder.path + "' '" + record +
                     "000000_TAI' '" + record + "001200_TAI' >/dev/null"));
  const int nx = 335, ny = 200, window = 15, edge = window / 2 + 2;
  const double dx = 364.42474781641596;
  magnetogram first{readTable(folder.file("bx1.txt")), readTable(folder.file("by1.txt")),
                    readTable(folder.file("bz1.txt"))};
  magnetogram second{readTable(folder.file("bx2.txt")), readTable(folder.file("by2.txt")),
                     readTable(folder.file("bz2.txt"))};
  const dave4vmFlow flow             = dave4vm(first, second, nx, ny, dx, dx, 720.0, window);
  const char* names[3]               = {"vx", "vy", "vz"};
  const std::vector<double>* ours[3] = {&flow.U0, &flow.V0, &flow.W0};
  for (int c = 0; c < 3; c++) {
    const std::vector<double> shipped = readTable(data + "/tables/" + names[c] + ".txt");
    ASSERT_EQ(shipped.size(), static_cast<size_t>(nx * ny));
    double largest = 0.0, difference = 0.0;
    for (double v : shipped) {
      largest = std::max(largest, std::fabs(v));
    }
    // The shipped tables hold 0 where their fit was undefined.
    size_t compared = 0;
    for (int j = edge; j < ny - edge; j++) {
      for (int i = edge; i < nx - edge; i++) {
        const size_t n = static_cast<size_t>(j * nx + i);
        if (shipped[n] != 0.0 && !std::isnan((*ours[c])[n])) {
          difference = std::max(difference, std::fabs((*ours[c])[n] - shipped[n]));
          compared++;
        }
      }
    }
    EXPECT_EQ(compared, static_cast<size_t>((nx - 2 * edge) * (ny - 2 * edge))) << names[c];
    EXPECT_LE(difference, 1e-6 * largest) << names[c];
    std::printf("%s: largest difference %.3g of the largest magnitude %.6g\n", names[c],
                difference / largest, largest);
  }
}

} // namespace
