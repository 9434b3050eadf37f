// KSStudio: the Kestrel development environment.
#include "KSStudioApp.h"

#include <QApplication>

#include <cstring>

int main(int argc, char** argv)
{
    // Help needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            CKSStudioApp::PrintHelp();
            return CKSStudioApp::kExitOk;
        }
    QApplication application(argc, argv);
    QApplication::setApplicationName("KSStudio");
    QStringList args = QApplication::arguments();
    args.removeFirst();
    CKSStudioApp app(args);
    return app.Run();
}
