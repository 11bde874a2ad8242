// Writes the 64 x 64 weight matrix of tricubic interpolation, one line per input c holding the
// weight of input c in each coefficient r (64 integers separated by one blank).
//
// On the unit cell the interpolant is f(tx, ty, tz) = sum of a[r] tx^p ty^q tz^s with
// r = p + 4q + 16s. Its 64 inputs are v[8g + m]: group g (f, df/dtx, df/dty, df/dtz,
// d2f/dtxdty, d2f/dtxdtz, d2f/dtydtz, d3f/dtxdtydtz) at corner m = dx + 2 dy + 4 dz, i.e. at
// (tx, ty, tz) = (dx, dy, dz). B[c][r] is input c of the single term a[r] = 1; the weights are
// A = B^-1, a = A v, and line c of the file lists column c of A. The inversion is done in exact
// rational arithmetic and every weight is checked to be an integer.
//
// Usage: makeInverse [output path]   (default "inverse.txt")
#include <fstream>
#include <iostream>
#include <numeric>
#include <vector>

namespace {

// An exact fraction num / den with den > 0, kept reduced. The entries met in this inversion
// stay far below the range of 64-bit integers; overflow is checked anyway.
struct fraction {
  long long num = 0;
  long long den = 1;
};

bool overflowed = false;

long long checkedProduct(long long a, long long b) {
  long long r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    overflowed = true;
  }
  return r;
}

long long checkedSum(long long a, long long b) {
  long long r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    overflowed = true;
  }
  return r;
}

fraction reduced(long long num, long long den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const long long g = std::gcd(num < 0 ? -num : num, den);
  return g > 1 ? fraction{num / g, den / g} : fraction{num, den};
}

fraction operator-(const fraction& a, const fraction& b) {
  return reduced(checkedSum(checkedProduct(a.num, b.den), -checkedProduct(b.num, a.den)),
                 checkedProduct(a.den, b.den));
}

fraction operator*(const fraction& a, const fraction& b) {
  return reduced(checkedProduct(a.num, b.num), checkedProduct(a.den, b.den));
}

fraction operator/(const fraction& a, const fraction& b) {
  return reduced(checkedProduct(a.num, b.den), checkedProduct(a.den, b.num));
}

// d^order/dt^order of t^power at t = at (0 or 1).
long long monomialDerivative(int power, int order, int at) {
  if (order > power) {
    return 0;
  }
  long long factor = 1;
  for (int d = 0; d < order; d++) {
    factor *= power - d;
  }
  const int left = power - order;
  if (at == 0) {
    return left == 0 ? factor : 0;
  }
  return factor;
}

using matrix = std::vector<std::vector<fraction>>;

matrix buildInputMatrix() {
  // Orders of differentiation along tx, ty, tz for each input group.
  const int orders[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                            {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  matrix B(64, std::vector<fraction>(64));
  for (int g = 0; g < 8; g++) {
    for (int m = 0; m < 8; m++) {
      const int dx = m & 1, dy = (m >> 1) & 1, dz = (m >> 2) & 1;
      for (int r = 0; r < 64; r++) {
        const int p = r % 4, q = (r / 4) % 4, s = r / 16;
        B[8 * static_cast<size_t>(g) + static_cast<size_t>(m)][static_cast<size_t>(r)] = fraction{
            monomialDerivative(p, orders[g][0], dx) * monomialDerivative(q, orders[g][1], dy) *
                monomialDerivative(s, orders[g][2], dz),
            1};
      }
    }
  }
  return B;
}

// Gauss-Jordan elimination with exact fractions; false when B is singular.
bool invert(matrix B, matrix& A) {
  const size_t n = B.size();
  A.assign(n, std::vector<fraction>(n));
  for (size_t d = 0; d < n; d++) {
    A[d][d] = fraction{1, 1};
  }
  for (size_t col = 0; col < n; col++) {
    size_t pivot = col;
    while (pivot < n && B[pivot][col].num == 0) {
      pivot++;
    }
    if (pivot == n) {
      return false;
    }
    std::swap(B[pivot], B[col]);
    std::swap(A[pivot], A[col]);
    const fraction lead = B[col][col];
    for (size_t c = 0; c < n; c++) {
      B[col][c] = B[col][c] / lead;
      A[col][c] = A[col][c] / lead;
    }
    for (size_t row = 0; row < n; row++) {
      if (row == col || B[row][col].num == 0) {
        continue;
      }
      const fraction factor = B[row][col];
      for (size_t c = 0; c < n; c++) {
        B[row][c] = B[row][c] - factor * B[col][c];
        A[row][c] = A[row][c] - factor * A[col][c];
      }
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "inverse.txt";
  const matrix B   = buildInputMatrix();
  matrix A;
  if (!invert(B, A) || overflowed) {
    std::cerr << "makeInverse: the tricubic input matrix could not be inverted exactly\n";
    return 1;
  }
  // A B must be the identity, and every weight an integer.
  for (size_t r = 0; r < 64; r++) {
    for (size_t c = 0; c < 64; c++) {
      long long sum = 0;
      for (size_t t = 0; t < 64; t++) {
        if (A[r][t].den != 1) {
          std::cerr << "makeInverse: weight (" << r << ", " << t << ") is not an integer\n";
          return 1;
        }
        sum += A[r][t].num * B[t][c].num;
      }
      if (sum != (r == c ? 1 : 0)) {
        std::cerr << "makeInverse: the inverse check failed at (" << r << ", " << c << ")\n";
        return 1;
      }
    }
  }
  std::ofstream out(path, std::ios::trunc);
  for (size_t c = 0; c < 64; c++) {
    for (size_t r = 0; r < 64; r++) {
      out << (r == 0 ? "" : " ") << A[r][c].num;
    }
    out << "\n";
  }
  out.close();
  if (!out) {
    std::cerr << "makeInverse: could not write " << path << "\n";
    return 1;
  }
  return 0;
}
