#include "ksc.h"

int main(int argc, char** argv) { return ksc_main(argc, argv); }
