// Application configuration file (".app"): written from the optional
// APPINFO block that follows the program.
#pragma once

bool AppOpen(const char* path);  // false when it cannot be created
// Kept only without error and when the APPINFO block was written.
void AppClose(bool remove);
bool AppWritten();
// Called after the program's closing "end" with the current token on what
// follows it; parses the block and writes the file.
void AppWrite(const char* programName);
