// Takes the README's screenshots of KSStudio: the main window with a
// project open, and a failed build with the caret on the error.  Run by
// scripts/screenshots.sh under Xvfb; writes PNG files into the directory
// given as its argument.
#include "CKSEditorSheet.h"
#include "CKSOutputBar.h"
#include "CKSPreferencesSheet.h"
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "KSStudioApp.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

bool Copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

void Settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

bool Shoot(QWidget* window, const QString& path)
{
    Settle();
    const QPixmap shot = window->grab();
    if (!shot.save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ksstudio_screenshots SOURCE_DIR OUTPUT_DIR\n");
        return 2;
    }
    QTemporaryDir work;
    const QString dir = work.path();
    // A world of its own: profile, desktop files and instance socket.
    setenv("KSSTUDIO_PROFILE", qPrintable(dir + "/profile.ini"), 1);
    setenv("XDG_DATA_HOME", qPrintable(dir + "/data"), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(dir + "/config"), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(dir), 1);
    setenv("KESTREL_IPC_NAMESPACE", "screenshots", 1);

    QApplication application(argc, argv);
    const QString source = QString(argv[1]) + "/examples/";
    const QString out = argv[2];
    QDir().mkpath(out);
    QDir().mkpath(dir + "/survey");
    for (const char* name : {"measure.kss", "survey.ksi"})
        Copy(source + name, dir + "/survey/" + name);
    Copy(source + "errors/forward_call.kss", dir + "/survey/forward.kss");

    // The example project, made as New Project would.
    {
        CKSProjectDoc doc;
        doc.LoadDefault();
        doc.SetMainSourcePath(qPrintable(dir + "/survey/measure.kss"));
        doc.SetDebugInfo(true);
        if (!doc.Save(qPrintable(dir + "/survey/measure.ksp")))
            return 1;
    }

    // No questions: every message is printed and answered with No.
    CMainFrame::s_messageHook = [](const std::string& text, KSProjectUI::Buttons buttons,
                                   KSProjectUI::Icon) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return buttons == KSProjectUI::Buttons::Ok ? KSProjectUI::Answer::Ok : KSProjectUI::Answer::No;
    };
    CKSStudioApp app({"/project", dir + "/survey/measure.ksp"});
    if (app.Start() != CKSStudioApp::kContinue)
        return 1;
    CMainFrame* frame = app.Frame();
    frame->resize(1100, 760);
    frame->OpenSourceDocument(qPrintable(dir + "/survey/survey.ksi"));
    frame->OpenSourceDocument(qPrintable(dir + "/survey/measure.kss"));
    CKSStudioView* view = frame->ActiveView();
    view->ToggleBreakpoint(17);
    view->ToggleBreakpoint(21);
    view->setCursorPosition(20, 2);
    frame->Action("build")->trigger();  // a good build
    if (!Shoot(frame, out + "/ksstudio-project.png"))
        return 1;

    // A failed build: the project's main source is the faulty example.
    app.project.SetMainSourcePath(qPrintable(dir + "/survey/forward.kss"));
    frame->Action("build")->trigger();
    if (!Shoot(frame, out + "/ksstudio-build-error.png"))
        return 1;

    // The preference sheets, page by page.
    {
        CKSPreferencesSheet sheet(app.project, false, app.ProfilePath(), {"/dev/ttyUSB0"}, frame);
        sheet.show();
        for (int page = 0; page < sheet.Pages()->count(); ++page) {
            sheet.Pages()->setCurrentIndex(page);
            if (!Shoot(&sheet, out + QString("/ksstudio-preferences-%1.png").arg(page)))
                return 1;
        }
    }
    {
        CKSEditorSheet sheet(app.workspace.settings, frame);
        sheet.show();
        if (!Shoot(&sheet, out + "/ksstudio-workspace.png"))
            return 1;
    }

    frame->close();
    return 0;
}
