// Parser: the single-pass recursive-descent compiler of a whole program.
// It drives the scanner, the tables and the generator.
#pragma once

void ParserReset();  // start of a run
// Parses the program from the current token (the first one already read)
// to the end of the source, including the APPINFO block.
void ParseProgram();
