// The applications loaded on the simulated instrument: files named on the
// command line and every ".ksa" in an applications directory, which is
// looked at again whenever asked, so that an application just rebuilt into
// it is the one that runs (as loading it onto the instrument would be).
#pragma once
#include "ksi/ksi_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvsim {

struct App {
  std::string path;
  std::string name;        // the program name inside the file
  uint8_t digest[16]{};    // the main source's digest
  uint16_t version[3]{};   // release of the compiler that made it
};

class Catalogue {
 public:
  // A file given by name: false with a reason when it is no application.
  bool AddFile(const std::string& path, std::string* error);
  void SetDirectory(const std::string& dir) { dir_ = dir; }
  // Reads the directory again (the named files too); unreadable files are
  // left out with a line in `problems`.
  void Rescan(std::vector<std::string>* problems = nullptr);
  // By program name, without regard to case; null when none.
  const App* Find(const std::string& name) const;
  const std::vector<App>& Apps() const { return apps_; }
  // The application as the interpreter runs it.
  std::shared_ptr<ksi::Image> Load(const App& app, std::string* error) const;

 private:
  bool Probe(const std::string& path, App* app, std::string* error) const;
  std::vector<std::string> files_;
  std::string dir_;
  std::vector<App> apps_;
};

}  // namespace orvsim
