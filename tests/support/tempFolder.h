// A private temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class tempFolder {
public:
  tempFolder() {
    std::vector<char> pattern{'/', 't', 'm', 'p', '/', 't', 'w', 'i', 's',
                              't', 'X', 'X', 'X', 'X', 'X', 'X', '\0'};
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path = made != nullptr ? made : "/tmp";
  }
  ~tempFolder() {
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "could not remove " << path;
    }
  }
  tempFolder(const tempFolder&)            = delete;
  tempFolder& operator=(const tempFolder&) = delete;

  /// The full path of a file in the folder.
  std::string file(const std::string& name) const { return path + "/" + name; }

  /// Writes text to a file of the folder and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string full = file(name);
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }

  std::string path;
};

/// The whole content of a file ("" when it does not open).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
