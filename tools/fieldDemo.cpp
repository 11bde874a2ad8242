// Usage example of the field module: loads a field grid file, computes the current density and
// the derivative tables, and prints the field (trilinear and tricubic) and the current at a few
// points. Run it where "inverse.txt" lies (the build folder) to get tricubic values.
//
// Usage: fieldDemo <grid file> [x y z]...
// Without points it takes four inside the grid box (its centre, two others and the upper
// corner) and one just outside.
#include <cstdlib>
#include <iostream>
#include <vector>

#include "field/fieldCube.h"

namespace {

void printPoint(const char* label, const point& v) {
  std::cout << "  " << label << " " << v.getX() << " " << v.getY() << " " << v.getZ() << "\n";
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::cout << "usage: fieldDemo <grid file> [x y z]...\n";
    return 1;
  }
  int nx = 0, ny = 0, nz = 0;
  vecField field(nx, ny, nz);
  field.readInFileJustField(argv[1]);
  if (!field.isFilled()) {
    std::cout << "no field grid in " << argv[1] << "\n";
    return 1;
  }
  std::cout << "grid " << field.getXDimen() << " x " << field.getYDimen() << " x "
            << field.getZDimen() << ", box [" << field.getXmin() << ", " << field.getXmax()
            << "] x [" << field.getYmin() << ", " << field.getYmax() << "] x [" << field.getZmin()
            << ", " << field.getZmax() << "]\n";

  field.calculateCurrent();
  field.preComputeDerivatives();

  std::vector<point> queries;
  for (int a = 2; a + 2 < argc; a += 3) {
    queries.emplace_back(std::strtod(argv[a], nullptr), std::strtod(argv[a + 1], nullptr),
                         std::strtod(argv[a + 2], nullptr));
  }
  if (queries.empty()) {
    const double fractions[4][3] = {{0.5, 0.5, 0.5}, {0.3, 0.6, 0.45}, {0.8, 0.15, 0.7}, {1, 1, 1}};
    for (const auto& f : fractions) {
      queries.emplace_back(field.getXmin() + f[0] * (field.getXmax() - field.getXmin()),
                           field.getYmin() + f[1] * (field.getYmax() - field.getYmin()),
                           field.getZmin() + f[2] * (field.getZmax() - field.getZmin()));
    }
    queries.emplace_back(field.getXmax() + field.xinc(), field.getYmin(), field.getZmin());
  }

  interpolate at;
  for (point& p : queries) {
    std::cout << "point " << p.getX() << " " << p.getY() << " " << p.getZ() << "\n";
    bool outOfGrid        = false;
    const point trilinear = at.getField(p, outOfGrid, field);
    if (outOfGrid) {
      std::cout << "  outside the grid box\n";
      continue;
    }
    printPoint("field trilinear", trilinear);
    bool noTricubic      = false;
    const point tricubic = at.getFieldTricubic(p, noTricubic, field);
    if (!noTricubic) {
      printPoint("field tricubic ", tricubic);
    }
    printPoint("current        ", at.current(p, field));
  }
  return 0;
}
