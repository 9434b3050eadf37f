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

// Pieces of the file, for the writer and the tests.
#include <ctime>
#include <string>
// "09/06/2004 - 03:15:00 PM": the hour as it is up to 12 with AM, else
// less 12 with PM.
std::string AppDate(const struct tm& when);
const char* AppBanner();  // ten lines of 58 characters and three empty lines
