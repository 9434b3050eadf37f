// Placeholder until this phase is written: reads the tokens to the end of
// the source so that every lexical rule can be exercised from the command
// line.
#include "kscparse.h"
#include "kscbase.h"
#include "kscdiag.h"
#include "kscscan.h"

void ParserReset() {}
void ParseProgram() {
  while (!Failed() && g_token.code != tEndOfSource) NextToken();
}
