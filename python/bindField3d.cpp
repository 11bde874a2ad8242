// Field lines from Python: a gridded field held by the module (FieldCube), the potential field
// above a magnetogram, the tracer and the field-line products. Cubes are (nz, ny, nx) arrays
// indexed [k, j, i], x fastest in memory, the order of the field module's flat index; points
// are rows (x, y, z). The GIL is released around every computation.
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engine/fieldProducts.h"
#include "lines/cubeArrays.h"
#include "lines/lineTracer.h"
#ifdef TWIST_HAVE_POTENTIAL
#include "lines/potentialField.h"
#endif
#include "python/bindings.h"

namespace py = pybind11;

namespace {

using doubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A grid and which of its tables are built; tables are added on first need, once.
struct fieldCubeHandle {
  // The samples, along with the tables added to them so far. In this file tables are added only
  // through need().
  vecField grid;
  // Both flags start false. This matches fromArrays, which builds its grid with cubeTables{false,
  // false}; a grid from loadCube starts the same way, so the first computation that wants a table
  // adds it.
  bool hasCurrent    = false;
  bool hasDerivative = false;
  // Guards the flags and the building of the tables. The GIL does not do this job, since callers
  // release it before need(), so two Python threads can arrive here with the same cube. A mutex
  // can be neither copied nor moved, which is why handles are made in place by make_shared.
  std::mutex lock;
  explicit fieldCubeHandle(vecField g) : grid(std::move(g)) {}

  // Adds the tables that are both asked for and still absent. If the current table exists,
  // need(true, true, t) gives add = {false, true} and only the derivative table is computed. The
  // lock is held during the computation, so a second thread wanting the same table waits, then
  // finds the flag set and does not build it again.
  void need(bool current, bool derivative, int threads) {
    std::lock_guard<std::mutex> hold(lock);
    cubeTables add{current && !hasCurrent, derivative && !hasDerivative};
    if (add.current || add.derivative) {
      addCubeTables(grid, add, threads);
      // Set only after addCubeTables has returned: if it throws, the flags stay as they were and a
      // later call tries again. The "or" matters because add is false for a table that was already
      // there.
      hasCurrent    = hasCurrent || add.current;
      hasDerivative = hasDerivative || add.derivative;
    }
  }
};

// Copies the array into a vector, so that the computation can run without the GIL on memory no
// Python code can change. Only the number of values is compared, not the shape: for size 24, a (2,
// 3, 4) array and a flat array of 24 both pass. The c_style and forcecast flags of doubleArray
// make the values contiguous doubles in C order, whatever array was passed. The name serves the
// error message.
std::vector<double> flatValues(const doubleArray& a, py::ssize_t size, const char* name) {
  if (a.size() != size) {
    throw std::invalid_argument(std::string(name) + " has " + std::to_string(a.size()) +
                                " values, not " + std::to_string(size));
  }
  return std::vector<double>(a.data(), a.data() + a.size());
}

// Row n is read from entries 3n, 3n + 1 and 3n + 2 of the flat data, so row 2 comes from entries
// 6, 7 and 8; this holds because doubleArray forces C order. An array of shape (0, 3) is accepted
// and gives no points, while a single seed must be passed as (1, 3).
std::vector<point> pointsOf(const doubleArray& seeds) {
  // The number of axes is tested first, so that shape(1) is asked only of an array that has a
  // second axis.
  if (seeds.ndim() != 2 || seeds.shape(1) != 3) {
    throw std::invalid_argument("seeds must be an (n, 3) array");
  }
  std::vector<point> out;
  const double* d = seeds.data();
  for (py::ssize_t n = 0; n < seeds.shape(0); n++) {
    out.emplace_back(d[3 * n], d[3 * n + 1], d[3 * n + 2]);
  }
  return out;
}

// Copies flat values into a new (nz, ny, nx) array without reordering, since (k * ny + j) * nx + i
// is the C-order position of [k, j, i]. The caller must hold the GIL, as a Python object is
// allocated, and values must have exactly nz * ny * nx entries: the copy runs to the end of
// values, not to the end of the array.
doubleArray cubeArray(const std::vector<double>& values, int nz, int ny, int nx) {
  doubleArray a(
      {static_cast<py::ssize_t>(nz), static_cast<py::ssize_t>(ny), static_cast<py::ssize_t>(nx)});
  std::copy(values.begin(), values.end(), a.mutable_data());
  return a;
}

// The match is exact, case included. The exception becomes a ValueError in Python, and it comes
// before any table is built or line traced, because optionsOf runs ahead of prepare in each
// caller.
fieldInterpolation interpolationOf(const std::string& name) {
  if (name == "tricubic") {
    return fieldInterpolation::tricubic;
  }
  if (name == "trilinear") {
    return fieldInterpolation::trilinear;
  }
  throw std::invalid_argument("interpolation must be tricubic or trilinear, not '" + name + "'");
}

// Shared by trace, connectivity and windingProfileOf, so that they fill the options alike. Only
// the interpolation name is checked here; the numbers are handed on as given.
traceOptions optionsOf(const std::string& interpolation, double tolerance, double maxLength,
                       int maxSteps, double floor, bool twist, bool samples) {
  traceOptions o;
  o.interpolation = interpolationOf(interpolation);
  o.tolerance     = tolerance;
  o.maxLength     = maxLength;
  o.maxSteps      = maxSteps;
  o.fieldFloor    = floor;
  o.twist         = twist;
  o.keepSamples   = samples;
  return o;
}

// Translates options into tables: twist needs the current table and tricubic the derivative table,
// while trilinear without twist adds nothing. It must run before the engine call that uses the
// same options. Callers run it with the GIL released, because it may wait for another thread's
// table build, and waiting with the GIL held would stop the whole interpreter.
void prepare(fieldCubeHandle& cube, const traceOptions& o, int threads) {
  cube.need(o.twist, o.interpolation == fieldInterpolation::tricubic, threads);
}

// The shape comes from bz alone; bx and by need only have as many values. No table is built here,
// so a cube that is only read back by component never pays for one.
std::shared_ptr<fieldCubeHandle> fromArrays(const doubleArray& bx, const doubleArray& by,
                                            const doubleArray& bz,
                                            const std::vector<double>& origin,
                                            const std::vector<double>& spacing, int threads) {
  if (bz.ndim() != 3 || origin.size() != 3 || spacing.size() != 3) {
    throw std::invalid_argument("a cube is three (nz, ny, nx) arrays, an origin and 3 spacings");
  }
  cubeArrays a;
  // The slowest axis comes first: a (4, 5, 6) array gives nz = 4, ny = 5 and nx = 6.
  a.nz      = static_cast<int>(bz.shape(0));
  a.ny      = static_cast<int>(bz.shape(1));
  a.nx      = static_cast<int>(bz.shape(2));
  a.origin  = point(origin[0], origin[1], origin[2]);
  a.spacing = point(spacing[0], spacing[1], spacing[2]);
  a.bx      = flatValues(bx, bz.size(), "bx");
  a.by      = flatValues(by, bz.size(), "by");
  a.bz      = flatValues(bz, bz.size(), "bz");
  // From here on only the local copies in a are used, so Python is free to run. The GIL is taken
  // back when release is destroyed on return, before pybind11 wraps the result.
  py::gil_scoped_release release;
  return std::make_shared<fieldCubeHandle>(buildFieldCube(a, cubeTables{false, false}, threads));
}

// Starts from a grid of size zero and lets readInFileJustField fill it. Success is judged by
// isFilled() afterwards. What the reader prints on std::cout is collected in said and becomes the
// end of the error message; after a successful read it is dropped.
std::shared_ptr<fieldCubeHandle> loadCube(const std::string& path) {
  int none = 0;
  vecField grid(none, none, none);
  std::ostringstream said;
  {
    py::gil_scoped_release release;
    std::streambuf* saved = std::cout.rdbuf(said.rdbuf());
    grid.readInFileJustField(path.c_str());
    std::cout.rdbuf(saved);
  }
  if (!grid.isFilled()) {
    throw std::invalid_argument("cannot read the field file '" + path + "': " + said.str());
  }
  return std::make_shared<fieldCubeHandle>(std::move(grid));
}

// Makes a new array on each call, so changing the result in Python leaves the grid as it was. With
// i innermost, the running index n equals (k * ny + j) * nx + i, the C order of the result.
doubleArray cubeComponent(fieldCubeHandle& cube, int c) {
  const vecField& g = cube.grid;
  doubleArray a({static_cast<py::ssize_t>(g.zDimen), static_cast<py::ssize_t>(g.yDimen),
                 static_cast<py::ssize_t>(g.xDimen)});
  double* out = a.mutable_data();
  size_t n    = 0;
  for (int k = 0; k < g.zDimen; k++) {
    for (int j = 0; j < g.yDimen; j++) {
      for (int i = 0; i < g.xDimen; i++) {
        const point v = g.getField(i, j, k);
        // 0 selects x, 1 selects y, and any other value falls through to z.
        out[n++]      = c == 0 ? v.getX() : c == 1 ? v.getY() : v.getZ();
      }
    }
  }
  return a;
}

// Spreads one direction of the traced lines over arrays in which row q belongs to lines[q]; trace
// calls it once for each direction. The end reasons are passed as the integer values of lineEnd.
// The paths go into a list, not one array, because two halves may differ in their number of
// samples. Without samples the list is empty, but its key is still present.
py::dict halfOf(const std::vector<tracedLine>& lines, bool forward, bool samples) {
  const py::ssize_t n = static_cast<py::ssize_t>(lines.size());
  doubleArray end({n, py::ssize_t(3)});
  doubleArray length(n), twist(n);
  py::array_t<int> reason(n), steps(n);
  py::list paths;
  for (py::ssize_t q = 0; q < n; q++) {
    const lineHalf& h =
        forward ? lines[static_cast<size_t>(q)].forward : lines[static_cast<size_t>(q)].backward;
    end.mutable_at(q, 0) = h.end.getX();
    end.mutable_at(q, 1) = h.end.getY();
    end.mutable_at(q, 2) = h.end.getZ();
    length.mutable_at(q) = h.length;
    twist.mutable_at(q)  = h.twist;
    reason.mutable_at(q) = static_cast<int>(h.reason);
    steps.mutable_at(q)  = h.steps;
    if (samples) {
      // A half without samples still adds an array of shape (0, 3), so that entry q of the list
      // stays with line q.
      doubleArray path({static_cast<py::ssize_t>(h.samples.size()), py::ssize_t(3)});
      for (size_t s = 0; s < h.samples.size(); s++) {
        path.mutable_at(static_cast<py::ssize_t>(s), 0) = h.samples[s].getX();
        path.mutable_at(static_cast<py::ssize_t>(s), 1) = h.samples[s].getY();
        path.mutable_at(static_cast<py::ssize_t>(s), 2) = h.samples[s].getZ();
      }
      paths.append(path);
    }
  }
  py::dict d;
  d["end"]     = end;
  d["length"]  = length;
  d["twist"]   = twist;
  d["reason"]  = reason;
  d["steps"]   = steps;
  d["samples"] = paths;
  return d;
}

// Works in three stages: Python input is turned into C++ values, the lines are traced without the
// GIL, and the results are turned into arrays with the GIL held again. The directions are passed
// on in whatever number was given; matching them to the seeds is left to traceLines.
py::dict trace(fieldCubeHandle& cube, const doubleArray& seeds, const py::array_t<int>& ways,
               const std::string& interpolation, double tolerance, double maxLength, int maxSteps,
               double floor, bool twist, bool samples, int threads) {
  const std::vector<point> points = pointsOf(seeds);
  std::vector<traceDirection> directions;
  for (py::ssize_t q = 0; q < ways.size(); q++) {
    const int w = ways.data()[q];
    directions.push_back(w == 0   ? traceDirection::forward
                         : w == 1 ? traceDirection::backward
                                  : traceDirection::both);
  }
  const traceOptions o =
      optionsOf(interpolation, tolerance, maxLength, maxSteps, floor, twist, samples);
  std::vector<tracedLine> lines;
  {
    // The braces end the release before halfOf creates Python objects, which needs the GIL. The
    // vector of lines is declared outside them so that it outlives the scope.
    py::gil_scoped_release release;
    prepare(cube, o, threads);
    lines = traceLines(cube.grid, points, directions, o, threads);
  }
  py::dict d;
  d["forward"]  = halfOf(lines, true, samples);
  d["backward"] = halfOf(lines, false, samples);
  return d;
}

// Follows the same stages as trace, but the starting points are chosen by traceConnectivity, not
// passed in. The result has one entry per pixel and no place for paths, so keepSamples is false.
py::dict connectivity(fieldCubeHandle& cube, double threshold, const std::string& interpolation,
                      double tolerance, double maxLength, int maxSteps, double floor, bool twist,
                      int threads) {
  const traceOptions o =
      optionsOf(interpolation, tolerance, maxLength, maxSteps, floor, twist, false);
  connectivityMap map;
  {
    py::gil_scoped_release release;
    prepare(cube, o, threads);
    map = traceConnectivity(cube.grid, threshold, o, threads);
  }
  const py::ssize_t ny = map.ny, nx = map.nx;
  py::array_t<int> kind({ny, nx}), reason({ny, nx}), steps({ny, nx});
  doubleArray conjugate({ny, nx, py::ssize_t(3)}), length({ny, nx}), tw({ny, nx});
  // One flat index serves all the arrays, as the map is read in the order j * nx + i. With nx = 5,
  // pixel i = 2, j = 1 is f = 7, and its conjugate point fills entries 21, 22 and 23 of the (ny,
  // nx, 3) array.
  for (py::ssize_t f = 0; f < ny * nx; f++) {
    const size_t s                      = static_cast<size_t>(f);
    kind.mutable_data()[f]              = static_cast<int>(map.kind[s]);
    reason.mutable_data()[f]            = static_cast<int>(map.reason[s]);
    steps.mutable_data()[f]             = map.steps[s];
    length.mutable_data()[f]            = map.length[s];
    tw.mutable_data()[f]                = map.twist[s];
    conjugate.mutable_data()[3 * f]     = map.conjugate[s].getX();
    conjugate.mutable_data()[3 * f + 1] = map.conjugate[s].getY();
    conjugate.mutable_data()[3 * f + 2] = map.conjugate[s].getZ();
  }
  py::dict d;
  d["kind"]      = kind;
  d["reason"]    = reason;
  d["steps"]     = steps;
  d["conjugate"] = conjugate;
  d["length"]    = length;
  d["twist"]     = tw;
  return d;
}

// Follows the lines without the GIL, then unpacks the profile into arrays indexed by line a first
// and height s second. There are no arguments for maximum length, twist or samples, so these are
// fixed at 0.0, false and false; with twist false, prepare asks for no current table.
py::dict windingProfileOf(fieldCubeHandle& cube, const doubleArray& seeds, double ax, double ay,
                          const std::string& method, const std::string& interpolation,
                          double tolerance, int maxSteps, double floor, int threads) {
  // Once this test has passed, a method other than exact can only be literal, which the choice in
  // the call below relies on.
  if (method != "exact" && method != "literal") {
    throw std::invalid_argument("method must be exact or literal, not '" + method + "'");
  }
  const std::vector<point> points = pointsOf(seeds);
  const traceOptions o = optionsOf(interpolation, tolerance, 0.0, maxSteps, floor, false, false);
  windingProfile p;
  {
    py::gil_scoped_release release;
    prepare(cube, o, threads);
    p = computeWindingProfile(cube.grid, points, ax, ay, o,
                              method == "exact" ? followMethod::exact : followMethod::literal,
                              threads);
  }
  const py::ssize_t L = static_cast<py::ssize_t>(p.lines.size());
  // Each line is read at all S heights, so its sums and samples must have S entries even if it
  // ends early. Python gets reason and last beside them to tell how the line ended.
  const py::ssize_t S = static_cast<py::ssize_t>(p.heights.size());
  doubleArray sums({L, S, py::ssize_t(2)}), totals({S, py::ssize_t(2)});
  doubleArray positions({L, S, py::ssize_t(3)}), fields({L, S, py::ssize_t(3)});
  py::array_t<int> reason(L), last(L);
  for (py::ssize_t a = 0; a < L; a++) {
    const followedLine& line = p.lines[static_cast<size_t>(a)];
    reason.mutable_at(a)     = static_cast<int>(line.reason);
    last.mutable_at(a)       = line.lastHeight;
    for (py::ssize_t s = 0; s < S; s++) {
      const auto& pair              = p.sums[static_cast<size_t>(a)][static_cast<size_t>(s)];
      // A sample is a pair: the first member goes to positions and the second to fields, under the
      // same [a, s] index.
      const auto& sample            = line.samples[static_cast<size_t>(s)];
      sums.mutable_at(a, s, 0)      = pair.first;
      sums.mutable_at(a, s, 1)      = pair.second;
      positions.mutable_at(a, s, 0) = sample.first.getX();
      positions.mutable_at(a, s, 1) = sample.first.getY();
      positions.mutable_at(a, s, 2) = sample.first.getZ();
      fields.mutable_at(a, s, 0)    = sample.second.getX();
      fields.mutable_at(a, s, 1)    = sample.second.getY();
      fields.mutable_at(a, s, 2)    = sample.second.getZ();
    }
  }
  // The totals have no line index. Their own loop fills them for every height even when there are
  // no lines.
  for (py::ssize_t s = 0; s < S; s++) {
    totals.mutable_at(s, 0) = p.totals[static_cast<size_t>(s)].first;
    totals.mutable_at(s, 1) = p.totals[static_cast<size_t>(s)].second;
  }
  py::dict d;
  d["heights"]   = p.heights;
  d["sums"]      = sums;
  d["totals"]    = totals;
  d["positions"] = positions;
  d["fields"]    = fields;
  d["reason"]    = reason;
  d["last"]      = last;
  return d;
}

// Calls sliceWinding without prepare, so no table is added to the cube. The pairs of sums are then
// separated, with the first axis of the result choosing between the two sums.
doubleArray sliceWindingOf(fieldCubeHandle& cube, int threads) {
  std::vector<std::vector<std::pair<double, double>>> maps;
  {
    py::gil_scoped_release release;
    maps = sliceWinding(cube.grid, threads);
  }
  const vecField& g = cube.grid;
  doubleArray out({py::ssize_t(2), static_cast<py::ssize_t>(g.zDimen),
                   static_cast<py::ssize_t>(g.yDimen), static_cast<py::ssize_t>(g.xDimen)});
  double* d          = out.mutable_data();
  // Beginning the product with a size_t keeps it out of int arithmetic, where a grid of 2048 x
  // 1024 x 1024 would give 2^31, one more than a 32-bit int can hold.
  const size_t cube3 = static_cast<size_t>(g.zDimen) * g.yDimen * g.xDimen;
  size_t n           = 0;
  for (const auto& plane : maps) {
    for (const auto& pair : plane) {
      // The first sums fill the front half of the array and the second sums the back half. For a
      // grid of 4 x 5 x 6, cube3 is 120 and the pair at n = 7 goes to entries 7 and 127. Because n
      // runs on from plane to plane, the planes must come in order of k, each with x fastest.
      d[n]         = pair.first;
      d[cube3 + n] = pair.second;
      n++;
    }
  }
  return out;
}

constexpr const char* fieldCubeDoc = R"doc(
A gridded vector field held by the engines (the field module's grid). Use
twistmap.field3d.from_arrays, potential or load rather than this class.
)doc";

} // namespace

// FieldCube has no constructor in Python, so cubes come from cube_from_arrays or cube_load. Its
// shared_ptr holder matches what these two return. The py::arg names are paired with the C++
// parameters by position, so the two lists must be kept in the same order.
void addField3d(py::module_& m) {
  py::class_<fieldCubeHandle, std::shared_ptr<fieldCubeHandle>>(m, "FieldCube", fieldCubeDoc)
      .def_property_readonly("shape",
                             [](const fieldCubeHandle& c) {
                               // The shape is given as (nz, ny, nx), like the arrays, whereas
                               // origin and spacing are in the order x, y, z.
                               return py::make_tuple(c.grid.zDimen, c.grid.yDimen, c.grid.xDimen);
                             })
      .def_property_readonly("origin",
                             [](const fieldCubeHandle& c) {
                               return py::make_tuple(c.grid.xMin, c.grid.yMin, c.grid.zMin);
                             })
      .def_property_readonly("spacing",
                             [](const fieldCubeHandle& c) {
                               return py::make_tuple(c.grid.xSpacing, c.grid.ySpacing,
                                                     c.grid.zSpacing);
                             })
      .def("component", &cubeComponent, py::arg("c"),
           "Component c (0, 1, 2 for x, y, z) of the samples as an (nz, ny, nx) array.");
  m.def(
      "cube_from_arrays", &fromArrays, py::arg("bx"), py::arg("by"), py::arg("bz"),
      py::arg("origin"), py::arg("spacing"), py::arg("threads") = 0,
      "FieldCube of three (nz, ny, nx) arrays; sample (i, j, k) at origin + (i, j, k) * spacing.");
  m.def("cube_load", &loadCube, py::arg("path"),
        "FieldCube of a field grid file (nx, ny, nz, then x y z Fx Fy Fz per sample).");
  m.def("trace_lines", &trace, py::arg("cube"), py::arg("seeds"), py::arg("directions"),
        py::arg("interpolation"), py::arg("tolerance"), py::arg("max_length"), py::arg("max_steps"),
        py::arg("floor"), py::arg("twist"), py::arg("samples"), py::arg("threads") = 0,
        "Lines through (n, 3) seeds; directions: 0 forward, 1 backward, 2 both (one or n).");
  m.def("connectivity", &connectivity, py::arg("cube"), py::arg("threshold"),
        py::arg("interpolation"), py::arg("tolerance"), py::arg("max_length"), py::arg("max_steps"),
        py::arg("floor"), py::arg("twist"), py::arg("threads") = 0,
        "Lines from the bottom plane's footpoints along sign(bz) B; (ny, nx) arrays.");
  m.def("winding_profile", &windingProfileOf, py::arg("cube"), py::arg("seeds"), py::arg("ax"),
        py::arg("ay"), py::arg("method"), py::arg("interpolation"), py::arg("tolerance"),
        py::arg("max_steps"), py::arg("floor"), py::arg("threads") = 0,
        "Lines followed in height and their followed-line winding sums at every grid height.");
  m.def("slice_winding", &sliceWindingOf, py::arg("cube"), py::arg("threads") = 0,
        "getWinding of every plane: (2, nz, ny, nx), the two sums.");
  // The names are listed in the order written here. A value added to lineEnd has to be added to
  // this loop as well before Python can see its name.
  py::list reasons;
  for (lineEnd r :
       {lineEnd::leftBox, lineEnd::closed, lineEnd::weakField, lineEnd::lengthLimit,
        lineEnd::stepLimit, lineEnd::outside, lineEnd::reachedTop, lineEnd::turnedOver}) {
    reasons.append(lineEndName(r));
  }
  m.attr("line_end_names") = reasons;
#ifdef TWIST_HAVE_POTENTIAL
  m.def(
      "potential_above",
      [](const doubleArray& bz, double dx, double dy, int nz, double dz, const doubleArray& bx0,
         const doubleArray& by0, int threads) {
        if (bz.ndim() != 2) {
          throw std::invalid_argument("bz must be an (ny, nx) image");
        }
        const int ny = static_cast<int>(bz.shape(0)), nx = static_cast<int>(bz.shape(1));
        const std::vector<double> b = flatValues(bz, bz.size(), "bz");
        // An empty bx0 or by0 becomes an empty vector, which tells potentialAbove to compute the
        // horizontal field of the bottom plane itself. Otherwise the array must have as many
        // values as bz.
        const std::vector<double> x =
            bx0.size() ? flatValues(bx0, bz.size(), "bx") : std::vector<double>();
        const std::vector<double> y =
            by0.size() ? flatValues(by0, bz.size(), "by") : std::vector<double>();
        cubeArrays c;
        {
          py::gil_scoped_release release;
          c = potentialAbove(b, nx, ny, dx, dy, nz, dz, x, y, threads);
        }
        // The result is three plain arrays, not a FieldCube; they can be given to cube_from_arrays
        // when lines are to be traced through them.
        return py::make_tuple(cubeArray(c.bx, nz, ny, nx), cubeArray(c.by, nz, ny, nx),
                              cubeArray(c.bz, nz, ny, nx));
      },
      py::arg("bz"), py::arg("dx"), py::arg("dy"), py::arg("nz"), py::arg("dz"), py::arg("bx0"),
      py::arg("by0"), py::arg("threads") = 0,
      "The potential field above an (ny, nx) bz on nz planes: (bx, by, bz), each (nz, ny, nx).");
  m.def(
      "bottom_horizontal_field",
      [](const doubleArray& bz, int pad) {
        const int ny = static_cast<int>(bz.shape(0)), nx = static_cast<int>(bz.shape(1));
        const auto h = bottomHorizontalField(flatValues(bz, bz.size(), "bz"), nx, ny, pad);
        // cubeArray gives the shape (1, ny, nx); reshape drops the first axis and leaves the order
        // of the values unchanged.
        return py::make_tuple(cubeArray(h.first, 1, ny, nx).reshape({ny, nx}),
                              cubeArray(h.second, 1, ny, nx).reshape({ny, nx}));
      },
      py::arg("bz"), py::arg("pad") = 4,
      "The horizontal field at z = 0 of the potential field of an (ny, nx) bz (Fourier).");
#endif
}
