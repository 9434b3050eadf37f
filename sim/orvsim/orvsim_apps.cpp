/*
 * Keeps a catalogue of compiled applications and rebuilds it on request. Probe reads a file and
 * decodes it into an App record. AddFile remembers the path of any file that decodes. Rescan
 * rebuilds the whole list from those paths plus the ".ksa" files of the directory. Find returns
 * the first App whose program name matches regardless of case, and Load builds the interpreter
 * image from the path that App recorded. Rescan replaces apps_ wholesale, so a pointer from Find
 * must not be used after the next Rescan.
 */
#include "orvsim_apps.h"

#include "ksclib/kscksafile.h"
#include "util/KSReadFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orvsim {

namespace {

// Compares with per-byte case folding, and strings of different length never match: "Abc" equals
// "aBC" but not "abc ".
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool Catalogue::Probe(const std::string& path, App* app, std::string* error) const {
  std::string text, why;
  // The read is capped at the largest application size, and any result but Ok becomes an error
  // that carries the reader's reason.
  if (ksfile::ReadRegularFile(path, ksi::kMaxApplicationBytes, &text, &why) != ksfile::ReadResult::Ok) {
    *error = "cannot read it: " + why;
    return false;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  KsaFile ksa;
  if (!DecodeKsa(bytes.data(), bytes.size(), &ksa, error)) return false;
  app->path = path;
  app->name = ksa.programName;
  std::memcpy(app->digest, ksa.digest, sizeof app->digest);
  app->version[0] = ksa.major;
  app->version[1] = ksa.minor;
  app->version[2] = ksa.build;
  return true;
}

bool Catalogue::AddFile(const std::string& path, std::string* error) {
  App app;
  if (!Probe(path, &app, error)) return false;
  // Only a path that probes well is remembered, so a later Rescan probes it again and drops its
  // App if it has become unreadable.
  files_.push_back(path);
  apps_.push_back(app);
  return true;
}

void Catalogue::Rescan(std::vector<std::string>* problems) {
  std::vector<App> found;
  std::vector<std::string> paths = files_;
  if (!dir_.empty()) {
    std::error_code ec;
    std::vector<std::string> inDir;
    // The error_code form keeps iteration from throwing: a failure to open or advance ends the
    // loop and is reported once below.
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path& p = it->path();
      std::string ext = p.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      // The extension is compared lower-cased, so ".KSA" counts, and a directory named like an
      // application is skipped.
      if (ext == ".ksa" && it->is_regular_file(ec)) inDir.push_back(p.string());
    }
    if (ec && problems) problems->push_back(dir_ + ": " + ec.message());
    // Named files come first, then the directory in name order, so that
    // which of two programs of the same name is found never depends on the
    // order in which the file system lists them.
    std::sort(inDir.begin(), inDir.end());
    paths.insert(paths.end(), inDir.begin(), inDir.end());
  }
  // A path both named and found in the directory is probed and listed twice, and Find returns the
  // first.
  for (const std::string& path : paths) {
    App app;
    std::string error;
    if (Probe(path, &app, &error))
      found.push_back(app);
    else if (problems)
      problems->push_back(path + ": " + error);
  }
  apps_ = std::move(found);
}

const App* Catalogue::Find(const std::string& name) const {
  for (const App& a : apps_)
    if (SameName(a.name, name)) return &a;
  return nullptr;
}

std::shared_ptr<ksi::Image> Catalogue::Load(const App& app, std::string* error) const {
  auto image = std::make_shared<ksi::Image>();
  std::string warning;
  // Any warning from loading is discarded, and on failure error is filled and null returned.
  if (!ksi::LoadApplication(app.path, image.get(), error, &warning)) return nullptr;
  return image;
}

}  // namespace orvsim
