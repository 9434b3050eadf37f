// A fake debug server in a process of its own, for the tests that need the
// target to be another process (or to die): it creates the simulator's named
// objects, prints "ready" and answers until it is killed.
//
//     link_fake_target --shm
#include <cstdio>
#include <cstring>

#include "fake_target.h"

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--shm") != 0) {
        std::fprintf(stderr, "usage: link_fake_target --shm\n");
        return 2;
    }
    TargetLink link;
    if (!link.CreateShm()) {
        std::fprintf(stderr, "link_fake_target: cannot create the named objects\n");
        return 1;
    }
    FakeServer server(link, false);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        server.ServeOne(kshost::kWaitForever);
}
