// The driver: the command line, the file names of a run, the order of the
// phases and the close-down. Its entry points are those of ksc.h; the
// settings it fills for the phases below it are in kscconf.h.
#pragma once
#include "kscconf.h"
