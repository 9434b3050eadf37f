// Public entry of the Kestrel compiler library, shared by the console
// compiler and the development environment.
#pragma once
#include <cstddef>
#include <cstdio>
#include <mutex>

// Runs one whole compilation from a console-style argument vector and
// returns 0 (no error reported) or 2 (an error was reported).
int ksc_main(int argc, char** argv);

// Position of the last diagnostic of the last run: returns its file name
// when its message number is not 0, else nullptr.
const char* ksc_get_last_error(long* line, int* column, int* errorNumber);

// Points the library's standard output at a stream of the caller's
// (nullptr restores the process's standard output). The caller keeps
// ownership of the stream.
void ksc_set_output(FILE* stream);

// The release of the library, "2.13.2", as the configuration file writes
// it; the development environment shows it in its About box.
const char* ksc_release(void);

// Removes the files of a run that is under way (its outputs before they
// are kept, its scratch file). Safe to call from a signal handler: the
// console compiler calls it when it is ended by SIGINT or SIGTERM.
void ksc_remove_partial_outputs(void);

// Where a run reads its sources from. A reader set here is asked first for
// every file the run would read from the disk (the main source and each
// include, by the path the run resolved); when it holds that file (an
// editor's unsaved buffer) it returns true with the text, which must stay
// valid until the run returns, and the run reads that text instead. When
// it returns false the disk is read as before. An include that only the
// reader holds is found by the include search like a file. nullptr (the
// default) reads the disk alone.
typedef bool (*KscSourceReader)(const char* path, const char** text, size_t* size, void* context);
void ksc_set_source_reader(KscSourceReader reader, void* context);

// The library's state lives in the process, so one run at a time: a caller
// holds this lock from setting the output and the source reader, through
// ksc_main, to reading the last error, whichever thread it runs on.
std::mutex& ksc_run_lock();
