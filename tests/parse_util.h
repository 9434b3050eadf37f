// Whole compiles for the parser tests: a source is compiled in-process,
// the code of the compiled application is decoded instruction by
// instruction, and the diagnostic is reduced to its number and position.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kscgen.h"
#include "kscksa.h"
#include "support/kscrun.h"

struct Compiled {
  int rc = 0;
  std::string out;                // everything the compiler printed
  std::string dir;                // the run's directory
  std::string error;              // "61 at (12)(5)", empty without error
  std::vector<std::string> code;  // from address 16: "name lowbyte-hex operand"
  KsaFile ksa{};
  bool haveKsa = false;
};

// One instruction in a compact form: the listing name, the low byte of the
// instruction word in hex, and the operand when there is one.
inline std::string ShowInstruction(const Instruction& in) {
  char buf[96];
  std::string s = kOpcodeNames[in.op];
  std::snprintf(buf, sizeof buf, " %02x", in.word & 0xFF);
  s += buf;
  if (in.words > 1) {
    if (in.op == CLdImm && ((in.word >> 4) & 0xF) == 2) {
      std::snprintf(buf, sizeof buf, " %g", in.real);
    } else {
      std::snprintf(buf, sizeof buf, " %lld", static_cast<long long>(in.operand));
    }
    s += buf;
  }
  return s;
}

inline Compiled Compile(const std::string& source,
                        std::map<std::string, std::string> files = {},
                        std::vector<std::string> options = {}) {
  files["prog.kss"] = source;
  options.push_back("prog.kss");
  KscRun run = RunKsc(options, files);
  Compiled c;
  c.rc = run.rc;
  c.out = run.out;
  c.dir = run.dir;
  std::smatch m;
  static const std::regex kDiag(R"(\((\d+)\)\((\d+)\): error (\d+),)");
  if (std::regex_search(run.out, m, kDiag)) {
    c.error = m[3].str() + " at (" + m[1].str() + ")(" + m[2].str() + ")";
  }
  std::string bytes = ReadFile(run.dir + "/prog.ksa");
  std::string why;
  if (!bytes.empty() &&
      DecodeKsa(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &c.ksa, &why)) {
    c.haveKsa = true;
    const std::vector<uint8_t>& code = c.ksa.code;
    int32_t address = kPrologueWords;
    Instruction in;
    while (static_cast<size_t>(address) * 2 < code.size() &&
           DecodeInstruction(code.data(), code.size(), address, &in)) {
      c.code.push_back(ShowInstruction(in));
      address += in.words;
    }
  }
  return c;
}

// The code of a program made of `declarations` and one sub "T" whose body
// is `body` (lines separated by "\n").
inline Compiled CompileBody(const std::string& body, const std::string& declarations = "",
                            const std::string& locals = "") {
  return Compile("program P\n" + declarations + "sub T\n" + locals + body + "\nend\nend\n");
}

// The error of a program, "" when it compiled.
inline std::string ErrorOf(const std::string& source) { return Compile(source).error; }

// Compares decoded code with expectations; an expectation ending in "*"
// matches any instruction that begins with the text before it.
inline ::testing::AssertionResult CodeIs(const Compiled& c, const std::vector<std::string>& want) {
  if (!c.error.empty()) return ::testing::AssertionFailure() << "error " << c.error << "\n" << c.out;
  bool same = c.code.size() == want.size();
  for (size_t i = 0; same && i < want.size(); ++i) {
    const std::string& w = want[i];
    if (!w.empty() && w.back() == '*') {
      same = c.code[i].compare(0, w.size() - 1, w, 0, w.size() - 1) == 0;
    } else {
      same = c.code[i] == w;
    }
  }
  if (same) return ::testing::AssertionSuccess();
  std::string got;
  for (const std::string& s : c.code) got += "  \"" + s + "\",\n";
  return ::testing::AssertionFailure() << "code was:\n" << got;
}

// A short printable form of a test case's source for the test names:
// letters and digits kept, every other character a '_'.
inline std::string CaseName(const std::string& text) {
  std::string s;
  for (char ch : text) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return s.substr(0, 60);
}

// Whole compiles need the predefined environment (its base types).
inline bool EnvironmentReady() {
  static const bool ready =
      Compile("program P\ndim x as Integer\nend\n").rc == 0;
  return ready;
}
#define REQUIRE_ENVIRONMENT() \
  ASSERT_TRUE(EnvironmentReady()) << "a program declaring an Integer does not compile"
