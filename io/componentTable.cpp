#include "io/componentTable.h"

#include "io/componentTableDetail.h"

#include <charconv>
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
