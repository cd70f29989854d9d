// Script cases: every cases/NAME.nut runs with the standard libraries and must print exactly
// cases/NAME.out. An uncaught error appends "uncaught: MESSAGE", a compile error
// "compile error: MESSAGE (line L, column C)", so the expected files show failures too.
#include <gtest/gtest.h>
#include <squirrel.h>
#include <sqstdlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Script output, compile errors and uncaught errors all go here, so they keep the order in which
// they occurred.
std::string gOutput;

void Print(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[4096];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs: for 5000 characters only the 4095 in the
  // buffer may be appended. A negative result means a format error and adds nothing.
  if (n > 0)
    gOutput.append(buf, std::min((size_t)n, sizeof buf - 1));
}

void CompileError(HSQUIRRELVM, const SQChar* desc, const SQChar*, SQInteger line, SQInteger column) {
  gOutput += "compile error: " + std::string(desc) + " (line " + std::to_string(line) + ", column " +
             std::to_string(column) + ")\n";
}

// A file that cannot be opened reads as empty, so a case without an .out file matches only if it
// prints nothing.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every case gets a new VM, so nothing a script defines can reach the next one.
std::string RunCase(const std::string& src, const std::string& name) {
  gOutput.clear();
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, Print, Print);
  sq_setcompilererrorhandler(v, CompileError);
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  // SQTrue makes the compiler call CompileError, which is the only place a failed compile adds its
  // text.
  if (SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), name.c_str(), SQTrue))) {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) {
      sq_getlasterror(v);
      const SQChar* s = "<non-string error>";
      // If the error is not a string this fails and leaves the placeholder in s.
      sq_getstring(v, -1, &s);
      gOutput += "uncaught: " + std::string(s) + "\n";
    }
  }
  sq_close(v);
  return gOutput;
}

TEST(SquirrelCases, EveryCasePrintsItsExpectedOutput) {
  std::filesystem::path dir = std::filesystem::path(RAVLIN_SOURCE_DIR) / "tests/squirrel/cases";
  std::vector<std::filesystem::path> cases;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".nut")
      cases.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(cases.begin(), cases.end());
  // Without this an empty directory would pass with nothing tested.
  ASSERT_FALSE(cases.empty()) << dir;
  for (const auto& c : cases) {
    std::filesystem::path expected = c;
    expected.replace_extension(".out");
    EXPECT_EQ(RunCase(ReadFile(c), c.filename().string()), ReadFile(expected)) << c.filename();
  }
}

}  // namespace
