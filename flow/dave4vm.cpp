// The window sums of the fit. Each entry of M and b is a sum over the window of a product of two
// fields times one of the monomials 1, k, l, k^2, k l, l^2 of the integer offsets (xi = k dx,
// eta = l dy). Such a sum is separable: a pass along x (sum over k of F(i + k, r) k^p) for each
// row r, then a pass along y over the rows of the window (sum over l of X(i, j + l) l^q). The 9
// entries of a need 27 field products, 51 passes along x and 81 along y; the plan below derives
// them from the terms of a, so the assembly cannot drift from the formula.
//
// Work is split into units of at most 256 centre columns by a band of centre rows. A unit keeps
// the passes along x of the last w rows in a ring and adds one row per centre row. The passes
// are plain sums in a fixed order (no running sums: those would subtract large partial sums),
// so each centre's value does not depend on the unit it falls in, nor on the thread.
#include "flow/dave4vm.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "flow/dave4vmDetail.h"
#include "host/hostLimits.h"

namespace {

constexpr int paramCount     = 9;
constexpr int entryCount     = paramCount * (paramCount + 1) / 2 + paramCount; // M upper, then b
constexpr int maxStripWidth  = 256;
constexpr int minStripWidth  = 32;
constexpr int unitsPerThread = 3;

enum fieldIndex : int { fBzx, fBzy, fBz, fBx, fBy, fD, fBzt, fieldCount };

// sign * field * k^p * l^q: one term of an entry of a.
struct term {
  int sign;
  int field;
  int p;
  int q;
};

// a = (Bzx, Bzy, Bz + xi Bzx, Bz + eta Bzy, eta Bzx, xi Bzy, -D, -(Bx + xi D), -(By + eta D)),
// followed by Bzt, the factor of b.
const std::vector<term> aTerms[paramCount + 1] = {
    {{1, fBzx, 0, 0}},
    {{1, fBzy, 0, 0}},
    {{1, fBz, 0, 0}, {1, fBzx, 1, 0}},
    {{1, fBz, 0, 0}, {1, fBzy, 0, 1}},
    {{1, fBzx, 0, 1}},
    {{1, fBzy, 1, 0}},
    {{-1, fD, 0, 0}},
    {{-1, fBx, 0, 0}, {-1, fD, 1, 0}},
    {{-1, fBy, 0, 0}, {-1, fD, 0, 1}},
    {{1, fBzt, 0, 0}},
};

// Index of the packed entry (m, n), m <= n < 9 for M and n = 9 for b_m.
int entryIndex(int m, int n) {
  if (n == paramCount) {
    return paramCount * (paramCount + 1) / 2 + m;
  }
  return m * paramCount - m * (m - 1) / 2 + (n - m);
}

struct sumPlan {
  std::vector<std::pair<int, int>> products; // field pairs, first <= second
  std::vector<std::pair<int, int>> xPasses;  // (product, p)
  std::vector<std::pair<int, int>> yPasses;  // (x pass, q)
  struct contribution {
    int entry;
    int sum;
    double factor; // signs, dx^p dy^q and 1 / w^2
  };
  std::vector<contribution> contributions; // grouped by entry, in entry order
};

int findOrAdd(std::vector<std::pair<int, int>>& list, std::pair<int, int> item) {
  const auto at = std::find(list.begin(), list.end(), item);
  if (at != list.end()) {
    return static_cast<int>(at - list.begin());
  }
  list.push_back(item);
  return static_cast<int>(list.size()) - 1;
}

sumPlan makePlan(double dx, double dy, int w) {
  sumPlan plan;
  const double w2 = static_cast<double>(w) * static_cast<double>(w);
  std::vector<sumPlan::contribution> byEntry[entryCount];
  for (int m = 0; m < paramCount; m++) {
    for (int n = m; n <= paramCount; n++) {
      for (const term& s : aTerms[m]) {
        for (const term& t : aTerms[n]) {
          const std::pair<int, int> product{std::min(s.field, t.field), std::max(s.field, t.field)};
          const int p     = s.p + t.p;
          const int q     = s.q + t.q;
          const int xPass = findOrAdd(plan.xPasses, {findOrAdd(plan.products, product), p});
          const int sum   = findOrAdd(plan.yPasses, {xPass, q});
          double factor   = static_cast<double>(s.sign * t.sign);
          for (int e = 0; e < p; e++) {
            factor *= dx;
          }
          for (int e = 0; e < q; e++) {
            factor *= dy;
          }
          byEntry[entryIndex(m, n)].push_back({entryIndex(m, n), sum, factor / w2});
        }
      }
    }
  }
  for (const auto& list : byEntry) {
    plan.contributions.insert(plan.contributions.end(), list.begin(), list.end());
  }
  return plan;
}

// out[i] = sum over l = -h..h of row(l)[i] l^q, row(l) the samples at offset l: the pass along
// x reads one row at shifted starts, the pass along y the rows of the ring. The pairs l, -l are
// added (q even) or subtracted (q odd) first.
template <typename rowAt>
void correlate(const rowAt& row, int h, int q, size_t count, double* out) {
  const double* centre = row(0);
  if (q == 0) {
    std::copy(centre, centre + count, out);
  } else {
    std::fill(out, out + count, 0.0);
  }
  for (int l = 1; l <= h; l++) {
    const double* ahead  = row(l);
    const double* behind = row(-l);
    const double lq      = q == 0 ? 1.0 : (q == 1 ? l : static_cast<double>(l) * l);
    if (q == 1) {
      for (size_t i = 0; i < count; i++) {
        out[i] += lq * (ahead[i] - behind[i]);
      }
    } else {
      for (size_t i = 0; i < count; i++) {
        out[i] += lq * (ahead[i] + behind[i]);
      }
    }
  }
}

// One unit's working set: the ring of x passes (slot, pass, column) and the row buffers.
struct unitBuffers {
  size_t width = 0;
  int w        = 0;
  int passes   = 0; // x passes of the plan, then the bad-pixel count
  std::vector<double> ring;
  std::vector<double> product;
  std::vector<double> sums;
  std::vector<double> entries;

  void shape(size_t stripWidth, int windowWidth, int xPassCount, int yPassCount, int h) {
    width  = stripWidth;
    w      = windowWidth;
    passes = xPassCount + 1;
    ring.resize(static_cast<size_t>(w) * static_cast<size_t>(passes) * width);
    product.resize(width + 2 * static_cast<size_t>(h));
    sums.resize(static_cast<size_t>(yPassCount + 1) * width);
    entries.resize(static_cast<size_t>(entryCount) * width);
  }
  double* pass(int row, int index) {
    const size_t slot = static_cast<size_t>(row % w);
    return ring.data() + (slot * static_cast<size_t>(passes) + static_cast<size_t>(index)) * width;
  }
};

struct fitGrid {
  int nx;
  int ny;
  int h;
  const dave4vmFields* fields;
  const sumPlan* plan;
};

const std::vector<double>& fieldOf(const dave4vmFields& f, int index) {
  const std::vector<double>* all[fieldCount] = {&f.Bzx, &f.Bzy, &f.Bz, &f.Bx, &f.By, &f.D, &f.Bzt};
  return *all[index];
}

// The x passes of input row r for centre columns [i0, i0 + width).
void passRow(const fitGrid& g, unitBuffers& u, int r, int i0) {
  const size_t first =
      static_cast<size_t>(r) * static_cast<size_t>(g.nx) + static_cast<size_t>(i0 - g.h);
  const size_t span   = u.width + 2 * static_cast<size_t>(g.h);
  const sumPlan& plan = *g.plan;
  const double* row   = u.product.data() + g.h;
  const auto along    = [row](int k) { return row + k; };
  for (size_t pr = 0; pr < plan.products.size(); pr++) {
    const double* a = fieldOf(*g.fields, plan.products[pr].first).data() + first;
    const double* b = fieldOf(*g.fields, plan.products[pr].second).data() + first;
    for (size_t i = 0; i < span; i++) {
      u.product[i] = a[i] * b[i];
    }
    for (size_t x = 0; x < plan.xPasses.size(); x++) {
      if (plan.xPasses[x].first == static_cast<int>(pr)) {
        correlate(along, g.h, plan.xPasses[x].second, u.width, u.pass(r, static_cast<int>(x)));
      }
    }
  }
  const unsigned char* bad = g.fields->bad.data() + first;
  for (size_t i = 0; i < span; i++) {
    u.product[i] = bad[i];
  }
  correlate(along, g.h, 0, u.width, u.pass(r, u.passes - 1));
}

struct outputs {
  dave4vmFlow* flow;
  bool gradients;
};

// Fits the centres of row j, columns [i0, i0 + width), from the x passes in the ring.
size_t fitRow(const fitGrid& g, unitBuffers& u, int j, int i0, const outputs& out) {
  const sumPlan& plan = *g.plan;
  const int yCount    = static_cast<int>(plan.yPasses.size());
  for (int s = 0; s <= yCount; s++) {
    const int x = s < yCount ? plan.yPasses[static_cast<size_t>(s)].first : u.passes - 1;
    const int q = s < yCount ? plan.yPasses[static_cast<size_t>(s)].second : 0;
    correlate([&](int l) { return static_cast<const double*>(u.pass(j + l, x)); }, g.h, q, u.width,
              u.sums.data() + static_cast<size_t>(s) * u.width);
  }
  std::fill(u.entries.begin(), u.entries.end(), 0.0);
  for (const sumPlan::contribution& c : plan.contributions) {
    double* e       = u.entries.data() + static_cast<size_t>(c.entry) * u.width;
    const double* s = u.sums.data() + static_cast<size_t>(c.sum) * u.width;
    for (size_t i = 0; i < u.width; i++) {
      e[i] += c.factor * s[i];
    }
  }
  const double* badCount = u.sums.data() + static_cast<size_t>(yCount) * u.width;
  size_t solved          = 0;
  for (size_t i = 0; i < u.width; i++) {
    if (badCount[i] != 0.0) {
      continue;
    }
    double M[paramCount][paramCount];
    double b[paramCount];
    double p[paramCount];
    for (int m = 0; m < paramCount; m++) {
      for (int n = m; n < paramCount; n++) {
        M[m][n] = M[n][m] = u.entries[static_cast<size_t>(entryIndex(m, n)) * u.width + i];
      }
      b[m] = u.entries[static_cast<size_t>(entryIndex(m, paramCount)) * u.width + i];
    }
    if (!solveWindow(M, b, p)) {
      continue;
    }
    const size_t at =
        static_cast<size_t>(j) * static_cast<size_t>(g.nx) + static_cast<size_t>(i0) + i;
    dave4vmFlow& f = *out.flow;
    f.U0[at]       = p[0];
    f.V0[at]       = p[1];
    f.W0[at]       = p[6];
    if (out.gradients) {
      f.UX[at] = p[2];
      f.VY[at] = p[3];
      f.UY[at] = p[4];
      f.VX[at] = p[5];
      f.WX[at] = p[7];
      f.WY[at] = p[8];
    }
    solved++;
  }
  return solved;
}

void checkArguments(const magnetogram& first, const magnetogram& second, int nx, int ny, double dx,
                    double dy, double dt, int window, int threads) {
  if (nx < 1 || ny < 1) {
    throw std::invalid_argument("dave4vm: the grid needs nx >= 1 and ny >= 1, got " +
                                std::to_string(nx) + " x " + std::to_string(ny));
  }
  const size_t count           = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const magnetogram* frames[2] = {&first, &second};
  for (int k = 0; k < 2; k++) {
    const std::vector<double>* parts[3] = {&frames[k]->bx, &frames[k]->by, &frames[k]->bz};
    const char* names[3]                = {"bx", "by", "bz"};
    for (int c = 0; c < 3; c++) {
      if (parts[c]->size() != count) {
        throw std::invalid_argument(
            "dave4vm: " + std::string(names[c]) + " of frame " + std::to_string(k + 1) + " holds " +
            std::to_string(parts[c]->size()) + " values, the grid " + std::to_string(count));
      }
    }
  }
  const double steps[3]    = {dx, dy, dt};
  const char* stepNames[3] = {"dx", "dy", "dt"};
  for (int s = 0; s < 3; s++) {
    if (!(std::isfinite(steps[s]) && steps[s] > 0.0)) {
      throw std::invalid_argument("dave4vm: " + std::string(stepNames[s]) +
                                  " must be finite and positive");
    }
  }
  if (window < 1) {
    throw std::invalid_argument("dave4vm: the window must be at least 1 pixel, got " +
                                std::to_string(window));
  }
  if (threads < 0) {
    throw std::invalid_argument("dave4vm: threads must be 0 (default) or positive, got " +
                                std::to_string(threads));
  }
}

} // namespace

dave4vmFields prepareFields(const magnetogram& first, const magnetogram& second, int nx, int ny,
                            double dx, double dy, double dt, int team) {
  const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  dave4vmFields f;
  f.Bzx.assign(count, 0.0);
  f.Bzy.assign(count, 0.0);
  f.Bz.resize(count);
  f.Bx.resize(count);
  f.By.resize(count);
  f.D.assign(count, 0.0);
  f.Bzt.resize(count);
  f.bad.assign(count, 1);
  const size_t stride = static_cast<size_t>(nx);
  const double c1     = derivativeC1;
  const double c2     = derivativeC2;

#pragma omp parallel num_threads(team)
  {
#pragma omp for schedule(static)
    for (int j = 0; j < ny; j++) {
      for (size_t n = static_cast<size_t>(j) * stride; n < static_cast<size_t>(j + 1) * stride;
           n++) {
        f.Bx[n]  = (first.bx[n] + second.bx[n]) / 2.0;
        f.By[n]  = (first.by[n] + second.by[n]) / 2.0;
        f.Bz[n]  = (first.bz[n] + second.bz[n]) / 2.0;
        f.Bzt[n] = (second.bz[n] - first.bz[n]) / dt;
      }
    }
    // The stencil is never applied across an edge: rows and columns 0, 1, n - 2, n - 1 stay bad.
#pragma omp for schedule(static)
    for (int j = 2; j < ny - 2; j++) {
      for (size_t i = 2; i + 2 < stride; i++) {
        const size_t n  = static_cast<size_t>(j) * stride + i;
        const double* z = f.Bz.data();
        const double* x = f.Bx.data();
        const double* y = f.By.data();
        f.Bzx[n]        = (c2 * (z[n + 1] - z[n - 1]) - c1 * (z[n + 2] - z[n - 2])) / dx;
        f.Bzy[n] =
            (c2 * (z[n + stride] - z[n - stride]) - c1 * (z[n + 2 * stride] - z[n - 2 * stride])) /
            dy;
        const double bxx = (c2 * (x[n + 1] - x[n - 1]) - c1 * (x[n + 2] - x[n - 2])) / dx;
        const double byy =
            (c2 * (y[n + stride] - y[n - stride]) - c1 * (y[n + 2 * stride] - y[n - 2 * stride])) /
            dy;
        f.D[n]            = bxx + byy;
        const bool finite = std::isfinite(f.Bzx[n]) && std::isfinite(f.Bzy[n]) &&
                            std::isfinite(f.D[n]) && std::isfinite(f.Bz[n]) &&
                            std::isfinite(f.Bx[n]) && std::isfinite(f.By[n]) &&
                            std::isfinite(f.Bzt[n]);
        f.bad[n] = finite ? 0 : 1;
      }
    }
    // Zero every field of a bad pixel, so that no NaN or infinity enters a sum; the windows that
    // hold one are told apart by the bad count.
#pragma omp for schedule(static)
    for (int j = 0; j < ny; j++) {
      for (size_t n = static_cast<size_t>(j) * stride; n < static_cast<size_t>(j + 1) * stride;
           n++) {
        if (f.bad[n] != 0) {
          f.Bzx[n] = f.Bzy[n] = f.Bz[n] = f.Bx[n] = f.By[n] = f.D[n] = f.Bzt[n] = 0.0;
        }
      }
    }
  }
  return f;
}

bool solveWindow(const double (&M)[9][9], const double (&b)[9], double (&p)[9]) {
  constexpr int n = paramCount;
  double trace    = 0.0;
  for (int m = 0; m < n; m++) {
    trace += M[m][m];
  }
  if (!(std::isfinite(trace) && trace > traceFloor)) {
    return false;
  }
  // Equilibrate: A = S M S, c = -S b with S = diag(1 / sqrt(M_mm)), so that the pivots compare
  // parameters of different units on one scale.
  double s[n];
  for (int m = 0; m < n; m++) {
    if (!(M[m][m] > 0.0)) {
      return false;
    }
    s[m] = 1.0 / std::sqrt(M[m][m]);
  }
  double A[n][n];
  double c[n];
  int order[n];
  for (int m = 0; m < n; m++) {
    for (int k = 0; k < n; k++) {
      A[m][k] = M[m][k] * s[m] * s[k];
    }
    c[m]     = -b[m] * s[m];
    order[m] = m;
  }
  // LDL^T with diagonal pivoting: at step k the largest remaining diagonal entry of the Schur
  // complement is brought to (k, k). The update keeps A exactly symmetric.
  double firstPivot = 0.0;
  for (int k = 0; k < n; k++) {
    int r = k;
    for (int m = k + 1; m < n; m++) {
      if (A[m][m] > A[r][r]) {
        r = m;
      }
    }
    if (k == 0) {
      firstPivot = A[r][r];
    }
    if (!(A[r][r] > pivotFloor * firstPivot)) {
      return false;
    }
    if (r != k) {
      for (int m = 0; m < n; m++) {
        std::swap(A[k][m], A[r][m]);
      }
      for (int m = 0; m < n; m++) {
        std::swap(A[m][k], A[m][r]);
      }
      std::swap(c[k], c[r]);
      std::swap(order[k], order[r]);
    }
    const double d = A[k][k];
    for (int i = k + 1; i < n; i++) {
      for (int m = k + 1; m < n; m++) {
        A[i][m] -= A[i][k] * A[k][m] / d;
      }
    }
  }
  // L y = c, then D z = y, then L^T x = z, with L[i][k] = A[i][k] / A[k][k] below the diagonal.
  double x[n];
  for (int k = 0; k < n; k++) {
    for (int i = k + 1; i < n; i++) {
      c[i] -= A[i][k] / A[k][k] * c[k];
    }
  }
  for (int k = n - 1; k >= 0; k--) {
    double v = c[k] / A[k][k];
    for (int i = k + 1; i < n; i++) {
      v -= A[i][k] / A[k][k] * x[i];
    }
    x[k] = v;
  }
  double result[n];
  for (int k = 0; k < n; k++) {
    result[order[k]] = x[k] * s[order[k]];
  }
  for (int m = 0; m < n; m++) {
    if (!std::isfinite(result[m])) {
      return false;
    }
  }
  for (int m = 0; m < n; m++) {
    p[m] = result[m];
  }
  return true;
}

dave4vmFlow dave4vm(const magnetogram& first, const magnetogram& second, int nx, int ny, double dx,
                    double dy, double dt, int window, int threads, bool gradients) {
  checkArguments(first, second, nx, ny, dx, dy, dt, window, threads);
  const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const double nan   = std::numeric_limits<double>::quiet_NaN();
  const int w        = 2 * (window / 2) + 1;
  const int h        = (w - 1) / 2;

  dave4vmFlow flow;
  flow.U0.assign(count, nan);
  flow.V0.assign(count, nan);
  flow.W0.assign(count, nan);
  if (gradients) {
    for (std::vector<double>* g : {&flow.UX, &flow.VY, &flow.UY, &flow.VX, &flow.WX, &flow.WY}) {
      g->assign(count, nan);
    }
  }

  // Centres whose window stays 2 pixels clear of every edge.
  const int iLo     = h + 2;
  const int jLo     = h + 2;
  const int columns = nx - 2 * (h + 2);
  const int rows    = ny - 2 * (h + 2);
  if (columns <= 0 || rows <= 0) {
    flow.unsolved = count;
    return flow;
  }

  const int team = resolveThreads(threads);
  // One thread: strips of up to maxStripWidth centres over all rows, each row passed once. A
  // team: about unitsPerThread units per thread, split first across columns (narrower strips
  // only repeat the products of 2 h halo columns) and then into bands of rows (each band passes
  // its w - 1 halo rows again, so bands stay at least two windows tall).
  int strips = (columns + maxStripWidth - 1) / maxStripWidth;
  int bands  = 1;
  if (team > 1) {
    const int wanted = unitsPerThread * team;
    strips = std::min((columns + minStripWidth - 1) / minStripWidth, std::max(strips, wanted));
    bands  = std::max(1, std::min((wanted + strips - 1) / strips, rows / (2 * w)));
  }
  const int stripWidth = (columns + strips - 1) / strips;
  strips               = (columns + stripWidth - 1) / stripWidth;
  const int bandRows   = (rows + bands - 1) / bands;
  bands                = (rows + bandRows - 1) / bandRows;
  const int units      = strips * bands;

  const sumPlan plan         = makePlan(dx, dy, w);
  const dave4vmFields fields = prepareFields(first, second, nx, ny, dx, dy, dt, team);
  const fitGrid grid{nx, ny, h, &fields, &plan};
  const outputs out{&flow, gradients};
  size_t solved = 0;

#pragma omp parallel num_threads(team) reduction(+ : solved)
  {
    unitBuffers buffers;
#pragma omp for schedule(dynamic, 1)
    for (int unit = 0; unit < units; unit++) {
      const int strip = unit % strips;
      const int band  = unit / strips;
      const int i0    = iLo + strip * stripWidth;
      const int width = std::min(stripWidth, columns - strip * stripWidth);
      const int j0    = jLo + band * bandRows;
      const int j1    = std::min(jLo + rows, j0 + bandRows);
      buffers.shape(static_cast<size_t>(width), w, static_cast<int>(plan.xPasses.size()),
                    static_cast<int>(plan.yPasses.size()), h);
      for (int r = j0 - h; r < j0 + h; r++) {
        passRow(grid, buffers, r, i0);
      }
      for (int j = j0; j < j1; j++) {
        passRow(grid, buffers, j + h, i0);
        solved += fitRow(grid, buffers, j, i0, out);
      }
    }
  }
  flow.unsolved = count - solved;
  return flow;
}
