// twistLines: field lines of a gridded field. Reads a cube (a field grid file) or builds the
// potential field above a magnetogram's bz table, traces the line of every bottom footpoint
// with |bz| above a threshold (conjugate footpoint, closed/open/lost, length, twist number),
// optionally follows a set of footpoints in height and sums their winding about each other at
// every height, and writes the products as text and, on request, netCDF.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/netcdfClassic.h"
#include "engine/fieldProducts.h"
#include "host/version.h"
#include "io/atomicFile.h"
#include "io/componentTable.h"
#include "lines/cubeArrays.h"
#ifdef TWIST_HAVE_POTENTIAL
#include "lines/potentialField.h"
#endif

namespace {

// Traces field lines from the bottom plane of a gridded field and writes what it finds. The grid
// comes either from a field file or from a potential field computed above a bz table; from there
// on both sources share one path. Lookup tables are added to the grid, every footpoint is
// classified and the connectivity table is written. If a profile or a netCDF file was asked for, a
// thinned set of footpoints is then followed in height, and those results feed both files. Each
// product is written by itself, so one already finished stays when a later step fails.
const char* const usageText =
    "usage: twistLines [options] --cube FILE OUT\n"
    "       twistLines [options] --bz TABLE nx ny dx dy nz OUT\n"
    "  --cube FILE      a field grid file: nx, ny, nz, then 'x y z Fx Fy Fz' per sample\n"
    "  --bz TABLE ...   a magnetogram's bz table (one number per line, x fastest) of nx x ny\n"
    "                   pixels spaced dx, dy; the potential field above it on nz planes dx apart\n"
    "  OUT              the connectivity table: one line per bottom footpoint,\n"
    "                   'x y bz kind xEnd yEnd zEnd length twist' (kind 0 not traced,\n"
    "                   1 closed, 2 open, 3 lost)\n"
    "options (before the arguments; -- ends them):\n"
    "  --threshold B    trace footpoints with |bz| > B (default 0)\n"
    "  --interpolation tricubic|trilinear   (default tricubic)\n"
    "  --tolerance T    local error per step in units of the smallest spacing (default 1e-8)\n"
    "  --profile FILE   also follow every footpoint with |bz| > B, one in every --stride\n"
    "                   pixels along each axis, in height, and write each line's two winding\n"
    "                   sums at every height: 'line height z x y winding helicity'\n"
    "  --stride S       (default 4)\n"
    "  --netcdf FILE    also write the products as a netCDF classic file\n"
    "  --threads N      threads (default: OMP_NUM_THREADS, else the cores it may use)\n"
    "  --help, --version\n";

struct linesArguments {
  // Exactly one of cube and bz is set after a successful parse, and main chooses the source of the
  // grid by which one is empty.
  std::string cube, bz, out, profile, netcdf;
  // nx, ny and nz, like dx and dy below, are filled only for --bz; with --cube they stay 0 and the
  // sizes must be taken from the grid or the map.
  int nx = 0, ny = 0, nz = 0, stride = 4, threads = 0;
  double dx = 0.0, dy = 0.0, threshold = 0.0, tolerance = 1e-8;
  fieldInterpolation interpolation = fieldInterpolation::tricubic;
  bool help = false, version = false;
};

// The whole text must be one finite number. Unlike readWhole, this stores into value even when it
// returns false, so a caller must not use the value after a failure.
bool readNumber(const std::string& text, double& value) {
  char* end = nullptr;
  errno     = 0;
  value     = std::strtod(text.c_str(), &end);
  return !text.empty() && errno == 0 && *end == '\0' && std::isfinite(value);
}

// Refuses trailing characters, overflow and numbers outside low to high, leaving value untouched.
// The limits passed in fit an int, which makes the cast exact.
bool readWhole(const std::string& text, long low, long high, int& value) {
  char* end    = nullptr;
  errno        = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || v < low || v > high) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

// Collects option values as they come, then checks the positional arguments, whose number and
// meaning depend on the source of the field. Options may also stand between or after positional
// arguments; only "--" ends them. --help and --version return at once, before those checks.
bool parseCommandLine(int argc, char** argv, linesArguments& a, std::string& error) {
  std::vector<std::string> positional;
  bool options = true;
  for (int k = 1; k < argc; k++) {
    const std::string word = argv[k];
    // Takes the next word whatever it looks like, so "--threshold -5" reads -5 rather than an
    // unknown option. Advancing k keeps the loop from seeing that word again.
    const auto value       = [&](std::string& into) {
      if (k + 1 >= argc) {
        error = word + " needs a value";
        return false;
      }
      into = argv[++k];
      return true;
    };
    std::string v;
    if (options && word == "--") {
      options = false;
    } else if (options && word == "--help") {
      a.help = true;
      return true;
    } else if (options && word == "--version") {
      a.version = true;
      return true;
    } else if (options && word == "--cube") {
      if (!value(a.cube)) {
        return false;
      }
    } else if (options && word == "--bz") {
      if (!value(a.bz)) {
        return false;
      }
    } else if (options && word == "--profile") {
      if (!value(a.profile)) {
        return false;
      }
    } else if (options && word == "--netcdf") {
      if (!value(a.netcdf)) {
        return false;
      }
    } else if (options && word == "--threshold") {
      // The message set here replaces the one from the value lambda, so a missing value and a
      // malformed one read the same to the user.
      if (!value(v) || !readNumber(v, a.threshold)) {
        error = "--threshold needs a finite number";
        return false;
      }
    } else if (options && word == "--tolerance") {
      if (!value(v) || !readNumber(v, a.tolerance) || !(a.tolerance > 0.0)) {
        error = "--tolerance needs a positive number";
        return false;
      }
    } else if (options && word == "--interpolation") {
      if (!value(v) || (v != "tricubic" && v != "trilinear")) {
        error = "--interpolation is tricubic or trilinear";
        return false;
      }
      a.interpolation =
          v == "tricubic" ? fieldInterpolation::tricubic : fieldInterpolation::trilinear;
    } else if (options && word == "--stride") {
      if (!value(v) || !readWhole(v, 1, 1 << 20, a.stride)) {
        error = "--stride needs a whole number from 1";
        return false;
      }
    } else if (options && word == "--threads") {
      if (!value(v) || !readWhole(v, 1, 4096, a.threads)) {
        error = "--threads needs a whole number from 1 to 4096";
        return false;
      }
    } else if (options && word.size() > 1 && word[0] == '-') {
      error = "unknown option " + word;
      return false;
    } else {
      positional.push_back(word);
    }
  }
  // The two emptiness tests are equal when both sources or neither was given, and both cases are
  // refused.
  if (a.cube.empty() == a.bz.empty()) {
    error = "give one of --cube and --bz";
    return false;
  }
  // With --bz the arguments are nx, ny, dx, dy, nz and OUT; with --cube only OUT is left, because
  // the file itself holds the sizes.
  const size_t wanted = a.cube.empty() ? 6 : 1;
  if (positional.size() != wanted) {
    error = "expected " + std::to_string(wanted) + " arguments, got " +
            std::to_string(positional.size());
    return false;
  }
  // OUT comes last in both forms, and the count check above guarantees that there is a last
  // element.
  a.out = positional.back();
  if (!a.bz.empty()) {
    if (!readWhole(positional[0], 3, 1 << 20, a.nx) ||
        !readWhole(positional[1], 3, 1 << 20, a.ny) || !readNumber(positional[2], a.dx) ||
        !(a.dx > 0.0) || !readNumber(positional[3], a.dy) || !(a.dy > 0.0) ||
        !readWhole(positional[4], 3, 1 << 16, a.nz)) {
      error = "nx, ny, nz must be whole numbers from 3 and dx, dy positive numbers";
      return false;
    }
  }
  return true;
}

// Ten significant digits, so a value read back from the text may differ from the double in its
// last bits. The longest result, sign and three-digit exponent included, fits well within 32
// characters.
std::string formatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The three steps run in order and stop at the first failure, whose reason is left in error. The
// target is replaced only by the commit, after the full text was written.
bool writeFile(const std::string& path, const std::string& text, const char* what) {
  atomicFile file;
  std::string error;
  if (!file.open(path, error) || !file.write(text.data(), text.size(), error) ||
      !file.commit(error)) {
    std::cerr << "twistLines: cannot write " << what << " '" << path << "': " << error << "\n";
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  atomicFile::removeOnSignals();
  linesArguments a;
  std::string error;
  if (!parseCommandLine(argc, argv, a, error)) {
    std::cout << "twistLines: " << error << "\n" << usageText;
    return 2;
  }
  if (a.help) {
    std::cout << usageText;
    return 0;
  }
  if (a.version) {
    std::cout << "twistLines " << TWIST_VERSION << "\n";
    return 0;
  }
  try {
    int none = 0;
    // Starts as a grid of size zero that one of the two branches below must fill.
    vecField grid(none, none, none);
    if (!a.cube.empty()) {
      grid.readInFileJustField(a.cube.c_str());
      // The reader's result is judged by the grid it leaves, so a file that gives no complete grid
      // ends the run here.
      if (!grid.isFilled()) {
        std::cerr << "twistLines: the field file '" << a.cube << "' holds no complete grid\n";
        return 1;
      }
    } else {
#ifdef TWIST_HAVE_POTENTIAL
      const componentTable table =
          readComponentTable(a.bz, "bz", a.nx, a.ny, std::cout, std::cerr, {}, a.threads);
      std::vector<double> bz(static_cast<size_t>(a.nx) * static_cast<size_t>(a.ny));
      for (int j = 0; j < a.ny; j++) {
        for (int i = 0; i < a.nx; i++) {
          // The component table is indexed [i][j], the flat array has x fastest: with nx = 4, cell
          // (1, 2) goes to 2 * 4 + 1 = 9.
          bz[static_cast<size_t>(j) * a.nx + i] =
              table[static_cast<size_t>(i)][static_cast<size_t>(j)];
        }
      }
      // The second dx is the distance between the planes. The cube is built with both table flags
      // off, since the call after the branches adds the tables for either source.
      grid =
          buildFieldCube(potentialAbove(bz, a.nx, a.ny, a.dx, a.dy, a.nz, a.dx, {}, {}, a.threads),
                         cubeTables{false, false}, a.threads);
#else
      std::cerr << "twistLines: this build has no FFTW, so no potential field\n";
      return 1;
#endif
    }
    // Must follow both branches, which only supply the field, and precede the tracing that uses
    // this grid. The second flag is on only for tricubic interpolation, so a trilinear run does
    // not ask for those tables.
    addCubeTables(grid, cubeTables{true, a.interpolation == fieldInterpolation::tricubic},
                  a.threads);
    traceOptions o;
    o.interpolation           = a.interpolation;
    o.tolerance               = a.tolerance;
    o.twist                   = true;
    const connectivityMap map = traceConnectivity(grid, a.threshold, o, a.threads);
    // Every footpoint gets a line, including those not traced, so the table has nx * ny lines
    // after its heading and a reader can find a footpoint by position.
    std::string text          = "# x y bz kind xEnd yEnd zEnd length twist\n";
    for (int j = 0; j < map.ny; j++) {
      for (int i = 0; i < map.nx; i++) {
        // The map's arrays share one index with x fastest; the loops run in the same order, so f
        // simply counts up by one.
        const size_t f = static_cast<size_t>(j) * map.nx + i;
        const point p  = grid.getPos(i, j, 0);
        text += formatNumber(p.getX()) + " " + formatNumber(p.getY()) + " " +
                formatNumber(grid.getField(i, j, 0).getZ()) + " " +
                std::to_string(static_cast<int>(map.kind[f])) + " " +
                formatNumber(map.conjugate[f].getX()) + " " +
                formatNumber(map.conjugate[f].getY()) + " " +
                formatNumber(map.conjugate[f].getZ()) + " " + formatNumber(map.length[f]) + " " +
                formatNumber(map.twist[f]) + "\n";
      }
    }
    if (!writeFile(a.out, text, "connectivity table")) {
      return 1;
    }
    windingProfile profile;
    std::vector<point> seeds;
    // The netCDF file also holds the winding sums, so it needs the profile even when --profile was
    // not given.
    if (!a.profile.empty() || !a.netcdf.empty()) {
      // With a stride of 4 and 10 samples along an axis, the indices are 0, 4 and 8.
      for (int j = 0; j < grid.yDimen; j += a.stride) {
        for (int i = 0; i < grid.xDimen; i += a.stride) {
          const double bz = grid.getField(i, j, 0).getZ();
          // A NaN or infinite bz is skipped. The test against zero matters for a negative
          // threshold, which |bz| = 0 would otherwise exceed.
          if (std::isfinite(bz) && std::fabs(bz) > a.threshold && bz != 0.0) {
            seeds.push_back(grid.getPos(i, j, 0));
          }
        }
      }
      // Each seed stands for the block of footpoints it was picked from, so the spacing grows with
      // the stride: 0.5 between samples and a stride of 4 give 2.0. The trace options are those of
      // the connectivity map.
      profile = computeWindingProfile(grid, seeds, grid.xSpacing * a.stride,
                                      grid.ySpacing * a.stride, o, followMethod::exact, a.threads);
    }
    if (!a.profile.empty()) {
      std::string rows = "# line height z x y winding helicity\n";
      // A line's number is its place in the profile, and its heights are written together, lowest
      // index first. The second column is the height's index and the third its z.
      for (size_t l = 0; l < profile.sums.size(); l++) {
        for (size_t k = 0; k < profile.heights.size(); k++) {
          const point& at = profile.lines[l].samples[k].first;
          rows += std::to_string(l) + " " + std::to_string(k) + " " +
                  formatNumber(profile.heights[k]) + " " + formatNumber(at.getX()) + " " +
                  formatNumber(at.getY()) + " " + formatNumber(profile.sums[l][k].first) + " " +
                  formatNumber(profile.sums[l][k].second) + "\n";
        }
      }
      if (!writeFile(a.profile, rows, "winding profile")) {
        return 1;
      }
    }
    if (!a.netcdf.empty()) {
      netcdfClassic nc;
      // Dimensions are named slowest first, so {y, x} matches the map's j * nx + i order and its
      // arrays can be handed over without reordering.
      const int y = nc.addDimension("y", static_cast<size_t>(map.ny));
      const int x = nc.addDimension("x", static_cast<size_t>(map.nx));
      nc.addGlobal("source", std::string("twistLines ") + TWIST_VERSION);
      const size_t n = map.kind.size();
      std::vector<int> kind(n);
      std::vector<double> ex(n), ey(n), ez(n);
      // Splits the end points into one array per coordinate, because the file stores each
      // coordinate as its own variable.
      for (size_t f = 0; f < n; f++) {
        kind[f] = static_cast<int>(map.kind[f]);
        ex[f]   = map.conjugate[f].getX();
        ey[f]   = map.conjugate[f].getY();
        ez[f]   = map.conjugate[f].getZ();
      }
      nc.addInts("kind", {y, x}, kind, "0 not traced, 1 closed, 2 open, 3 lost");
      nc.addDoubles("x_end", {y, x}, ex, "", "x where the line ended");
      nc.addDoubles("y_end", {y, x}, ey, "", "y where the line ended");
      nc.addDoubles("z_end", {y, x}, ez, "", "z where the line ended");
      nc.addDoubles("length", {y, x}, map.length, "", "field-line length");
      nc.addDoubles("twist", {y, x}, map.twist, "1", "twist number (1/4 pi) int (J.B)/|B|^2 dl");
      const int lines   = nc.addDimension("line", seeds.size());
      const int heights = nc.addDimension("height", profile.heights.size());
      std::vector<double> sx, sy, w, h;
      for (const point& s : seeds) {
        sx.push_back(s.getX());
        sy.push_back(s.getY());
      }
      for (const auto& line : profile.sums) {
        for (const auto& pair : line) {
          w.push_back(pair.first);
          h.push_back(pair.second);
        }
      }
      nc.addDoubles("height", {heights}, profile.heights, "", "z of the grid plane");
      nc.addDoubles("seed_x", {lines}, sx, "", "x of the line's seed");
      nc.addDoubles("seed_y", {lines}, sy, "", "y of the line's seed");
      nc.addDoubles("winding", {lines, heights}, w, "",
                    "followed-line winding sum (getWindingFollow, first)");
      nc.addDoubles("helicity", {lines, heights}, h, "",
                    "followed-line winding weighted by bz at the seed (second)");
      if (!writeFile(a.netcdf, nc.bytes(), "netCDF file")) {
        return 1;
      }
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "twistLines: out of memory\n";
    return 1;
  } catch (const std::exception& problem) {
    std::cerr << "twistLines: " << problem.what() << "\n";
    return 1;
  }
  return 0;
}
