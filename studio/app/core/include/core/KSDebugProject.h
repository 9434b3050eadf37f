// Where the debug session meets the project: the settings a debug command
// is raised with are copied out of the project on the thread that owns it,
// and what a load found (entry points, debugged files) is copied back into
// it there.  The debugger itself never sees the project.  KSStudio and
// ksdb both use these.
#pragma once

#include "project/CKSProjectDoc.h"
#include "debugger/KSDebugResults.h"
#include "debugger/KSDebugSettings.h"

// The project's debug settings as a value; a project that names no system
// symbol file gets the compiler's own.
KSDebugSettings KSDebugSettingsOf(const CKSProjectDoc& project);

// After a load: the project's entry point table gets the load's entry
// points and its list of debugged files the load's files, each only when
// the load got that far.
void KSTakeLoadResults(const KSDebugResults& results, CKSProjectDoc& project);
