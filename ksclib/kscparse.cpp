// Placeholder until this phase is written.
#include "kscparse.h"
#include "kscbase.h"

void ParserReset() {}
void ParseProgram() {}
