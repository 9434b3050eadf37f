/*
 * Serves the Variables view: the window posts a request with Ask and gets a ticket, the debug
 * worker's Process takes every pending request, reads the symbols and their values from the
 * target, and stores an answer under that ticket for Answer to fetch. NewHalt moves the values of
 * the previous halt into a compare map, so each row read after a halt is marked changed when its
 * text differs from before. The frame list, the selected frame and the selectable flag live beside
 * them, and the selected frame's routine prefixes the compare keys of locals. Shared members are
 * touched only under m_lock, and Process drops it while it calls the target.
 */
#include "debugger/KSVariables.h"

#include <cstdio>

#include "debugger/CKSWatchDoc.h"
#include "debugger/KSDexWrapper.h"
#include "debugger/KSWatchFormatter.h"
#include "util/KSReturnCodes.h"

namespace {

// Answers kept for clients that have not fetched them (a window closed
// while it waited must not make the document grow without end).
constexpr std::size_t kMostAnswers = 64;

// An array or record shows its type; its values are one level further.
std::string AggregateValue(const DmoSymbol&) { return "{...}"; }

}  // namespace

std::string CKSVariablesDoc::FormatInteger(std::int32_t value, bool hex)
{
    char buf[48];
    // With hex, the value is cast to 32 unsigned bits first, so -1 gives "-1 (0xFFFFFFFF)" and not
    // a sign-extended wider number.
    if (hex)
        std::snprintf(buf, sizeof buf, "%li (0x%08lX)", static_cast<long>(value),
                      static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
    else
        std::snprintf(buf, sizeof buf, "%li", static_cast<long>(value));
    return buf;
}

std::uint32_t CKSVariablesDoc::Ask(const KSVariablesRequest& request)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const std::uint32_t ticket = ++m_nextTicket;
    // The request waits here until the next Process, which answers it under the same ticket.
    m_pending[ticket] = request;
    return ticket;
}

KSVariablesAnswer CKSVariablesDoc::Answer(std::uint32_t ticket) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_answers.find(ticket);
    // Answers a ticket not processed yet, or one dropped after kMostAnswers later answers, with a
    // default-constructed answer, whereas every stored answer has done set.
    return it == m_answers.end() ? KSVariablesAnswer{} : it->second;
}

std::vector<DexFrame> CKSVariablesDoc::Frames() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

int CKSVariablesDoc::SelectedFrame() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_selected;
}

bool CKSVariablesDoc::FramesSelectable() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_selectable;
}

void CKSVariablesDoc::NewHalt(const std::vector<DexFrame>& frames, bool selectable)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Merges rather than replaces, so a key not read at this halt keeps its older value for a
    // later comparison.
    for (const auto& [key, value] : m_now)
        m_before[key] = value;
    m_now.clear();
    m_frames = frames;
    m_selected = 0;
    m_selectable = selectable;
}

void CKSVariablesDoc::SetSelectedFrame(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_selected = index;
}

void CKSVariablesDoc::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_frames.clear();
    m_selected = 0;
    // Forgetting both compare maps means nothing is marked changed at the first halt of the next
    // session.
    m_before.clear();
    m_now.clear();
}

void CKSVariablesDoc::Process(DexWrapper& dex)
{
    // The requests are taken under the lock, the target is read without it,
    // and the answers go back under it by ticket.
    std::map<std::uint32_t, KSVariablesRequest> work;
    std::string frameKey;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapping empties m_pending in one step, so requests asked while the target is being read
        // wait for the next pass.
        work.swap(m_pending);
        // A local of an outer frame is another variable than the one of the
        // same name further in: values are compared per routine.
        if (static_cast<std::size_t>(m_selected) < m_frames.size())
            frameKey = m_frames[static_cast<std::size_t>(m_selected)].routine + ":";
    }
    for (const auto& [ticket, request] : work) {
        KSVariablesAnswer answer;
        answer.done = true;
        std::vector<DmoSymbol> symbols;
        switch (request.scope) {
        case KSVariableScope::Locals: answer.code = dex.Locals(symbols); break;
        case KSVariableScope::Globals: answer.code = dex.Globals(symbols); break;
        case KSVariableScope::Children:
            answer.code = dex.Children(request.expression, request.first,
                                       request.count > 0 ? request.count : kVariablesPage, symbols);
            break;
        case KSVariableScope::Expression: {
            DmoSymbol one;
            answer.code = dex.Describe(request.expression, one);
            // A failed description leaves the answer with its code and no rows.
            if (answer.code == 0)
                symbols.push_back(one);
            break;
        }
        }
        std::vector<std::pair<std::string, std::string>> seen;
        for (const DmoSymbol& s : symbols) {
            KSVariableRow row;
            row.name = s.name;
            row.expression = s.expression;
            row.type = s.typeName;
            row.letter = s.letter;
            row.children = s.children;
            // Arrays and records are not read and get no compare entry, which is why the loop
            // below skips the same letters to keep its index into seen in step with the rows.
            if (s.letter == 'a' || s.letter == 'r') {
                row.value = AggregateValue(s);
            } else {
                DexValue v;
                const std::uint16_t rc = dex.GetVarValue(s.expression, v);
                const KSWatchFormatter* f = KSWatchFormatter::ForType(v.type);
                // The read's failure comes first, then integers with their optional hex form, then
                // the formatter of the type letter.
                if (rc != 0)
                    row.value = kWatchNoValue;
                else if (v.type == 'i')
                    row.value = FormatInteger(v.i, request.hex);
                else
                    row.value = f != nullptr ? f->Format(v) : kWatchNotReadable;
                // Globals and debugger variables compare under their bare expression; any other
                // symbol is keyed by routine, e.g. "Calc:n" in routine Calc.
                const std::string key = (s.scope == 'G' || s.scope == 'I' ? std::string() : frameKey) +
                                        s.expression;
                // Integers are compared in plain decimal so that turning hex on or off does not
                // mark them changed.
                seen.emplace_back(key, rc == 0 && v.type == 'i' ? FormatInteger(v.i, false) : row.value);
            }
            answer.rows.push_back(row);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        std::size_t i = 0;
        for (KSVariableRow& row : answer.rows) {
            if (row.letter == 'a' || row.letter == 'r')
                continue;
            const auto& [key, value] = seen[i++];
            auto before = m_before.find(key);
            // A row is changed only when its key had a value before and that value differs; a
            // first sighting is not.
            row.changed = before != m_before.end() && before->second != value;
            m_now[key] = value;
        }
        if (m_answers.size() >= kMostAnswers)
            m_answers.erase(m_answers.begin());
        m_answers[ticket] = std::move(answer);
    }
}
