#include "ksc.h"

int ksc_main(int, char**) { return 0; }
const char* ksc_get_last_error(long*, int*, int*) { return nullptr; }
void ksc_set_output(FILE*) {}
#include "ksc_util.h"
KscOptions g_options;
struct tm KscLocalTime() { return {}; }
