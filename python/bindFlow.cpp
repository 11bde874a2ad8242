// Velocities from two vector magnetograms. The flow module's grids are flat arrays indexed
// [j * nx + i], which is the memory order of a C-contiguous (ny, nx) image: values are copied
// across as they are, never transposed. The GIL is released around the fit.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "flow/dave4vm.h"
#include "host/hostLimits.h"
#include "python/bindings.h"
#include "python/gridConvert.h"

namespace py = pybind11;
using gridConvert::imageArray;

namespace {

// Puts the separator before each size except the first: a 3 by 4 image gives "(3, 4)", a
// one-dimensional one of 5 values gives "(5)".
std::string shapeText(const imageArray& image) {
  std::string text;
  for (py::ssize_t k = 0; k < image.ndim(); k++) {
    text += (k ? ", " : "") + std::to_string(image.shape(k));
  }
  return "(" + text + ")";
}

// The values of an image of the given shape, in memory order; std::invalid_argument naming the
// argument otherwise.
std::vector<double> flatImage(const imageArray& image, const char* name, py::ssize_t ny,
                              py::ssize_t nx) {
  // Both sizes are compared, not just their product: a (4, 3) image has the same 12 values as a
  // (3, 4) bz1, but would be cut into rows of the wrong length. Testing ndim first ensures that
  // shape(1) exists.
  if (image.ndim() != 2 || image.shape(0) != ny || image.shape(1) != nx) {
    throw std::invalid_argument(std::string(name) + " has shape " + shapeText(image) +
                                ", bz1 has (" + std::to_string(ny) + ", " + std::to_string(nx) +
                                ")");
  }
  return std::vector<double>(image.data(), image.data() + image.size());
}

// The way back from flatImage: a new array filled in memory order. The vector must hold ny * nx
// values, as the copy follows its length.
imageArray imageOf(const std::vector<double>& values, py::ssize_t ny, py::ssize_t nx) {
  imageArray image({ny, nx});
  std::copy(values.begin(), values.end(), image.mutable_data());
  return image;
}

// bz1 sets the shape that the other five images must have. Checks and copies are made with the GIL
// held; the fit then works on its own two magnetograms, so Python code may change the input arrays
// while it runs.
py::dict flowOf(const imageArray& bx1, const imageArray& by1, const imageArray& bz1,
                const imageArray& bx2, const imageArray& by2, const imageArray& bz2, double dx,
                double dy, double dt, int window, int threads, bool gradients) {
  if (bz1.ndim() != 2) {
    throw std::invalid_argument("bz1 must be a two-dimensional (ny, nx) array, not of shape " +
                                shapeText(bz1));
  }
  // An empty string means the count is accepted. The test comes before the six images are copied,
  // so a refused count costs nothing.
  const std::string refused = threadCountError(threads);
  if (!refused.empty()) {
    throw std::invalid_argument(refused);
  }
  const py::ssize_t ny = bz1.shape(0);
  const py::ssize_t nx = bz1.shape(1);
  const magnetogram first{flatImage(bx1, "bx1", ny, nx), flatImage(by1, "by1", ny, nx),
                          flatImage(bz1, "bz1", ny, nx)};
  const magnetogram second{flatImage(bx2, "bx2", ny, nx), flatImage(by2, "by2", ny, nx),
                           flatImage(bz2, "bz2", ny, nx)};
  dave4vmFlow flow;
  {
    py::gil_scoped_release release;
    // The images have shape (ny, nx), but the fit takes nx before ny; swapping them would go
    // unnoticed by the compiler, as both are int. The count of threads passed on is the one
    // threadsWithinAddressSpace returns, not the request itself.
    flow = dave4vm(first, second, static_cast<int>(nx), static_cast<int>(ny), dx, dy, dt, window,
                   threadsWithinAddressSpace(threads, 0.0), gradients);
  }
  py::dict result;
  result["U0"]       = imageOf(flow.U0, ny, nx);
  result["V0"]       = imageOf(flow.V0, ny, nx);
  result["W0"]       = imageOf(flow.W0, ny, nx);
  result["unsolved"] = flow.unsolved;
  // The same flag was passed to the fit. Without it the six keys are absent from the dictionary,
  // so a caller must not look them up.
  if (gradients) {
    result["UX"] = imageOf(flow.UX, ny, nx);
    result["UY"] = imageOf(flow.UY, ny, nx);
    result["VX"] = imageOf(flow.VX, ny, nx);
    result["VY"] = imageOf(flow.VY, ny, nx);
    result["WX"] = imageOf(flow.WX, ny, nx);
    result["WY"] = imageOf(flow.WY, ny, nx);
  }
  return result;
}

constexpr const char* dave4vmDoc = R"doc(
The DAVE4VM flow between two vector magnetograms, fitted in a square window around every pixel.

Parameters
----------
bx1, by1, bz1, bx2, by2, bz2 : ndarray, shape (ny, nx)
    Field components of the first frame (time t1) and of the second (t1 + dt), indexed [j, i]
    (x fastest in memory); converted to C-contiguous float64. The threshold below which a window
    is left unsolved is in G when dx, dy are in km and dt in s.
dx, dy : float
    Pixel size along x and y (km for velocities in km/s).
dt : float
    Time from the first frame to the second (s).
window : int
    Window width in pixels; an even width w is fitted over w + 1.
threads : int
    Threads of the fit; 0 for the default (OMP_NUM_THREADS, else the usable cores). The result does not depend on it.
gradients : bool
    Also return the six velocity gradients.

Returns
-------
dict
    "U0", "V0", "W0": velocity along x, y, z at each pixel, shape (ny, nx), indexed [j, i]
    (km/s with dx, dy in km and dt in s); "unsolved": the number of NaN pixels (the border of
    window / 2 + 2 pixels, weak-field and singular windows). With gradients, also "UX" (dU/dx),
    "UY" (dU/dy), "VX", "VY", "WX", "WY" (1/s).

Raises
------
ValueError
    Images of different shapes (named), a spacing or interval that is not finite and positive,
    a window below 1 or a negative thread count.
)doc";

} // namespace

// pybind11 pairs these names with the parameters of flowOf by position, so a change of order there
// has to be repeated here. The image names are also the ones flatImage puts in its messages.
void addFlow(py::module_& m) {
  m.def("dave4vm", &flowOf, dave4vmDoc, py::arg("bx1"), py::arg("by1"), py::arg("bz1"),
        py::arg("bx2"), py::arg("by2"), py::arg("bz2"), py::arg("dx"), py::arg("dy"), py::arg("dt"),
        py::arg("window"), py::arg("threads") = 0, py::arg("gradients") = false);
}
