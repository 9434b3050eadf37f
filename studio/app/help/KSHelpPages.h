// The compile error help pages, generated at build time: one per compiler
// message, keyed by the message number.
#pragma once

struct KSHelpPage {
    int number;
    const char* message;
    const char* html;
};
extern const KSHelpPage kHelpPages[];
extern const int kHelpPageCount;

// The page of compiler error `number`; nullptr when there is none.
const KSHelpPage* KSFindHelpPage(int number);
// The error number a help macro names ("AL(\"KSCErr61\",1,...)" -> 61); 0.
int KSHelpMacroErrorNumber(const char* macro);
