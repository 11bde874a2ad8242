// Sweeps from Python: the component images become tables (gridConvert.h), then the programs'
// steps run in the programs' order, the velocity projection (the scaling step by default), the
// grids, the sweep, so that the same tables and geometry give the programs' doubles. The GIL is
// released for all of it.
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "engine/footpointGrids.h"
#include "engine/windingSweep.h"
#include "host/hostLimits.h"
#include "python/bindings.h"
#include "python/gridConvert.h"

namespace py = pybind11;
using gridConvert::imageArray;

namespace {

// Runs the winding sweeps on numpy images for Python and hands back numpy records. Text and number
// arguments are settled first, so a bad one is refused before a table is built; the grid size then
// comes from vx and the memory estimate from that size. The images are copied into tables while
// the GIL is held, the engine works on those copies without it, and the results become arrays once
// it is held again. Both sweeps follow this path, and projectImages takes a shorter one that stops
// after the projection. addSweep registers the entry points.
sweepOptions makeOptions(const std::string& method, int threads, const std::string& exclude,
                         int firstRow, int lastRow) {
  sweepOptions options;
  options.firstRow = firstRow;
  options.lastRow  = lastRow;
  if (!parseSweepMethod(method, options.method)) {
    throw std::invalid_argument("method must be literal, exact or fft, not '" + method + "'");
  }
  // A known name can still be missing from this build, so this gets its own message. pybind11
  // turns std::invalid_argument into Python's ValueError, here and below.
  if (!sweepMethodAvailable(options.method)) {
    throw std::invalid_argument("method " + method + " is not available in this build");
  }
  // An empty text means the count is accepted; otherwise the text itself becomes the error
  // message.
  const std::string refused = threadCountError(threads);
  if (!refused.empty()) {
    throw std::invalid_argument(refused);
  }
  options.threads = threads;
  if (!parseExclusionRule(exclude, options.exclude)) {
    throw std::invalid_argument("exclude must be rowcol or target, not '" + exclude + "'");
  }
  return options;
}

velocityProjection makeProjection(const std::string& name) {
  // This starting value is not the default for Python callers: the sweeps' default is set in
  // addSweep, and an unknown name throws.
  velocityProjection projection = velocityProjection::scaled;
  if (!parseVelocityProjection(name, projection)) {
    throw std::invalid_argument("projection must be scaled, perpendicular or none, not '" + name +
                                "'");
  }
  return projection;
}

// The grid size of a sweep: the shape of its first image, which every other image must share.
std::pair<int, int> gridShape(const imageArray& first) {
  // The dimension count has to be checked before shape(1) is read, which a one-dimensional array
  // does not have. The other images are compared with this shape later, in tableFromImage.
  if (first.ndim() != 2) {
    throw std::invalid_argument("vx must be a two-dimensional (ny, nx) array, not " +
                                std::to_string(first.ndim()) + "-dimensional");
  }
  // The order is swapped here: numpy gives (ny, nx), the pair holds (nx, ny). An array of shape
  // (3, 4) returns {4, 3}.
  return {static_cast<int>(first.shape(1)), static_cast<int>(first.shape(0))};
}

// The lengths are whole kernel extents, not cell sizes. Seven columns with xLength 8.4 are spaced
// 8.4 / 6 = 1.4 apart, because the spacing divides by nx - 1.
sweepGeometry makeGeometry(double xLength, double yLength, int nx, int ny) {
  sweepGeometry geometry;
  geometry.xOrigin = 0.0;
  geometry.yOrigin = 0.0;
  geometry.xLength = xLength;
  geometry.yLength = yLength;
  geometry.nx      = nx;
  geometry.ny      = ny;
  return geometry;
}

// Refuses, before anything is allocated, a sweep whose tables, grids and working set would not
// fit in the memory this process may use (the check the programs make on their arguments).
// Checks the sweep's memory against the limit and returns it.
double checkMemory(int nx, int ny, double bytesPerFootpoint, sweepMethod method, int width) {
  // The casts come before the product because nx * ny as int would overflow for large grids: 50000
  // x 50000 is 2.5e9, above the 32-bit limit of about 2.147e9.
  const double needed = static_cast<double>(nx) * static_cast<double>(ny) * bytesPerFootpoint +
                        sweepWorkingBytes(method, width, nx, ny);
  const memoryLimit memory = usableMemory();
  // A limit of 0 or less switches the comparison off, and the estimate is still returned for the
  // thread count.
  if (memory.bytes > 0 && needed > memory.bytes) {
    const std::string message = "a " + std::to_string(nx) + " x " + std::to_string(ny) +
                                " sweep needs about " + formatBytes(needed) + ", more than the " +
                                formatBytes(memory.bytes) + " of the " + memory.source;
    // error_already_set takes over the Python error that is pending, so the error must be set
    // first. Both steps need the GIL, so this function has to run before a sweep releases it.
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
  }
  return needed;
}

// The six components of both record kinds, as tables.
struct componentTables {
  // The declaration order matters: tablesFromImages fills these members by position, and since all
  // have the same type, a reordering would compile and swap components.
  componentTable vx, vy, vz, bx, by, bz;
};

// The tables are copies, so the engine can use them without the GIL and the projection can
// overwrite them without touching the caller's arrays. Braced initialisers run left to right, so
// the first image with a wrong shape is the one named in the error.
componentTables tablesFromImages(const imageArray& vx, const imageArray& vy, const imageArray& vz,
                                 const imageArray& bx, const imageArray& by, const imageArray& bz,
                                 int nx, int ny) {
  return {
      gridConvert::tableFromImage(vx, "vx", nx, ny), gridConvert::tableFromImage(vy, "vy", nx, ny),
      gridConvert::tableFromImage(vz, "vz", nx, ny), gridConvert::tableFromImage(bx, "bx", nx, ny),
      gridConvert::tableFromImage(by, "by", nx, ny), gridConvert::tableFromImage(bz, "bz", nx, ny)};
}

// Creates numpy arrays, so it must be called with the GIL held. An empty errorBound gives an array
// of shape (0,). The image width is records.nx, not the grid's nx, because a band returns fewer
// columns: firstRow 20 and lastRow 30 give 10.
py::tuple sweepResult(const recordTable& records) {
  imageArray bound(static_cast<py::ssize_t>(records.errorBound.size()));
  for (size_t k = 0; k < records.errorBound.size(); k++) {
    bound.mutable_data()[k] = records.errorBound[k];
  }
  return py::make_tuple(
      gridConvert::imagesFromRecords(records.values.data(), records.width, records.nx, records.ny),
      bound);
}

py::tuple sweepObs(const imageArray& vx, const imageArray& vy, const imageArray& vz,
                   const imageArray& bx, const imageArray& by, const imageArray& bz, double xLength,
                   double yLength, double fieldThreshold, const std::string& method, int threads,
                   const std::string& exclude, const std::string& projection, int firstRow,
                   int lastRow) {
  sweepOptions options                = makeOptions(method, threads, exclude, firstRow, lastRow);
  const velocityProjection projecting = makeProjection(projection);
  const auto [nx, ny]                 = gridShape(vx);
  // The estimate is 6 * 8 + 4 * 24 = 144 bytes per footpoint, for six tables of doubles and four
  // grids, plus the method's working set. A 1000 x 1000 grid thus needs 144 MB before the working
  // set. The count returned replaces the requested one.
  options.threads                     = threadsWithinAddressSpace(
                          options.threads, checkMemory(nx, ny, 6 * 8 + 4 * 24, options.method, obsRecordWidth));
  componentTables t = tablesFromImages(vx, vy, vz, bx, by, bz, nx, ny);
  // Declared outside the block so that the records outlive it, while the grids are freed at its
  // end, before the result arrays are allocated.
  recordTable records;
  {
    // Nothing in this block may touch a Python object. If the engine throws, the destructor takes
    // the GIL back before pybind11 raises the Python error.
    py::gil_scoped_release release;
    // Changes the velocity tables in place, so it must come before buildGrids, which would
    // otherwise use the unprojected velocity.
    projectVelocity(projecting, t.vx, t.vy, t.vz, t.bx, t.by, t.bz);
    const obsGrids grids = buildGrids(t.vx, t.vy, t.vz, t.bx, t.by, t.bz);
    // The geometry gets the full nx even for a band, which travels in options: sources outside the
    // band still count.
    records =
        sweepWindingObs(grids, makeGeometry(xLength, yLength, nx, ny), fieldThreshold, options);
  }
  return sweepResult(records);
}

py::tuple sweepPot(const imageArray& vx, const imageArray& vy, const imageArray& vz,
                   const imageArray& bx, const imageArray& by, const imageArray& bz,
                   const imageArray& bxPot, const imageArray& byPot, double xLength, double yLength,
                   double fieldThreshold, const std::string& method, int threads,
                   const std::string& exclude, const std::string& projection, int firstRow,
                   int lastRow) {
  sweepOptions options                = makeOptions(method, threads, exclude, firstRow, lastRow);
  const velocityProjection projecting = makeProjection(projection);
  const auto [nx, ny]                 = gridShape(vx);
  // Here the estimate is 10 * 8 + 6 * 24 = 224 bytes per footpoint, against 144 in sweepObs, and
  // the working set is sized for the wider record.
  options.threads                     = threadsWithinAddressSpace(
                          options.threads, checkMemory(nx, ny, 10 * 8 + 6 * 24, options.method, potRecordWidth));
  componentTables t           = tablesFromImages(vx, vy, vz, bx, by, bz, nx, ny);
  // The potential tables are const because the projection works with the six observed components
  // alone; they enter at buildPotGrids.
  const componentTable tbxPot = gridConvert::tableFromImage(bxPot, "bxpot", nx, ny);
  const componentTable tbyPot = gridConvert::tableFromImage(byPot, "bypot", nx, ny);
  recordTable records;
  {
    py::gil_scoped_release release;
    projectVelocity(projecting, t.vx, t.vy, t.vz, t.bx, t.by, t.bz);
    const potGrids grids = buildPotGrids(t.vx, t.vy, t.vz, t.bx, t.by, t.bz, tbxPot, tbyPot);
    records =
        sweepWindingObsPot(grids, makeGeometry(xLength, yLength, nx, ny), fieldThreshold, options);
  }
  return sweepResult(records);
}

// The velocity after the projection, as the sweeps build their grids from it.
py::tuple projectImages(const imageArray& vx, const imageArray& vy, const imageArray& vz,
                        const imageArray& bx, const imageArray& by, const imageArray& bz,
                        const std::string& projection) {
  const velocityProjection projecting = makeProjection(projection);
  const auto [nx, ny]                 = gridShape(vx);
  componentTables t                   = tablesFromImages(vx, vy, vz, bx, by, bz, nx, ny);
  {
    py::gil_scoped_release release;
    projectVelocity(projecting, t.vx, t.vy, t.vz, t.bx, t.by, t.bz);
  }
  // The GIL is held again from the end of the block above, as creating these arrays requires.
  return py::make_tuple(gridConvert::imageFromTable(t.vx), gridConvert::imageFromTable(t.vy),
                        gridConvert::imageFromTable(t.vz));
}

// An unknown name gives False here, where makeOptions would throw; the && keeps the availability
// query from running on a name that did not parse.
bool methodAvailable(const std::string& name) {
  sweepMethod method = sweepMethod::literal;
  return parseSweepMethod(name, method) && sweepMethodAvailable(method);
}

// This text is the Python docstring. Its 10 is written by hand while the array's first axis comes
// from records.width, so a change of width must be made here too.
constexpr const char* sweepObsDoc = R"doc(
The observed-field record (the twistMap record) of every footpoint.

Projects the velocity (by default the velocity scaling step), builds the field, velocity, footpoint-velocity and
field-aligned-velocity grids and sweeps them, with the GIL released throughout.

Parameters
----------
vx, vy, vz, bx, by, bz : ndarray, shape (ny, nx)
    Velocity and field components indexed [j, i]; converted to C-contiguous float64.
xLength, yLength : float
    Kernel extents: the spacing is xLength / (nx - 1) and yLength / (ny - 1).
fieldThreshold : float
    Footpoints whose field magnitude is not above it are left out.
method : str
    "literal", "exact" or "fft".
threads : int
    Sweep threads; 0 for the default (OMP_NUM_THREADS, else the cores this process may use).
exclude : str
    "rowcol" (the target's row and column) or "target" (only the target itself).
projection : str
    What is done to the velocity first: "scaled" (the programs' velocity scaling step),
    "perpendicular" (v - (v.b) b / |b|^2) or "none".
firstRow, lastRow : int
    The band of target columns i in [firstRow, lastRow) whose records are returned (lastRow -1:
    nx); every footpoint is a source whatever the band, so the records are the whole sweep's.

Returns
-------
records : ndarray, shape (10, ny, lastRow - firstRow)
    Record entry k of footpoint (i, j) at [k, j, i - firstRow], as getWindingObs gives it (signs
    not inverted: the map columns come from mapColumns).
errorBound : ndarray, shape (10,) or (0,)
    The fft method's bound per entry; empty for the exact methods.

Raises
------
ValueError
    A bad method, thread count or rule, or an image of another shape (named).
MemoryError
    The sweep would not fit in the memory this process may use.
)doc";

constexpr const char* sweepPotDoc = R"doc(
The potential-referenced record (the twistMapRef record) of every footpoint.

As sweepObs, with bxPot and byPot, shape (ny, nx), the horizontal components of the potential
reference field; the non-potential part is bx - bxPot, by - byPot. Returns records of shape
(18, ny, nx) and the fft bound of shape (18,) or (0,).
)doc";

} // namespace

void addSweep(py::module_& m) {
  m.attr("obsRecordWidth") = obsRecordWidth;
  m.attr("potRecordWidth") = potRecordWidth;
  // Names are matched to the parameters of sweepObs by position. Two swapped names of the same
  // type would still compile and send the arguments to the wrong places.
  m.def("sweepWindingObs", &sweepObs, sweepObsDoc, py::arg("vx"), py::arg("vy"), py::arg("vz"),
        py::arg("bx"), py::arg("by"), py::arg("bz"), py::arg("xLength"), py::arg("yLength"),
        py::arg("fieldThreshold"), py::arg("method") = "exact", py::arg("threads") = 0,
        py::arg("exclude") = "rowcol", py::arg("projection") = "scaled", py::arg("firstRow") = 0,
        py::arg("lastRow") = -1);
  // The defaults repeat those of sweepWindingObs, so a change to one list needs the same change in
  // the other. bxPot and byPot sit between bz and xLength, as in sweepPot.
  m.def("sweepWindingObsPot", &sweepPot, sweepPotDoc, py::arg("vx"), py::arg("vy"), py::arg("vz"),
        py::arg("bx"), py::arg("by"), py::arg("bz"), py::arg("bxPot"), py::arg("byPot"),
        py::arg("xLength"), py::arg("yLength"), py::arg("fieldThreshold"),
        py::arg("method") = "exact", py::arg("threads") = 0, py::arg("exclude") = "rowcol",
        py::arg("projection") = "scaled", py::arg("firstRow") = 0, py::arg("lastRow") = -1);
  // Unlike in the sweeps, projection has no default here and the caller must name one.
  m.def("projectVelocity", &projectImages, R"doc(
The velocity (vx, vy, vz) after the projection named "scaled", "perpendicular" or "none", as the
sweeps build their grids from it; images of shape (ny, nx) indexed [j, i].
)doc",
        py::arg("vx"), py::arg("vy"), py::arg("vz"), py::arg("bx"), py::arg("by"), py::arg("bz"),
        py::arg("projection"));
  m.def("sweepMethodAvailable", &methodAvailable,
        "True when this build offers the method named \"literal\", \"exact\" or \"fft\".",
        py::arg("name"));
}
