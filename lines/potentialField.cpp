/*
 * Computes the potential field above a plane from the normal component bz on it, using FFTW. Each
 * plane above the bottom is the convolution of bz with r / |r|^3, formed as a product of spectra;
 * the horizontal field of the bottom plane comes from a multiplier on the spectrum of bz.
 * potentialAbove fills the bottom plane first, transforms bz once, and lets threads build the
 * higher planes independently from that shared spectrum. Plans are made and destroyed under one
 * lock, but executed without it on buffers owned by each thread.
 */
#include "lines/potentialField.h"

#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fftw3.h>
#include <omp.h>

#include "host/hostLimits.h"

namespace {

// The smallest m >= n whose prime factors are 2, 3, 5 or 7.
int smoothSize(int n) {
  // Tries each m in turn and divides out the four primes; a remainder of 1 means nothing else is
  // left. For n = 11 the first m leaves 11, the next is 12 = 2 * 2 * 3 and is returned. n must be
  // at least 1, since 0 would divide forever.
  for (int m = n;; m++) {
    int r = m;
    for (int f : {2, 3, 5, 7}) {
      while (r % f == 0) {
        r /= f;
      }
    }
    if (r == 1) {
      return m;
    }
  }
}

// fftw_malloc'd memory, freed with its owner.
struct fftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
// The elements are not initialised, so callers fill them before reading. fftw_malloc also gives
// the alignment that lets a plan made on one such array run on another.
template <class T> std::unique_ptr<T[], fftwFree> fftwArray(size_t count) {
  // A count of 0 still asks for one element, so a null pointer can only mean failure.
  T* p = static_cast<T*>(fftw_malloc(sizeof(T) * (count > 0 ? count : 1)));
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return std::unique_ptr<T[], fftwFree>(p);
}

// FFTW's planner is not reentrant: plans are made and destroyed under this lock (execution
// with the new-array functions is thread safe).
std::mutex plannerLock;

// A forward and a backward transform of Py rows by Px columns, x running fastest, so the halved
// axis of the spectrum is x. FFTW does not scale: forward then backward multiplies by Px * Py,
// which the callers divide out.
struct plans {
  fftw_plan forward  = nullptr;
  fftw_plan backward = nullptr;
  plans(int Py, int Px, double* real, fftw_complex* spectrum) {
    std::lock_guard<std::mutex> hold(plannerLock);
    forward  = fftw_plan_dft_r2c_2d(Py, Px, real, spectrum, FFTW_ESTIMATE);
    backward = fftw_plan_dft_c2r_2d(Py, Px, spectrum, real, FFTW_ESTIMATE);
    if (forward == nullptr || backward == nullptr) {
      throw std::runtime_error("FFTW could not plan the potential field's transforms");
    }
  }
  // A copy would destroy the same two plans a second time.
  plans(const plans&)            = delete;
  plans& operator=(const plans&) = delete;
  ~plans() {
    std::lock_guard<std::mutex> hold(plannerLock);
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
  }
};

void checkImage(const std::vector<double>& image, int nx, int ny, const char* name) {
  if (image.size() != static_cast<size_t>(nx) * static_cast<size_t>(ny)) {
    throw std::invalid_argument(std::string(name) + " needs nx * ny values");
  }
}

} // namespace

cubeArrays potentialAbove(const std::vector<double>& bz, int nx, int ny, double dx, double dy,
                          int nz, double dz, const std::vector<double>& bxBottom,
                          const std::vector<double>& byBottom, int threads) {
  if (nx < 2 || ny < 2 || nz < 1) {
    throw std::invalid_argument("the potential field needs nx, ny >= 2 and nz >= 1");
  }
  // The negated test refuses NaN, and the product refuses an infinite spacing.
  if (!(dx > 0.0 && dy > 0.0 && dz > 0.0) || !std::isfinite(dx * dy * dz)) {
    throw std::invalid_argument("the potential field needs positive finite spacings");
  }
  checkImage(bz, nx, ny, "bz");
  std::pair<std::vector<double>, std::vector<double>> bottom;
  // Giving just one of the two arrays is an error: the empty one fails its size check below.
  if (bxBottom.empty() && byBottom.empty()) {
    bottom = bottomHorizontalField(bz, nx, ny, 4);
  } else {
    checkImage(bxBottom, nx, ny, "bxBottom");
    checkImage(byBottom, nx, ny, "byBottom");
    bottom = {bxBottom, byBottom};
  }
  cubeArrays out;
  out.nx              = nx;
  out.ny              = ny;
  out.nz              = nz;
  out.origin          = point(0.0, 0.0, 0.0);
  out.spacing         = point(dx, dy, dz);
  const size_t plane  = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const size_t volume = plane * static_cast<size_t>(nz);
  out.bx.assign(volume, 0.0);
  out.by.assign(volume, 0.0);
  out.bz.assign(volume, 0.0);
  // The bottom plane is copied, not convolved, because at z = 0 the kernel divides by zero at
  // offset 0. Non-finite input values stay in this plane, though the planes above count them as 0.
  std::copy(bottom.first.begin(), bottom.first.end(), out.bx.begin());
  std::copy(bottom.second.begin(), bottom.second.end(), out.by.begin());
  std::copy(bz.begin(), bz.end(), out.bz.begin());
  if (nz == 1) {
    return out;
  }

  // Offsets run over 2 * nx - 1 values, and a shorter cyclic length would wrap one edge of the
  // image onto the other. For nx = 6 that is 11, rounded up to 12 for a fast transform.
  const int Px         = smoothSize(2 * nx - 1);
  const int Py         = smoothSize(2 * ny - 1);
  const int Mx         = Px / 2 + 1;
  const size_t real    = static_cast<size_t>(Px) * static_cast<size_t>(Py);
  const size_t complex = static_cast<size_t>(Mx) * static_cast<size_t>(Py);
  auto source          = fftwArray<double>(real);
  auto sourceSpectrum  = fftwArray<fftw_complex>(complex);
  const plans plan(Py, Px, source.get(), sourceSpectrum.get());
  for (size_t p = 0; p < real; p++) {
    source[p] = 0.0;
  }
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      const double b                          = bz[static_cast<size_t>(j) * nx + i];
      // A single NaN would spread through the transform to every value of every higher plane.
      source[static_cast<size_t>(j) * Px + i] = std::isfinite(b) ? b : 0.0;
    }
  }
  fftw_execute_dft_r2c(plan.forward, source.get(), sourceSpectrum.get());
  const double* S = &sourceSpectrum[0][0];

  // Offsets d = -(n - 1) .. n - 1 sit at cyclic position d mod P; the rest of the padded
  // kernel is zero, so sum_s bz_s K(t - s) comes out for every target t of the image.
  const double scale = dx * dy / (2.0 * M_PI) / static_cast<double>(real);
#pragma omp parallel num_threads(resolveThreads(threads))
  {
    // Private to the thread, since both are overwritten for each component; the shared plans
    // accept them because their sizes and allocator match the arrays planned on.
    auto kernel   = fftwArray<double>(real);
    auto spectrum = fftwArray<fftw_complex>(complex);
    std::vector<double> weight(real);
#pragma omp for schedule(dynamic, 1)
    // Each k writes only its own plane of the output, so the threads need no lock.
    for (int k = 1; k < nz; k++) {
      const double z = k * dz;
      // scale / |r|^3 at every offset of the image, 0 in the padding.
      for (int q = 0; q < Py; q++) {
        // With ny = 6 and Py = 12, q = 0..5 gives offsets 0..5, q = 7..11 gives -5..-1, and q = 6
        // gives ny, which no real offset reaches and so marks the padding.
        const int dj = q < ny ? q : (q > Py - ny ? q - Py : ny);
        for (int p = 0; p < Px; p++) {
          const int di    = p < nx ? p : (p > Px - nx ? p - Px : nx);
          const double rx = di * dx;
          const double ry = dj * dy;
          const double r2 = rx * rx + ry * ry + z * z;
          // Shared by the three components of this height. The factor scale already holds the
          // pixel area, 1 / (2 pi) and the division by Px * Py, so the result needs no further
          // scaling.
          weight[static_cast<size_t>(q) * Px + p] =
              di != nx && dj != ny ? scale / (r2 * std::sqrt(r2)) : 0.0;
        }
      }
      for (int c = 0; c < 3; c++) {
        for (int q = 0; q < Py; q++) {
          const int dj = q < ny ? q : (q > Py - ny ? q - Py : ny);
          for (int p = 0; p < Px; p++) {
            const int di       = p < nx ? p : (p > Px - nx ? p - Px : nx);
            // The component of the offset from source to target; in the padding its value does not
            // matter, as the weight there is 0.
            const double along = c == 0 ? di * dx : c == 1 ? dj * dy : z;
            const size_t at    = static_cast<size_t>(q) * Px + p;
            kernel[at]         = along * weight[at];
          }
        }
        fftw_execute_dft_r2c(plan.forward, kernel.get(), spectrum.get());
        double* K = &spectrum[0][0];
        // Complex product with the spectrum of bz, written over the kernel's; both parts are
        // computed before either is stored, as each needs the old pair.
        for (size_t m = 0; m < complex; m++) {
          const double re = K[2 * m] * S[2 * m] - K[2 * m + 1] * S[2 * m + 1];
          const double im = K[2 * m] * S[2 * m + 1] + K[2 * m + 1] * S[2 * m];
          K[2 * m]        = re;
          K[2 * m + 1]    = im;
        }
        // This transform may destroy its input, which is harmless because the spectrum is rebuilt
        // for the next component.
        fftw_execute_dft_c2r(plan.backward, spectrum.get(), kernel.get());
        std::vector<double>& target = c == 0 ? out.bx : c == 1 ? out.by : out.bz;
        for (int j = 0; j < ny; j++) {
          for (int i = 0; i < nx; i++) {
            // Only the first ny rows and nx columns are targets. With nx = 4 and ny = 3, the
            // sample k = 2, j = 1, i = 3 lands at 24 + 4 + 3 = 31.
            target[plane * static_cast<size_t>(k) + static_cast<size_t>(j) * nx + i] =
                kernel[static_cast<size_t>(j) * Px + i];
          }
        }
      }
    }
  }
  return out;
}

// Transforms bz once, then for x and y in turn multiplies the spectrum by -i k / |k| and
// transforms back.
std::pair<std::vector<double>, std::vector<double>>
bottomHorizontalField(const std::vector<double>& bz, int nx, int ny, int pad) {
  checkImage(bz, nx, ny, "bz");
  if (pad < 1) {
    throw std::invalid_argument("the padding factor is a whole number from 1");
  }
  // The zero border keeps the periodic copies of the image apart: pad = 4 and nx = 100 leave 300
  // empty columns between them, while pad = 1 leaves none.
  const int Px         = pad * nx;
  const int Py         = pad * ny;
  const int Mx         = Px / 2 + 1;
  const size_t real    = static_cast<size_t>(Px) * static_cast<size_t>(Py);
  const size_t complex = static_cast<size_t>(Mx) * static_cast<size_t>(Py);
  auto image           = fftwArray<double>(real);
  auto spectrum        = fftwArray<fftw_complex>(complex);
  // Holds the multiplied spectrum, because the backward transform may overwrite its input and the
  // second axis needs the original again.
  auto other           = fftwArray<fftw_complex>(complex);
  const plans plan(Py, Px, image.get(), spectrum.get());
  for (size_t p = 0; p < real; p++) {
    image[p] = 0.0;
  }
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      const double b                         = bz[static_cast<size_t>(j) * nx + i];
      image[static_cast<size_t>(j) * Px + i] = std::isfinite(b) ? b : 0.0;
    }
  }
  fftw_execute_dft_r2c(plan.forward, image.get(), spectrum.get());
  // The transform of a real image: only kx >= 0 is stored, the other half is its conjugate,
  // so -i k / |k| times it stays the transform of a real image.
  const auto frequency = [](int m, int P) {
    // Maps the upper half of the indices to negative frequencies: for P = 8, m = 3 gives 3/8 and m
    // = 5 gives -3/8.
    return static_cast<double>(m <= (P - 1) / 2 ? m : m - P) / P;
  };
  std::vector<double> bx(static_cast<size_t>(nx) * ny), by(bx.size());
  for (int axis = 0; axis < 2; axis++) {
    for (int q = 0; q < Py; q++) {
      const double ky = frequency(q, Py);
      for (int p = 0; p < Mx; p++) {
        const double kx = frequency(p, Px);
        const double kk = std::sqrt(kx * kx + ky * ky);
        const size_t m  = static_cast<size_t>(q) * Mx + p;
        // The mean has |k| = 0 and no direction. At P / 2 of an even size, the positive and
        // negative frequency share one entry, so an odd multiplier has no consistent sign there;
        // both cases are set to 0.
        const bool zero =
            (p == 0 && q == 0) || (Px % 2 == 0 && p == Px / 2) || (Py % 2 == 0 && q == Py / 2);
        const double f = zero ? 0.0 : (axis == 0 ? kx : ky) / kk;
        // -i f (a + i b) = f b - i f a
        other[m][0] = f * spectrum[m][1];
        other[m][1] = -f * spectrum[m][0];
      }
    }
    fftw_execute_dft_c2r(plan.backward, other.get(), image.get());
    std::vector<double>& target = axis == 0 ? bx : by;
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        target[static_cast<size_t>(j) * nx + i] =
            image[static_cast<size_t>(j) * Px + i] / static_cast<double>(real);
      }
    }
  }
  return {bx, by};
}
