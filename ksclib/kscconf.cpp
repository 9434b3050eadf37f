// Settings of one run, the release text and the clock.
#include "kscconf.h"

#include "ksclib/ksc.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

KscOptions g_options;

const char* IncludeSearchPath() {
  // includeGiven alone decides, so a given but empty /i value still replaces INCLUDE; an unset
  // INCLUDE yields the empty text.
  if (g_options.includeGiven) return g_options.includePath;
  const char* env = getenv("INCLUDE");
  return env ? env : "";
}

std::string ReleaseText(ReleaseForm form) {
  // With kRelease {2, 13, 2}, Banner gives "2.13.02", Padded gives "02.13.02", and any other form
  // gives "2.13.2".
  const char* format = form == ReleaseForm::Banner ? "%d.%02d.%02d"
                       : form == ReleaseForm::Padded ? "%02d.%02d.%02d"
                                                     : "%d.%d.%d";
  char text[32];
  snprintf(text, sizeof text, format, kRelease.major, kRelease.minor, kRelease.build);
  return text;
}

const char* ksc_release(void) {
  // Built on the first call; being static, its buffer outlives every caller that keeps the
  // pointer.
  static const std::string text = ReleaseText(ReleaseForm::Plain);
  return text.c_str();
}

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct tm KscLocalTime() {
  time_t t = time(nullptr);
  if (const char* epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(epoch, &end, 10);
    // Only a fully numeric, non-negative value that parses without overflow replaces the current
    // time; "12x" or "-5" leave it as it was.
    if (errno == 0 && end && *end == '\0' && value >= 0) t = static_cast<time_t>(value);
  }
  struct tm result {};
  tzset();  // TZ may have changed since the last run
  localtime_r(&t, &result);
  return result;
}
