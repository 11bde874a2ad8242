#include "io/componentTable.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool extractValue(const std::string& line, double& value, std::istringstream& parser) {
  // Fast path for the plain decimal numbers of real tables: [+-]digits[.digits][(e|E)[+-]digits]
  // followed by anything that cannot continue a number. It gives the correctly rounded value,
  // as the stream does; everything else goes through the stream itself.
  const char* c   = line.data();
  const char* end = c + line.size();
  while (c < end && isBlank(*c)) {
    c++;
  }
  if (c == end) {
    return false; // blank: the stream would fail before converting and leave value alone
  }
  const char* number = c;
  if (*c == '+' || *c == '-') {
    c++;
  }
  const char* digits = c;
  if (c < end && isDigit(*c)) {
    while (c < end && isDigit(*c)) {
      c++;
    }
    if (c < end && *c == '.') {
      c++;
      while (c < end && isDigit(*c)) {
        c++;
      }
    }
    bool plain = true;
    if (c < end && (*c == 'e' || *c == 'E')) {
      const char* e = c + 1;
      if (e < end && (*e == '+' || *e == '-')) {
        e++;
      }
      if (e < end && isDigit(*e)) {
        while (e < end && isDigit(*e)) {
          e++;
        }
        c = e;
      } else {
        plain = false; // a dangling exponent: the stream's own rule decides
      }
    }
    if (plain) {
      double parsed                  = 0.0;
      const std::from_chars_result r = std::from_chars(*number == '+' ? digits : number, c, parsed);
      if (r.ec == std::errc() && r.ptr == c) {
        value = parsed;
        return true;
      }
    }
  }
  parser.clear();
  parser.str(line);
  parser >> value;
  return true;
}

componentTable readComponentTable(const std::string& path, const std::string& label, int nx, int ny,
                                  std::ostream& console, std::ostream& warnings,
                                  const std::function<void()>& afterOpen) {
  componentTable table(static_cast<size_t>(nx), std::vector<double>(static_cast<size_t>(ny), 0.0));
  std::ifstream file(path);
  if (afterOpen) {
    afterOpen();
  }
  if (!file.is_open()) {
    console << "invalid  " << label << " file\n";
    return table;
  }
  const long long capacity = static_cast<long long>(nx) * ny;
  long long m              = 0;
  double value             = 0.0; // an empty line repeats this; nothing carries over between files
  std::string line;
  std::istringstream parser;
  while (std::getline(file, line)) {
    // Formatted extraction: a blank line leaves value as it was; text that is not a number
    // stores 0.0.
    extractValue(line, value, parser);
    if (m < capacity) {
      table[static_cast<size_t>(m % nx)][static_cast<size_t>(m / nx)] = value;
    }
    m++;
  }
  if (m != capacity) {
    warnings << "warning: table " << label << " (" << path << ") holds " << m << " values, the "
             << nx << " x " << ny << " grid has " << capacity << " cells\n";
  }
  return table;
}

void scaleVelocity(componentTable& vx, componentTable& vy, componentTable& vz,
                   const componentTable& bx, const componentTable& by, const componentTable& bz) {
  for (size_t i = 0; i < vx.size(); i++) {
    for (size_t j = 0; j < vx[i].size(); j++) {
      const double x = bx[i][j];
      const double y = by[i][j];
      const double z = bz[i][j];
      const double s = x * x + y * y + z * z;
      if (s > 1e-5) {
        vx[i][j] = vx[i][j] * (1.0 - x * x / s);
        vy[i][j] = vy[i][j] * (1.0 - y * y / s);
        vz[i][j] = vz[i][j] * (1.0 - z * z / s);
      }
    }
  }
}

componentTable subtractTables(const componentTable& a, const componentTable& b) {
  componentTable difference = a;
  for (size_t i = 0; i < a.size(); i++) {
    for (size_t j = 0; j < a[i].size(); j++) {
      difference[i][j] = a[i][j] - b[i][j];
    }
  }
  return difference;
}

namespace {

// The footpoint velocity (vx - a, vy - b, 1) and the field-aligned part (a, b, 1) of the
// velocity for the horizontal field (hx, hy), with a = (vz hx) / bz and b = (vz hy) / bz; both
// (0, 0, 1) where |bz| is at most 1e-6 or NaN.
void derivedPoints(double vx, double vy, double vz, double hx, double hy, double bz,
                   point& footpointVelocity, point& alignedVelocity) {
  if (std::fabs(bz) > 1e-6) {
    const double a    = (vz * hx) / bz;
    const double b    = (vz * hy) / bz;
    footpointVelocity = point(vx - a, vy - b, 1.0);
    alignedVelocity   = point(a, b, 1.0);
  } else {
    footpointVelocity = point(0.0, 0.0, 1.0);
    alignedVelocity   = point(0.0, 0.0, 1.0);
  }
}

} // namespace

obsGrids buildGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                    const componentTable& bx, const componentTable& by, const componentTable& bz) {
  obsGrids grids;
  const size_t nx = vx.size();
  grids.fieldGrid.reserve(nx);
  grids.velocityGrid.reserve(nx);
  grids.footpointVelocityGrid.reserve(nx);
  grids.alignedVelocityGrid.reserve(nx);
  for (size_t i = 0; i < nx; i++) {
    const size_t ny = vx[i].size();
    std::vector<point> field(ny), velocity(ny), footpoint(ny), aligned(ny);
    for (size_t j = 0; j < ny; j++) {
      field[j]    = point(bx[i][j], by[i][j], bz[i][j]);
      velocity[j] = point(vx[i][j], vy[i][j], vz[i][j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bx[i][j], by[i][j], bz[i][j], footpoint[j],
                    aligned[j]);
    }
    grids.fieldGrid.push_back(std::move(field));
    grids.velocityGrid.push_back(std::move(velocity));
    grids.footpointVelocityGrid.push_back(std::move(footpoint));
    grids.alignedVelocityGrid.push_back(std::move(aligned));
  }
  return grids;
}

potGrids buildPotGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                       const componentTable& bx, const componentTable& by, const componentTable& bz,
                       const componentTable& bxPot, const componentTable& byPot,
                       const componentTable& bxNonPot, const componentTable& byNonPot) {
  potGrids grids;
  const size_t nx = vx.size();
  for (size_t i = 0; i < nx; i++) {
    const size_t ny = vx[i].size();
    std::vector<point> field(ny), velocity(ny), nonPotFootpoint(ny), nonPotAligned(ny),
        potFootpoint(ny), potAligned(ny);
    for (size_t j = 0; j < ny; j++) {
      field[j]    = point(bx[i][j], by[i][j], bz[i][j]);
      velocity[j] = point(vx[i][j], vy[i][j], vz[i][j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bxNonPot[i][j], byNonPot[i][j], bz[i][j],
                    nonPotFootpoint[j], nonPotAligned[j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bxPot[i][j], byPot[i][j], bz[i][j],
                    potFootpoint[j], potAligned[j]);
    }
    grids.fieldGrid.push_back(std::move(field));
    grids.velocityGrid.push_back(std::move(velocity));
    grids.nonPotFootpointVelocityGrid.push_back(std::move(nonPotFootpoint));
    grids.nonPotAlignedVelocityGrid.push_back(std::move(nonPotAligned));
    grids.potFootpointVelocityGrid.push_back(std::move(potFootpoint));
    grids.potAlignedVelocityGrid.push_back(std::move(potAligned));
  }
  return grids;
}
