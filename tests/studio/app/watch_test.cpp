// The watch window under QTest's offscreen platform: adding up to the
// project's limit, removing, and the checks and messages of editing the
// name and value columns in place.  Watches are registered through the watch
// list's own processing against a small stand-in for the target.
#include "CKSWatchBar.h"
#include "debugger/CKSWatchDoc.h"
#include "core/CKSWorkspaceDoc.h"
#include "debugger/KSDebugWorker.h"
#include "util/KSReturnCodes.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>

#include <map>
#include <memory>

namespace {

// The target's side of the watch procedures for a few global variables.
class WatchTarget : public DexWrapper {
public:
    WatchTarget() : DexWrapper(nullptr) {}

    std::map<std::string, DexValue> vars;  // by expression

    std::uint16_t AddWatchVar(const std::string& e, std::int16_t& id, int& tag, char& type, long& len) override
    {
        const auto it = vars.find(e);
        if (it == vars.end())
            return KSD_RC_IVIDENT;
        id = m_next++;
        m_ids[id] = e;
        tag = 0;
        type = it->second.type;
        len = type == 's' ? 10 : 0;
        return 0;
    }
    std::uint16_t GetWatchVar(std::int16_t id, DexValue& v) override
    {
        if (!m_ids.count(id))
            return KSD_RC_IVIDENT;
        v = vars[m_ids[id]];
        return 0;
    }
    std::uint16_t SetWatchVar(std::int16_t id, const DexValue& v) override
    {
        if (!m_ids.count(id))
            return KSD_RC_IVIDENT;
        vars[m_ids[id]] = v;
        return 0;
    }
    std::uint16_t DelWatchVar(std::int16_t id) override { return m_ids.erase(id) ? 0 : KSD_RC_IVIDENT; }
    std::size_t Registered() const { return m_ids.size(); }

private:
    std::int16_t m_next = 1;
    std::map<std::int16_t, std::string> m_ids;
};

DexValue Int(std::int32_t i)
{
    DexValue v;
    v.type = 'i';
    v.i = i;
    return v;
}

DexValue Str(const std::string& s)
{
    DexValue v;
    v.type = 's';
    v.s = s;
    return v;
}

}  // namespace

class WatchTest : public QObject {
    Q_OBJECT

private:
    CKSWatchDoc* m_doc = nullptr;
    CKSWatchBar* m_bar = nullptr;
    std::unique_ptr<WatchTarget> m_target;
    int m_limit = 3;
    int m_activity = kActivityHalted;
    std::vector<int> m_raised;
    std::vector<std::string> m_messages;
    std::vector<KSProjectUI::Icon> m_icons;

    CKSWatchView* View() const { return m_bar->View(); }
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int i = 0; i < View()->topLevelItemCount(); ++i)
            texts << View()->topLevelItem(i)->text(column);
        return texts;
    }

    // Edits a cell in place as the user does: false when no editor opens.
    bool Edit(int row, int column, const QString& text, bool commit = true)
    {
        const QModelIndex index = View()->model()->index(row, column);
        View()->setCurrentIndex(index);
        View()->edit(index);
        auto* editor = qobject_cast<QLineEdit*>(View()->indexWidget(index));
        if (!editor)
            return false;
        editor->setText(text);
        QTest::keyClick(editor, commit ? Qt::Key_Return : Qt::Key_Escape);
        Settle();
        return true;
    }

    // The editor commits through a posted call, and the bar checks the
    // text through another: both are delivered, and the editor deleted.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    bool AddByTyping(const QString& name) { return Edit(View()->topLevelItemCount() - 1, 0, name); }

    // The worker's processing at a halt, and the window drawn again.
    void Halt()
    {
        m_doc->Process(*m_target, 0);
        m_bar->Refresh();
    }

private slots:
    void init()
    {
        m_target = std::make_unique<WatchTarget>();
        m_target->vars = {{"gCount", Int(12)}, {"gName", Str("abc")}, {"gOther", Int(5)}};
        m_limit = 3;
        m_activity = kActivityHalted;
        m_raised.clear();
        m_messages.clear();
        m_icons.clear();
        m_doc = new CKSWatchDoc;
        m_bar = new CKSWatchBar(
            *m_doc, [this] { return m_limit; },
            [this](const std::string& text, KSProjectUI::Buttons, KSProjectUI::Icon icon) {
                m_messages.push_back(text);
                m_icons.push_back(icon);
                return KSProjectUI::Answer::Ok;
            },
            [this](int command) { m_raised.push_back(command); }, [this] { return m_activity; });
        m_bar->show();
    }

    void cleanup()
    {
        delete m_bar;
        delete m_doc;
    }

    void commandsCarryTheirTexts()
    {
        const std::pair<const char*, const char*> texts[] = {
            {"addWatch", "Add a watch.\nAdd Watch"},
            {"removeWatch", "Remove the currently selected  watch variable.\nRemove selected watch variable"},
            {"updateAllWatches", "Update all watch variables.\nUpdate all watch variables."},
            {"updateWatches", "Update the registered Watches.\nUpdate Watches"},
        };
        for (const auto& [name, text] : texts) {
            const QAction* a = m_bar->Action(name);
            QVERIFY(a);
            QCOMPARE(a->statusTip() + "\n" + a->toolTip(), QString(text));
        }
        QCOMPARE(View()->headerItem()->text(0), QString("Name"));
        QCOMPARE(View()->headerItem()->text(1), QString("Value"));
    }

    void addingStopsAtTheProjectLimit()
    {
        QVERIFY(AddByTyping("gCount"));
        QVERIFY(AddByTyping("  gName "));
        m_bar->AddNamedWatch("gOther");
        QCOMPARE(Column(0), QStringList({"gCount", "gName", "gOther", ""}));
        QCOMPARE(Column(1), QStringList({"", "", "", ""}));  // no value until the target answers
        QCOMPARE(m_raised, std::vector<int>(3, DC_WATCH_CHANGE));  // halted: registered at once
        QVERIFY(m_messages.empty());

        QVERIFY(AddByTyping("gFourth"));
        m_bar->Action("addWatch")->trigger();  // refused before anything is typed
        QCOMPARE(m_messages, std::vector<std::string>(2, kWatchLimitMessage));
        QVERIFY(m_icons[0] == KSProjectUI::Icon::Stop);
        QVERIFY(!View()->IsEditing());
        QCOMPARE(m_doc->Count(), 3u);
        QCOMPARE(Column(0), QStringList({"gCount", "gName", "gOther", ""}));
        QCOMPARE(m_raised.size(), 3u);

        // Typing nothing on the empty row adds nothing and says nothing.
        m_limit = 10;
        QVERIFY(AddByTyping(""));
        QCOMPARE(m_doc->Count(), 3u);
        QCOMPARE(m_messages.size(), 2u);
    }

    void theTargetIsAskedOnlyWhileHalted()
    {
        m_activity = kActivityDebugging;
        QVERIFY(AddByTyping("gCount"));
        m_bar->UpdateAllWatches();
        m_bar->UpdateWatches();
        QVERIFY(m_raised.empty());
        QVERIFY(!m_bar->Action("updateAllWatches")->isEnabled());

        m_activity = kActivityBreakpointsChanged;
        m_bar->Refresh();
        QVERIFY(m_bar->Action("updateAllWatches")->isEnabled());
        m_bar->UpdateAllWatches();
        m_bar->UpdateWatches();
        QCOMPARE(m_raised, (std::vector<int>{DC_REFRESH_WATCHES, DC_WATCH_CHANGE}));
    }

    void removingTakesTheSelectedWatch()
    {
        for (const char* name : {"gCount", "gName", "gOther"})
            m_bar->AddNamedWatch(name);
        Halt();
        QCOMPARE(m_target->Registered(), 3u);
        m_raised.clear();

        View()->setCurrentItem(View()->topLevelItem(1));
        QTest::keyClick(View(), Qt::Key_Delete);
        QCOMPARE(Column(0), QStringList({"gCount", "gOther", ""}));
        QCOMPARE(m_raised, std::vector<int>{DC_WATCH_CHANGE});
        Halt();
        QCOMPARE(m_target->Registered(), 2u);

        // The empty row is no watch; with nothing selected nothing goes.
        View()->setCurrentItem(View()->EmptyRow());
        QVERIFY(!m_bar->Action("removeWatch")->isEnabled());
        m_bar->RemoveSelectedWatch();
        View()->setCurrentItem(nullptr);
        m_bar->RemoveSelectedWatch();
        QCOMPARE(m_doc->Count(), 2u);

        // The place of a removed watch is free again at once.
        View()->setCurrentItem(View()->topLevelItem(0));
        m_bar->Action("removeWatch")->trigger();
        QVERIFY(m_bar->AddNamedWatch("gName"));
        QVERIFY(m_bar->AddNamedWatch("gCount"));
        QCOMPARE(Column(0), QStringList({"gOther", "gName", "gCount", ""}));
    }

    void anEmptyNameIsRefusedAndACancelledEditChangesNothing()
    {
        m_bar->AddNamedWatch("gCount");
        Halt();
        m_raised.clear();

        QVERIFY(Edit(0, 0, ""));
        QCOMPARE(m_messages, std::vector<std::string>{"Entry must not be empty: gCount\nResetting to previous value."});
        QVERIFY(m_icons[0] == KSProjectUI::Icon::Stop);
        QVERIFY(Edit(0, 0, "gOther", false));
        QVERIFY(Edit(0, 1, "99", false));
        QCOMPARE(Column(0), QStringList({"gCount", ""}));
        QCOMPARE(Column(1), QStringList({"12", ""}));
        QCOMPARE(m_target->vars["gCount"].i, 12);
        QVERIFY(m_raised.empty());
        QCOMPARE(m_messages.size(), 1u);
    }

    void aNewNameIsRegisteredInPlaceOfTheOld()
    {
        m_bar->AddNamedWatch("gCount");
        Halt();
        m_raised.clear();
        QVERIFY(Edit(0, 0, "gOther"));
        QCOMPARE(Column(0), QStringList({"gOther", ""}));
        QCOMPARE(Column(1), QStringList({"", ""}));
        QCOMPARE(m_raised, std::vector<int>{DC_WATCH_CHANGE});
        Halt();
        QCOMPARE(Column(1), QStringList({"5", ""}));
        QCOMPARE(m_target->Registered(), 1u);  // the old registration is gone
    }

    void valuesAreCheckedBeforeTheyAreWritten()
    {
        for (const char* name : {"gCount", "gName", "unknown"})
            m_bar->AddNamedWatch(name);
        Halt();
        QCOMPARE(Column(1), QStringList({"12", "\"abc\"", kWatchIllegalIdent, ""}));
        m_raised.clear();

        QVERIFY(Edit(0, 1, ""));  // an Integer needs a value
        QVERIFY(Edit(0, 1, "4.5x"));
        QCOMPARE(m_messages, (std::vector<std::string>{"Value must not be empty: 12\nResetting to previous value.",
                                                       "Invalid value entry: 4.5x\nResetting to previous value."}));
        QVERIFY(m_icons[1] == KSProjectUI::Icon::Stop);
        QCOMPARE(Column(1)[0], QString("12"));
        QVERIFY(m_raised.empty());

        QVERIFY(Edit(0, 1, "77"));
        QCOMPARE(Column(1)[0], QString("77"));
        QVERIFY(Edit(1, 1, ""));  // an empty String is a value
        QCOMPARE(m_messages.size(), 2u);
        QCOMPARE(m_raised, std::vector<int>(2, DC_WATCH_CHANGE));
        Halt();
        QCOMPARE(m_target->vars["gCount"].i, 77);
        QCOMPARE(m_target->vars["gName"].s, std::string());
        QCOMPARE(Column(1), QStringList({"77", "\"\"", kWatchIllegalIdent, ""}));

        // A String typed back between its quote marks is the text inside them.
        QVERIFY(Edit(1, 1, "\"xyz\""));
        Halt();
        QCOMPARE(m_target->vars["gName"].s, std::string("xyz"));

        // No editor on a value the target does not hold, or while the program runs.
        QVERIFY(!Edit(2, 1, "1"));
        QVERIFY(!Edit(3, 1, "1"));
        m_activity = kActivityDebugging;
        QVERIFY(!Edit(0, 1, "1"));
        QCOMPARE(m_messages.size(), 2u);
    }

    void changedValuesStandOut()
    {
        m_bar->AddNamedWatch("gCount");
        m_bar->AddNamedWatch("gOther");
        Halt();
        m_target->vars["gCount"] = Int(13);
        m_doc->ReadAll(*m_target, 0);
        m_bar->Refresh();
        QCOMPARE(View()->topLevelItem(0)->foreground(1).color(), QColor(Qt::red));
        QVERIFY(View()->topLevelItem(1)->foreground(1).color() != QColor(Qt::red));
        m_bar->Refresh();
        QVERIFY(View()->topLevelItem(0)->foreground(1).color() != QColor(Qt::red));
    }

    void aRefreshWaitsForTheOpenEditor()
    {
        m_bar->AddNamedWatch("gCount");
        Halt();
        const QModelIndex index = View()->model()->index(0, 0);
        View()->edit(index);
        QVERIFY(View()->indexWidget(index));
        m_bar->AddNamedWatch("gOther");  // e.g. a watch result arriving now
        QVERIFY(View()->indexWidget(index));  // the editor stays
        QTest::keyClick(View()->indexWidget(index), Qt::Key_Escape);
        Settle();
        QCOMPARE(Column(0), QStringList({"gCount", "gOther", ""}));
    }

    void typingOnTheSelectedEmptyRowStartsANewWatch()
    {
        m_bar->AddNamedWatch("gOther");
        // Selected as a click selects it: the value column of the empty row.
        View()->setFocus();
        View()->setCurrentIndex(View()->model()->index(1, CKSWatchView::kValueColumn));
        QTest::keyClick(View(), Qt::Key_G);
        const QModelIndex name = View()->model()->index(1, CKSWatchView::kNameColumn);
        auto* editor = qobject_cast<QLineEdit*>(View()->indexWidget(name));
        QVERIFY(editor);
        QCOMPARE(editor->text(), QString("g"));
        QTest::keyClicks(editor, "Count");
        QTest::keyClick(editor, Qt::Key_Return);
        Settle();
        QCOMPARE(Column(0), QStringList({"gOther", "gCount", ""}));

        // Typing on a watch's row renames nothing.
        View()->setCurrentIndex(View()->model()->index(0, CKSWatchView::kNameColumn));
        QTest::keyClick(View(), Qt::Key_X);
        QVERIFY(!View()->IsEditing());
        QCOMPARE(Column(0), QStringList({"gOther", "gCount", ""}));
    }

    void eightRowsFitAndTheFirstWatchesStayInView()
    {
        m_limit = 30;
        for (int i = 0; i < 7; ++i)
            m_target->vars["v" + std::to_string(i)] = Int(i);
        for (int i = 0; i < 7; ++i)
            QVERIFY(m_bar->AddNamedWatch(QString("v%1").arg(i)));
        // By default the window shows seven watches and the empty row whole.
        m_bar->resize(m_bar->sizeHint());
        QApplication::processEvents();
        QCOMPARE(View()->verticalScrollBar()->maximum(), 0);

        // With more than fit, a halt that draws the list again while the
        // empty row is selected leaves the first watches in view.
        for (int i = 7; i < 20; ++i)
            QVERIFY(m_bar->AddNamedWatch(QString("v%1").arg(i)));
        View()->setCurrentItem(View()->EmptyRow());
        View()->scrollToTop();
        QCOMPARE(View()->verticalScrollBar()->value(), 0);
        Halt();
        QCOMPARE(View()->currentItem(), View()->EmptyRow());
        QCOMPARE(View()->verticalScrollBar()->value(), 0);
    }
};

QTEST_MAIN(WatchTest)
#include "watch_test.moc"
