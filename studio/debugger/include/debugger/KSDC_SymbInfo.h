// Reading a symbol file into the symbol model.
#pragma once

#include <cstdint>

#include "debugger/KSDC_SymbolModel.h"

// Result codes of BBOX_ParseSymbolFile.
inline constexpr std::uint16_t KSDC_PARSE_OK = 0;
inline constexpr std::uint16_t KSDC_PARSE_NO_NAME = 2;      // empty symbol file name
inline constexpr std::uint16_t KSDC_PARSE_CANNOT_OPEN = 4;  // any other failure to open a file
inline constexpr std::uint16_t KSDC_PARSE_NOT_FOUND = 276;  // file or its directory does not exist
inline constexpr std::uint16_t KSDC_PARSE_ERROR = 279;      // lexical or syntax error

// Parses `symbolFile` into `model` (a null path skips the parse); what was
// read before an error stays in the model and the error's text is kept in
// model.lastError.  When `dumpFile` is given the whole model is written to it
// after the parse.  When `traceFlag` points to a set flag an error is also
// written to the log.
std::uint16_t BBOX_ParseSymbolFile(KSDC_SymbolModel& model, const char* symbolFile, const char* dumpFile,
                                   const unsigned char* traceFlag = nullptr);

// The same on the environment's one model, tracing on the flag given to
// BBOX_SetTraceFlag.
std::uint16_t BBOX_ParseSymbolFile(const char* symbolFile, const char* dumpFile);
void BBOX_SetTraceFlag(const unsigned char* flag);
