/*
 * Answers the editor's questions about Kestrel programs (diagnostics, outline, workspace symbols,
 * completion, signature help, hover, definition, references, formatting and colouring) from
 * tolerant file models. Impl keeps two caches of FileModel: documents the editor has opened, keyed
 * by path and reparsed whole on every change, and files read from disk, reread when their
 * modification time or size moves. Most queries first find the main source a file belongs to
 * (Owner), gather that program's files (ProgramFiles), and resolve a name by trying the routine
 * around the position, then the program's global declarations in file order, then the system
 * environment. Symbol and token pointers taken from a model point into the cached FileModel, which
 * is freed when an edit or a disk reread replaces it.
 */
#include "lang/KSLangService.h"

#include "editor/KSSymbolFaces.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include "KSLangDiagnostics.h"
#include "KSLangEnv.h"
#include "KSLangModel.h"
#include "ksclib/kscroutinedoc.h"

namespace kslang {

// Gives the words a symbol kind is shown with in hover text and completion details; a value
// outside the enumeration falls through the switch and yields an empty string.
const char* SymbolKindName(SymbolKind kind)
{
    switch (kind) {
    case SymbolKind::Program: return "program";
    case SymbolKind::RecordType: return "record type";
    case SymbolKind::ArrayType: return "array type";
    case SymbolKind::StringType: return "string type";
    case SymbolKind::ScalarType: return "type";
    case SymbolKind::Field: return "field";
    case SymbolKind::Constant: return "constant";
    case SymbolKind::Variable: return "variable";
    case SymbolKind::Parameter: return "parameter";
    case SymbolKind::FunctionResult: return "function result";
    case SymbolKind::Label: return "label";
    case SymbolKind::Sub: return "sub";
    case SymbolKind::Function: return "function";
    case SymbolKind::StandardFunction: return "standard function";
    case SymbolKind::SystemRoutine: return "system routine";
    case SymbolKind::Keyword: return "keyword";
    }
    return "";
}

namespace {

// Both ends are inclusive: for a range from (3,0) to (7,4), position (7,4) is inside and (7,5) is
// not, while a line before 3 or after 7 is outside whatever its column.
bool Contains(const Range& r, const Position& p)
{
    auto before = [](const Position& a, const Position& b) {
        return a.line < b.line || (a.line == b.line && a.column <= b.column);
    };
    return before(r.start, p) && before(p, r.end);
}

// "src/main.kst" gives "src", "/main.kst" gives "/" and a bare name gives ".", so a relative
// include name can be appended after a slash and still point beside the file.
std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Used for the "declared in" part of a hover; a path without a slash is returned whole.
std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A directory, a device or a path that cannot be stat'ed makes this false; `st` holds meaningful
// values only when stat succeeded.
bool IsRegular(const std::string& path, struct stat* st)
{
    return stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// A name that a position resolves to: a declaration of the program or an
// entry of the environment.
struct Resolved {
    // Points into a FileModel held by the service's caches, so it lives only as long as that model
    // is not replaced.
    const Symbol* symbol = nullptr;
    std::string path;  // where the symbol is declared
    // Set only when no program declaration matched, so at most one of `symbol` and `env` is ever
    // set.
    const EnvEntry* env = nullptr;
    explicit operator bool() const { return symbol || env; }
};

// The type of a designator while a chain of fields and indexes is walked.
struct TypeRef {
    // The type name as the declaration wrote it, looked up again at each step of the walk.
    std::string name;
    // Cleared by the first index, after which `name` is the element type.
    bool array = false;  // a variable with dimensions, not yet indexed
};

// A word token found at a position.
struct WordAt {
    std::size_t token = 0;
    const Token* tok = nullptr;
};

}  // namespace

// Holds all of the service's state; every public method of CKSLangService works through it.
struct CKSLangService::Impl {
    // A reference to the process-wide environment, fetched once when the Impl is built.
    const CKSLangEnv& env = CKSLangEnv::Get();
    // The text an editor has open; it hides the file on disk for every query, so unsaved edits are
    // what lookups see.
    std::map<std::string, std::unique_ptr<FileModel>> open;  // by path
    // The size starts at -1 so the first check always differs from a real size and forces a read.
    struct DiskFile {
        time_t mtime = 0;
        off_t size = -1;
        std::unique_ptr<FileModel> model;
    };
    std::map<std::string, DiskFile> disk;
    // Filled by SetIncludeDirectories with slashes only; searched in order before the owner's
    // directory.
    std::vector<std::string> includeDirs;
    // Empty until SetMainSource is called, in which case only open documents can claim an include.
    std::string mainSource;
    CKSLangDiagnostics diagnostics;

    // ---- files

    const FileModel* Model(const std::string& path)
    {
        // An open document wins over the disk even when the file there is newer.
        auto it = open.find(path);
        if (it != open.end())
            return it->second.get();
        struct stat st;
        // A vanished path, a non-regular file or one over 64 MiB drops any cached model and yields
        // null, so its declarations stop being found.
        if (!IsRegular(path, &st) || st.st_size > 64 * 1024 * 1024) {
            disk.erase(path);
            return nullptr;
        }
        DiskFile& d = disk[path];
        // Rereads only when modification time or size differ from what was cached; a rewrite that
        // keeps both leaves the old model in use.
        if (d.mtime != st.st_mtime || d.size != st.st_size) {
            // Reads the whole file as bytes into one string that ReadFile takes over.
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            d.model = ReadFile(path, text.str());
            d.mtime = st.st_mtime;
            d.size = st.st_size;
        }
        return d.model.get();
    }

    bool Exists(const std::string& path)
    {
        struct stat st;
        // An open document counts even if nothing exists on disk, so an unsaved new include still
        // resolves to its directory.
        return open.count(path) || IsRegular(path, &st);
    }

    // Where an include named in the program of `owner` is: the project's
    // include directories, then beside the main source.
    std::string ResolveInclude(const std::string& owner, std::string name)
    {
        // Backslashes become slashes so an include written with either separator resolves the same
        // way; an absolute name is returned without any existence check.
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!name.empty() && name[0] == '/')
            return name;
        // The first include directory holding the file wins; when none does, the path beside the
        // owner is returned even if it does not exist, so callers always get a path to try.
        for (const std::string& dir : includeDirs) {
            // Avoids a doubled slash when a directory was given with a trailing one.
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
            if (Exists(candidate))
                return candidate;
        }
        return DirectoryOf(owner) + "/" + name;
    }

    bool NamesInclude(const std::string& owner, const std::string& path)
    {
        // The comparison below is between resolved path strings, so the same file reached through
        // two different spellings does not match.
        const FileModel* m = Model(owner);
        if (!m)
            return false;
        for (const IncludeRef& inc : m->includes)
            if (ResolveInclude(owner, inc.name) == path)
                return true;
        return false;
    }

    // The main source of the program `path` belongs to: itself, unless it
    // is an include that an open document or the project's main source names.
    std::string Owner(const std::string& path)
    {
        // A file whose first declaration is "program" is its own main source and is never claimed
        // by another file.
        const FileModel* m = Model(path);
        if (m && !m->symbols.empty() && m->symbols.front().kind == SymbolKind::Program)
            return path;
        // The project's main source is asked before the open documents, which are then tried in
        // path order; the first one naming this file wins.
        if (!mainSource.empty() && mainSource != path && NamesInclude(mainSource, path))
            return mainSource;
        for (const auto& [other, model] : open)
            if (other != path && NamesInclude(other, path))
                return other;
        // An include no program at hand names is its own owner; Diagnostics uses this to recognise
        // an include standing alone.
        return path;
    }

    // The files of the program `path` belongs to: the main source first,
    // then its includes in their order.
    std::vector<std::string> ProgramFiles(const std::string& path)
    {
        const std::string owner = Owner(path);
        // The main source goes first so its declarations are found before those of its includes.
        std::vector<std::string> files{owner};
        // Only the includes the main source names directly are gathered; an include named inside
        // an include is not followed.
        if (const FileModel* m = Model(owner))
            for (const IncludeRef& inc : m->includes) {
                std::string resolved = ResolveInclude(owner, inc.name);
                // An include named twice is listed once.
                if (std::find(files.begin(), files.end(), resolved) == files.end())
                    files.push_back(resolved);
            }
        // Added when the owner does not name it, so a file's own declarations are always searched,
        // last.
        if (std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
        return files;
    }

    // ---- names

    static const Symbol* RoutineAt(const FileModel& m, const Position& p)
    {
        // Only top-level routines are checked and the first whose extent contains the position
        // wins; outside every routine the result is null.
        for (const Symbol& s : m.symbols)
            if ((s.kind == SymbolKind::Sub || s.kind == SymbolKind::Function) && Contains(s.extent, p))
                return &s;
        return nullptr;
    }

    // A name as it is seen at a position of `path`: a local of the routine
    // there, a global declaration of the program, the environment.
    Resolved Lookup(const std::string& path, const Position& p, std::string_view name)
    {
        Resolved r;
        if (const FileModel* m = Model(path))
            if (const Symbol* routine = RoutineAt(*m, p)) {
                // Inside a function its own name means the function, ahead of any local of the
                // same name, so assigning the result resolves to the routine.
                if (routine->kind == SymbolKind::Function && SameName(routine->name, name)) {
                    r.symbol = routine;
                    r.path = path;
                    return r;
                }
                // The routine's children are its parameters and locals; the first with a matching
                // name wins.
                for (const Symbol& s : routine->children)
                    if (SameName(s.name, name)) {
                        r.symbol = &s;
                        r.path = path;
                        return r;
                    }
            }
        // Globals are searched file by file in ProgramFiles order, so a name declared in the main
        // source hides one declared in an include; the program's own name is skipped.
        for (const std::string& file : ProgramFiles(path))
            if (const FileModel* m = Model(file))
                for (const Symbol& s : m->symbols)
                    if (SameName(s.name, name) && s.kind != SymbolKind::Program) {
                        r.symbol = &s;
                        r.path = file;
                        return r;
                    }
        // Falls back to the environment; when that has no entry either, the Resolved is empty and
        // tests false.
        r.env = env.Find(name);
        return r;
    }

    // A type of the program or of the environment by its name.
    Resolved LookupType(const std::string& path, const Position& p, std::string_view name)
    {
        std::string n(name);
        // A fixed-length string type such as "String * 20" has neither fields nor elements, so
        // nothing is looked up for it.
        if (StartsWithName(n, "string *"))
            return {};
        Resolved r = Lookup(path, p, n);
        // A program declaration of any other kind yields nothing, even if the environment has a
        // type of that name, because Lookup never reaches the environment once a program symbol
        // matched.
        if (r.symbol && r.symbol->kind != SymbolKind::RecordType && r.symbol->kind != SymbolKind::ArrayType)
            return {};
        return r;
    }

    // Applies one parenthesised index to `t`.
    void Index(const std::string& path, const Position& p, TypeRef& t)
    {
        // The first index of a dimensioned variable only removes its dimensions: for an array of
        // Point, `a(3)` has type Point.
        if (t.array) {
            t.array = false;
            return;
        }
        // Otherwise the named type itself must be an array type, whose element type is recorded in
        // its `type`; any other type leaves `t` unchanged.
        Resolved r = LookupType(path, p, t.name);
        if (r.symbol && r.symbol->kind == SymbolKind::ArrayType)
            t.name = r.symbol->type;
        else if (r.env && r.env->kind == SymbolKind::ArrayType)
            t.name = r.env->type;
    }

    // The fields of a record type (program or environment): name and type.
    std::vector<std::pair<const Symbol*, const EnvMember*>> Fields(const std::string& path, const Position& p,
                                                                    const TypeRef& t)
    {
        // Each pair has exactly one non-null side, since a Resolved carries either a program
        // symbol or an environment entry.
        std::vector<std::pair<const Symbol*, const EnvMember*>> fields;
        // An array not yet indexed has no fields.
        if (t.array)
            return fields;
        Resolved r = LookupType(path, p, t.name);
        if (r.symbol && r.symbol->kind == SymbolKind::RecordType)
            for (const Symbol& f : r.symbol->children)
                fields.push_back({&f, nullptr});
        if (r.env && r.env->kind == SymbolKind::RecordType)
            for (const EnvMember& f : r.env->members)
                fields.push_back({nullptr, &f});
        return fields;
    }

    // The type of the designator that ends just before token `dot` (a "."):
    // `name`, `name(i)`, `name.field(j)` and so on. False when there is none.
    bool DesignatorType(const std::string& path, const FileModel& m, std::size_t dot, TypeRef* out)
    {
        // Walks backwards from the "." to collect the segments of the designator, then forwards
        // from its head to work out each segment's type.
        struct Segment {
            std::size_t token;
            bool indexed;
        };
        std::vector<Segment> chain;
        std::size_t i = dot;  // the "." before the segment being read
        // The whole designator must sit on the dot's line; a token on another line ends the search
        // with false.
        const int line = m.tokens[dot].line;
        while (true) {
            // A "." at the very start of the tokens has nothing before it.
            if (i == 0)
                return false;
            std::size_t j = i - 1;
            bool indexed = false;
            // An index is skipped back to its matching "(" by counting depth: for "a(b(1))." the
            // two ")" give depth 2, the inner "(" brings it to 1 and the outer "(" to 0, where the
            // walk stops.
            if (m.tokens[j].kind == TokenKind::Punct && m.tokens[j].text == ")") {
                int depth = 0;
                while (true) {
                    const Token& t = m.tokens[j];
                    if (t.line != line)
                        return false;
                    if (t.kind == TokenKind::Punct && t.text == ")")
                        ++depth;
                    else if (t.kind == TokenKind::Punct && t.text == "(" && --depth == 0)
                        break;
                    if (j == 0)
                        return false;
                    --j;
                }
                // `j` is at the "(" now; a name must precede it.
                if (j == 0)
                    return false;
                --j;
                indexed = true;
            }
            // A number, a string or a stray punctuation mark where a name belongs means no
            // designator.
            if (m.tokens[j].kind != TokenKind::Word || m.tokens[j].line != line)
                return false;
            chain.push_back({j, indexed});
            // Another "." on the same line before the name continues the chain; anything else
            // makes this name the head.
            if (j > 0 && m.tokens[j - 1].kind == TokenKind::Punct && m.tokens[j - 1].text == "." &&
                m.tokens[j - 1].line == line)
                i = j - 1;
            else
                break;
        }
        // After reversing, the head comes first and the field after the last "." comes last.
        std::reverse(chain.begin(), chain.end());
        const Token& first = m.tokens[chain[0].token];
        const Position p{first.line, first.column};
        // The head is looked up at its own position so the locals of the routine around it apply.
        Resolved r = Lookup(path, p, first.text);
        if (!r.symbol)
            return false;
        TypeRef t{r.symbol->type, r.symbol->array};
        // Only values have a type to walk; a type, constant or routine name as head gives false.
        if (r.symbol->kind != SymbolKind::Variable && r.symbol->kind != SymbolKind::Parameter &&
            r.symbol->kind != SymbolKind::Function && r.symbol->kind != SymbolKind::FunctionResult)
            return false;
        if (chain[0].indexed)
            Index(path, p, t);
        // Each later segment must name a field of the current type, compared without regard to
        // case; the first match is taken.
        for (std::size_t k = 1; k < chain.size(); ++k) {
            const std::string_view name = m.tokens[chain[k].token].text;
            bool found = false;
            for (const auto& [sym, member] : Fields(path, p, t)) {
                const std::string& fname = sym ? sym->name : member->name;
                if (SameName(fname, name)) {
                    // The field's type replaces the current one, marked as not dimensioned, so
                    // indexing it goes through its array type.
                    t = TypeRef{sym ? sym->type : member->type, false};
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
            if (chain[k].indexed)
                Index(path, p, t);
        }
        *out = t;
        return true;
    }

    // The word token that contains or ends at the position.
    static bool WordTokenAt(const FileModel& m, const Position& p, WordAt* out)
    {
        // Lines are checked against lineStarts, and lineFirstToken has one entry more than there
        // are lines, so `p.line + 1` stays in range.
        if (p.line < 0 || p.line >= int(m.lineStarts.size()))
            return false;
        for (std::size_t i = m.lineFirstToken[p.line]; i < m.lineFirstToken[p.line + 1]; ++i) {
            const Token& t = m.tokens[i];
            // The end is inclusive, so a cursor just past a word still finds it; in "a.b" column 1
            // finds "a". The first token that fits wins.
            if (t.kind == TokenKind::Word && t.column <= p.column && p.column <= t.column + t.length) {
                out->token = i;
                out->tok = &t;
                return true;
            }
        }
        return false;
    }

    // What the word token `i` of `path` names.
    Resolved ResolveToken(const std::string& path, const FileModel& m, std::size_t i)
    {
        const Token& t = m.tokens[i];
        // A word right after a "." on the same line is a field, found through the type of the
        // designator before the dot.
        if (i > 0 && m.tokens[i - 1].kind == TokenKind::Punct && m.tokens[i - 1].text == "." &&
            m.tokens[i - 1].line == t.line) {
            TypeRef type;
            Resolved r;
            if (!DesignatorType(path, m, i - 1, &type))
                return r;
            const Position p{t.line, t.column};
            // Only program record types are searched; fields of an environment record are not
            // Symbols, so they resolve to nothing here.
            Resolved rec = LookupType(path, p, type.name);
            if (rec.symbol)
                for (const Symbol& f : rec.symbol->children)
                    if (SameName(f.name, t.text)) {
                        r.symbol = &f;
                        r.path = rec.path;
                    }
            return r;
        }
        // Any other word is looked up from its own position.
        return Lookup(path, {t.line, t.column}, t.text);
    }

    // ---- documentation

    std::string EnvHover(const EnvEntry& e) const
    {
        // The declaration comes first, then the routine's summary and parameter notes when the doc
        // table has non-empty ones.
        std::string text = env.Declaration(e);
        if (e.kind == SymbolKind::SystemRoutine) {
            if (const RoutineDocRow* doc = FindRoutineDoc(e.name)) {
                if (doc->summary && *doc->summary)
                    text += std::string("\n\n") + doc->summary;
                if (doc->params && *doc->params)
                    text += std::string("\n\n") + doc->params;
            }
            text += "\n\nsystem routine " + e.value;
        } else {
            text += std::string("\n\n") + SymbolKindName(e.kind) + " of the system environment";
        }
        return text;
    }

    // The parameter text is read line by line as "name: text"; for a line "Length:  count of
    // chars" and the name "length" the result is "count of chars". Without a matching line, or
    // without docs, it is empty.
    static std::string ParamDoc(const RoutineDocRow* doc, const std::string& name)
    {
        if (!doc || !doc->params)
            return {};
        std::istringstream lines(doc->params);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos && SameName(line.substr(0, colon), name)) {
                std::size_t start = colon + 1;
                while (start < line.size() && line[start] == ' ')
                    ++start;
                return line.substr(start);
            }
        }
        return {};
    }

    // Starts with the declaration as written, then the kind; routines and record types get no "of
    // type" phrase, and a function instead gets "returning" its type.
    std::string SymbolHover(const Symbol& s, const std::string& path) const
    {
        std::string text = s.detail;
        text += "\n\n" + std::string(SymbolKindName(s.kind));
        if (!s.type.empty() && s.kind != SymbolKind::Sub && s.kind != SymbolKind::Function &&
            s.kind != SymbolKind::RecordType)
            text += std::string(s.array ? ", an array of " : " of type ") + s.type;
        if (s.kind == SymbolKind::Function && !s.type.empty())
            text += " returning " + s.type;
        text += ", declared in " + FileNameOf(path) + " line " + std::to_string(s.location.range.start.line + 1);
        return text;
    }

    // Builds "Name(p1, p2) As T" from the parameters among the routine's children, skipping its
    // other locals; with `params` given, each parameter is also added there with no documentation.
    static std::string ProgramRoutineLabel(const Symbol& r, std::vector<ParameterInfo>* params)
    {
        std::string label = r.name + "(";
        bool firstParam = true;
        for (const Symbol& p : r.children) {
            if (p.kind != SymbolKind::Parameter)
                continue;
            if (!firstParam)
                label += ", ";
            firstParam = false;
            label += p.detail;
            if (params)
                params->push_back({p.detail, {}});
        }
        label += ")";
        if (r.kind == SymbolKind::Function && !r.type.empty())
            label += " As " + r.type;
        return label;
    }
};

CKSLangService::CKSLangService() : m_impl(std::make_unique<Impl>()) {}
CKSLangService::~CKSLangService() = default;

// Splits on ";" and ":" alike: "inc;lib\sub" gives "inc" and "lib/sub".
void CKSLangService::SetIncludeDirectories(const std::string& directories)
{
    m_impl->includeDirs.clear();
    std::size_t start = 0;
    // The `<=` lets the last piece be read; empty pieces, from doubled or trailing separators or
    // an empty string, are dropped.
    while (start <= directories.size()) {
        std::size_t stop = directories.find_first_of(";:", start);
        if (stop == std::string::npos)
            stop = directories.size();
        std::string dir = directories.substr(start, stop - start);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        if (!dir.empty())
            m_impl->includeDirs.push_back(dir);
        start = stop + 1;
    }
    // The diagnostics side gets the string unchanged and splits it on its own.
    m_impl->diagnostics.SetIncludeDirectories(directories);
}

void CKSLangService::SetMainSource(const std::string& path) { m_impl->mainSource = path; }

// The whole text is parsed again and replaces any earlier model for the path.
void CKSLangService::OpenDocument(const std::string& path, std::string text)
{
    m_impl->open[path] = ReadFile(path, std::move(text));
}

void CKSLangService::SetDocumentText(const std::string& path, std::string text)
{
    OpenDocument(path, std::move(text));
}

// Applies one edit to an open document and reparses it; false leaves the document as it was.
bool CKSLangService::ChangeDocument(const std::string& path, const Range& range, std::string_view text)
{
    auto it = m_impl->open.find(path);
    if (it == m_impl->open.end())
        return false;
    const FileModel& m = *it->second;
    // Both ends must be positions on existing lines, with a column up to the line's length.
    if (!IsValidPosition(path, range.start) || !IsValidPosition(path, range.end))
        return false;
    const std::size_t a = OffsetOf(m, range.start), b = OffsetOf(m, range.end);
    // A range whose end lies before its start is refused.
    if (b < a)
        return false;
    // On "abcdefg" the range (0,2)-(0,5) with "X" gives "abXfg"; the old model is freed, so
    // pointers taken from it no longer hold.
    std::string updated = m.text;
    updated.replace(a, b - a, text);
    it->second = ReadFile(path, std::move(updated));
    return true;
}

void CKSLangService::CloseDocument(const std::string& path) { m_impl->open.erase(path); }

bool CKSLangService::IsOpen(const std::string& path) const { return m_impl->open.count(path) != 0; }

// The pointer is into the model's text and stays good only until the document is changed, reset or
// closed.
const std::string* CKSLangService::DocumentText(const std::string& path) const
{
    auto it = m_impl->open.find(path);
    return it == m_impl->open.end() ? nullptr : &it->second->text;
}

// The view excludes the line end and is empty for an unknown file or a line out of range; it
// refers to the cached model's text.
std::string_view CKSLangService::LineText(const std::string& path, int line)
{
    const FileModel* m = m_impl->Model(path);
    if (!m || line < 0 || line >= int(m->lineStarts.size()))
        return {};
    return std::string_view(m->text).substr(m->lineStarts[line], m->lineLengths[line]);
}

// Only open documents have valid positions; a column equal to the line's length, the end of the
// line, is accepted.
bool CKSLangService::IsValidPosition(const std::string& path, const Position& p) const
{
    auto it = m_impl->open.find(path);
    if (it == m_impl->open.end() || p.line < 0 || p.column < 0)
        return false;
    const FileModel& m = *it->second;
    return p.line < int(m.lineStarts.size()) && std::size_t(p.column) <= m.lineLengths[p.line];
}

std::vector<Diagnostic> CKSLangService::Diagnostics(const std::string& path, bool* busy)
{
    if (busy)
        *busy = false;
    // Every open buffer goes to the compiler, so it reads unsaved text rather than the files on
    // disk.
    std::vector<std::pair<std::string, const std::string*>> buffers;
    for (const auto& [p, m] : m_impl->open)
        buffers.emplace_back(p, &m->text);
    // An include file that no program at hand names cannot be compiled
    // on its own: it would only be told that "program" is missing.
    const std::string owner = m_impl->Owner(path);
    // The ".ksi" test ignores case.
    if (owner == path && path.size() > 4 && SameName(std::string_view(path).substr(path.size() - 4), ".ksi"))
        return {};
    // The owner is compiled, not `path`, so diagnostics for an include come from compiling the
    // program that names it.
    std::vector<Diagnostic> found = m_impl->diagnostics.Compile(owner, buffers, busy);
    // The compiler points at a token by its first column: the range covers
    // the word or number there.
    for (Diagnostic& d : found)
        if (const FileModel* m = m_impl->Model(d.path)) {
            WordAt w;
            if (Impl::WordTokenAt(*m, d.range.start, &w) && w.tok->column == d.range.start.column)
                d.range.end.column = w.tok->column + w.tok->length;
        }
    return found;
}

std::vector<Symbol> CKSLangService::Outline(const std::string& path)
{
    // A copy of the top-level declarations, each with its own children.
    const FileModel* m = m_impl->Model(path);
    return m ? m->symbols : std::vector<Symbol>{};
}

std::vector<std::pair<Symbol, std::string>> CKSLangService::WorkspaceSymbols(std::string_view query)
{
    // The files of every open document's program, each listed once.
    std::vector<std::string> files;
    for (const auto& [path, m] : m_impl->open)
        for (const std::string& f : m_impl->ProgramFiles(path))
            if (std::find(files.begin(), files.end(), f) == files.end())
                files.push_back(f);
    // Matching is a case-insensitive substring test on top-level names only; an empty query
    // matches every symbol.
    const std::string q = UpperCase(query);
    std::vector<std::pair<Symbol, std::string>> result;
    for (const std::string& f : files)
        if (const FileModel* m = m_impl->Model(f))
            for (const Symbol& s : m->symbols)
                if (UpperCase(s.name).find(q) != std::string::npos)
                    result.emplace_back(s, f);
    return result;
}

Completion CKSLangService::Complete(const std::string& path, const Position& position)
{
    Impl& d = *m_impl;
    Completion c;
    // The replace range starts empty at the cursor and is widened once a word or string part
    // before it is found.
    c.replace = {position, position};
    const FileModel* m = d.Model(path);
    if (!m || position.line < 0 || position.line >= int(m->lineStarts.size()))
        return c;
    const int line = position.line;
    // A cursor beyond the line's end is treated as being at its end.
    const int col = std::min<int>(position.column, int(m->lineLengths[line]));
    // Inside a comment nothing is offered; a cursor exactly at the comment's first column still
    // gets proposals.
    if (m->commentColumn[line] >= 0 && col > m->commentColumn[line])
        return c;

    // The tokens of the line before the cursor.
    const std::size_t first = m->lineFirstToken[line];
    // `before` ends at the first token starting at or after the cursor, so tokens [first, before)
    // begin before it.
    std::size_t before = first;
    while (before < m->lineFirstToken[line + 1] && m->tokens[before].column < col)
        ++before;
    // Inside a string: only the include line offers anything, its file names.
    if (before > first) {
        const Token& last = m->tokens[before - 1];
        // The cursor is inside a string when it lies before the string's end or the string has no
        // closing quote.
        if (last.kind == TokenKind::String && (col < last.column + last.length || !last.closed)) {
            // An include line is exactly three tokens before the cursor: "#", "include", the
            // string.
            const bool include = before - first == 3 && m->tokens[first].kind == TokenKind::Hash &&
                                 SameName(m->tokens[first + 1].text, "include");
            if (!include)
                return c;
            // The text typed so far runs from just after the opening quote to the cursor, and it
            // alone is replaced.
            const std::string typed = m->text.substr(m->lineStarts[line] + last.column + 1, col - last.column - 1);
            c.replace = {{line, last.column + 1}, position};
            std::vector<std::string> dirs = d.includeDirs;
            // After the include directories, the owner's directory is searched, matching
            // ResolveInclude's order.
            dirs.push_back(DirectoryOf(d.Owner(path)));
            std::unordered_set<std::string> seen;
            for (const std::string& dir : dirs) {
                DIR* dp = opendir(dir.c_str());
                if (!dp)
                    continue;
                while (dirent* e = readdir(dp)) {
                    std::string name = e->d_name;
                    const std::size_t dot = name.rfind('.');
                    // Only files ending in ".ksi", case ignored, are offered.
                    if (dot == std::string::npos || !SameName(name.substr(dot), ".ksi"))
                        continue;
                    // A name found in several directories is offered once, with the first
                    // directory searched as its detail.
                    if (!StartsWithName(name, typed) || !seen.insert(name).second)
                        continue;
                    c.items.push_back({name, SymbolKind::Keyword, "include file in " + dir});
                }
                closedir(dp);
            }
            std::sort(c.items.begin(), c.items.end(),
                      [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
            return c;
        }
    }
    // The word being typed.
    std::string prefix;
    std::size_t wordToken = before;
    if (before > first) {
        const Token& last = m->tokens[before - 1];
        // A cursor inside or right after a word makes the part before it the prefix: for "Count"
        // at column 0 and the cursor at column 3 the prefix is "Cou", and the replace range covers
        // columns 0 to 3.
        if (last.kind == TokenKind::Word && last.column + last.length >= col) {
            prefix = last.text.substr(0, col - last.column);
            c.replace = {{line, last.column}, position};
            wordToken = before - 1;
        }
    }
    // Only labels starting with the prefix, case ignored, are kept.
    auto add = [&](const std::string& label, SymbolKind kind, const std::string& detail) {
        if (StartsWithName(label, prefix))
            c.items.push_back({label, kind, detail});
    };
    // After "name." or "name(i).": the fields of its record.
    if (wordToken > first && m->tokens[wordToken - 1].kind == TokenKind::Punct &&
        m->tokens[wordToken - 1].text == ".") {
        TypeRef t;
        if (d.DesignatorType(path, *m, wordToken - 1, &t))
            for (const auto& [sym, member] : d.Fields(path, position, t))
                add(sym ? sym->name : member->name, SymbolKind::Field, "As " + (sym ? sym->type : member->type));
        return c;
    }
    // A directive line other than an include string offers nothing.
    if (before > first && m->tokens[first].kind == TokenKind::Hash)
        return c;
    // A name being declared gets no proposal.
    if (wordToken > first) {
        const Token& prev = m->tokens[wordToken - 1];
        // A word that is the first or second token after a declaring keyword, as in "Dim total",
        // is a new name.
        if (prev.kind == TokenKind::Word &&
            (SameName(prev.text, "sub") || SameName(prev.text, "function") || SameName(prev.text, "dim") ||
             SameName(prev.text, "const") || SameName(prev.text, "program") || SameName(prev.text, "label")) &&
            wordToken - 1 <= first + 1)
            return c;
    }
    // Names are remembered upper-cased, so a local hides a global of the same name, and program
    // names hide keywords and environment entries.
    std::unordered_set<std::string> seen;
    auto addSymbol = [&](const Symbol& s) {
        if (s.kind == SymbolKind::Program || !StartsWithName(s.name, prefix) || !seen.insert(UpperCase(s.name)).second)
            return;
        std::string detail;
        if (s.kind == SymbolKind::Sub || s.kind == SymbolKind::Function)
            detail = Impl::ProgramRoutineLabel(s, nullptr);
        else if (!s.type.empty())
            detail = "As " + s.type + (s.array ? "()" : "");
        else
            detail = SymbolKindName(s.kind);
        c.items.push_back({s.name, s.kind, detail});
    };
    // Locals of the routine at the cursor come first so they take precedence in `seen`.
    if (const Symbol* routine = Impl::RoutineAt(*m, position))
        for (const Symbol& s : routine->children)
            addSymbol(s);
    for (const std::string& f : d.ProgramFiles(path))
        if (const FileModel* fm = d.Model(f))
            for (const Symbol& s : fm->symbols)
                addSymbol(s);
    // A keyword goes into `seen` before `add` filters it by the prefix, so a keyword not offered
    // still hides an environment entry of the same name.
    for (const std::string& k : d.env.Keywords())
        if (seen.insert(UpperCase(k)).second)
            add(k, SymbolKind::Keyword, "keyword");
    for (const EnvEntry& e : d.env.Entries()) {
        if (!StartsWithName(e.name, prefix) || !seen.insert(UpperCase(e.name)).second)
            continue;
        std::string detail;
        if (e.kind == SymbolKind::SystemRoutine || e.kind == SymbolKind::StandardFunction)
            detail = d.env.Declaration(e);
        else if (e.kind == SymbolKind::Constant)
            detail = e.type + (e.value.empty() ? "" : " = " + e.value);
        else
            detail = SymbolKindName(e.kind);
        c.items.push_back({e.name, e.kind, detail});
    }
    return c;
}

std::string CKSLangService::CompletionDocumentation(std::string_view label)
{
    // Only environment names have documentation; any other label yields an empty string.
    if (const EnvEntry* e = m_impl->env.Find(label))
        return m_impl->EnvHover(*e);
    return {};
}

bool CKSLangService::Signature(const std::string& path, const Position& position, SignatureHelp* help)
{
    Impl& d = *m_impl;
    const FileModel* m = d.Model(path);
    if (!m || position.line < 0 || position.line >= int(m->lineStarts.size()))
        return false;
    const int line = position.line;
    if (m->commentColumn[line] >= 0 && position.column > m->commentColumn[line])
        return false;
    // `end` is the first token at or after the cursor; the walk below goes back from just before
    // it.
    std::size_t end = m->lineFirstToken[line];
    while (end < m->lineFirstToken[line + 1] && m->tokens[end].column < position.column)
        ++end;
    int depth = 0, commas = 0;
    // Walks backwards counting depth: matched pairs are skipped, commas at depth 0 give the
    // argument index, and the first unmatched "(" is the call. For "Foo(a, b(1), " this gives Foo
    // with active parameter 2.
    for (std::size_t i = end; i-- > m->lineFirstToken[line];) {
        const Token& t = m->tokens[i];
        // A string running past the cursor means the cursor is inside it.
        if (t.kind == TokenKind::String && t.column + t.length > position.column)
            return false;  // inside a string
        if (t.kind != TokenKind::Punct)
            continue;
        if (t.text == ")")
            ++depth;
        else if (t.text == "(" && depth > 0)
            --depth;
        else if (t.text == "," && depth == 0)
            ++commas;
        else if (t.text == "(" && depth == 0) {
            // The "(" must follow a name on the same line; a bare parenthesis is not a call.
            if (i == m->lineFirstToken[line] || m->tokens[i - 1].kind != TokenKind::Word)
                return false;
            const Token& callee = m->tokens[i - 1];
            // The callee is looked up at its own position, so a local routine name is found the
            // same way as in Lookup.
            Resolved r = d.Lookup(path, {callee.line, callee.column}, callee.text);
            *help = SignatureHelp{};
            help->activeParameter = commas;
            if (r.symbol && (r.symbol->kind == SymbolKind::Sub || r.symbol->kind == SymbolKind::Function)) {
                help->label = Impl::ProgramRoutineLabel(*r.symbol, &help->parameters);
                return true;
            }
            // A system routine's labels come from its members, each with its own notes from the
            // doc table.
            if (r.env && r.env->kind == SymbolKind::SystemRoutine) {
                const RoutineDocRow* doc = FindRoutineDoc(r.env->name);
                help->label = r.env->name + "(";
                for (std::size_t k = 0; k < r.env->members.size(); ++k) {
                    const std::string label = CKSLangEnv::ParameterLabel(r.env->members[k]);
                    help->label += (k ? ", " : "") + label;
                    help->parameters.push_back({label, Impl::ParamDoc(doc, r.env->members[k].name)});
                }
                help->label += ")";
                if (doc && doc->summary)
                    help->documentation = doc->summary;
                return true;
            }
            if (r.env && r.env->kind == SymbolKind::StandardFunction) {
                // "Function Mid$(String, StartNumber, [Length])": its parameters
                // are the parts between the parentheses.
                const std::string& sig = d.env.Declaration(*r.env);
                help->label = sig;
                const std::size_t open = sig.find('('), close = sig.rfind(')');
                // The test `close > open + 1` leaves out an empty parameter list.
                if (open != std::string::npos && close != std::string::npos && close > open + 1) {
                    std::string inner = sig.substr(open + 1, close - open - 1);
                    std::size_t start = 0;
                    // Each comma-separated part becomes one parameter with only leading spaces
                    // removed, so an optional one stays written as "[Length]".
                    while (start <= inner.size()) {
                        std::size_t comma = inner.find(',', start);
                        if (comma == std::string::npos)
                            comma = inner.size();
                        std::string part = inner.substr(start, comma - start);
                        while (!part.empty() && part.front() == ' ')
                            part.erase(0, 1);
                        help->parameters.push_back({part, {}});
                        start = comma + 1;
                    }
                }
                return true;
            }
            // Any other name, such as an indexed variable, gives no signature.
            return false;
        }
    }
    return false;
}

bool CKSLangService::HoverAt(const std::string& path, const Position& position, Hover* hover)
{
    Impl& d = *m_impl;
    const FileModel* m = d.Model(path);
    WordAt w;
    if (!m || !Impl::WordTokenAt(*m, position, &w))
        return false;
    Resolved r = d.ResolveToken(path, *m, w.token);
    // The range is the whole word token, whatever column the cursor was at.
    hover->range = {{w.tok->line, w.tok->column}, {w.tok->line, w.tok->column + w.tok->length}};
    // A program declaration wins over the environment, as in Lookup.
    if (r.symbol) {
        hover->text = d.SymbolHover(*r.symbol, r.path);
        return true;
    }
    if (r.env) {
        hover->text = d.EnvHover(*r.env);
        return true;
    }
    return false;
}

std::vector<Location> CKSLangService::Definition(const std::string& path, const Position& position)
{
    Impl& d = *m_impl;
    const FileModel* m = d.Model(path);
    WordAt w;
    if (!m || !Impl::WordTokenAt(*m, position, &w))
        return {};
    Resolved r = d.ResolveToken(path, *m, w.token);
    // Environment entries have no location, so only program declarations lead anywhere.
    if (!r.symbol)
        return {};
    return {r.symbol->location};
}

std::vector<Location> CKSLangService::References(const std::string& path, const Position& position)
{
    Impl& d = *m_impl;
    const FileModel* m = d.Model(path);
    WordAt w;
    if (!m || !Impl::WordTokenAt(*m, position, &w))
        return {};
    const Resolved target = d.ResolveToken(path, *m, w.token);
    if (!target.symbol)
        return {};
    // Tokens are first picked by name, case ignored, and then each is resolved again and kept only
    // when it reaches the same declaration, so a same-named local in another routine or a field of
    // another record is left out.
    const std::string name = target.symbol->name;
    std::vector<Location> found;
    for (const std::string& f : d.ProgramFiles(path)) {
        const FileModel* fm = d.Model(f);
        if (!fm)
            continue;
        for (std::size_t i = 0; i < fm->tokens.size(); ++i) {
            const Token& t = fm->tokens[i];
            if (t.kind != TokenKind::Word || !SameName(t.text, name))
                continue;
            // Declarations are compared by address, which holds because all of them come from the
            // same cached models during this call.
            if (d.ResolveToken(f, *fm, i).symbol == target.symbol)
                found.push_back({f, {{t.line, t.column}, {t.line, t.column + t.length}}});
        }
    }
    return found;
}

namespace {
// Records every run the formatter's classifier reports, with its byte offset, length, class and
// whether it is a word.
class RunCollector : public CHHTokenSink {
public:
    struct Run {
        std::size_t start, length;
        HHTokenClass cls;
        bool word;
    };
    std::vector<Run> runs;
    void Token(std::size_t start, std::size_t length, HHTokenClass cls, bool isWord) override
    {
        runs.push_back({start, length, cls, isWord});
    }
};

Position PositionOf(const FileModel& m, std::size_t offset)
{
    auto it = std::upper_bound(m.lineStarts.begin(), m.lineStarts.end(), offset);
    const int line = int(it - m.lineStarts.begin()) - 1;
    return {line, int(offset - m.lineStarts[line])};
}

}  // namespace

std::vector<TextEdit> CKSLangService::Format(const std::string& path)
{
    const FileModel* m = m_impl->Model(path);
    if (!m)
        return {};
    const CKSSFormater& formater = m_impl->env.Formater();
    // The classifier writes one class per byte of the text.
    std::vector<HHTokenClass> classes(m->text.size());
    RunCollector runs;
    formater.Classify(m->text, classes.data(), &runs);
    std::vector<TextEdit> edits;
    for (const RunCollector::Run& r : runs.runs) {
        if (!r.word)
            continue;
        std::string word = m->text.substr(r.start, r.length);
        // An edit is made only when CorrectCase returns true, and its new text is the word as that
        // call leaves it; each edit covers exactly the word's range.
        if (formater.CorrectCase(word, r.cls)) {
            const Position p = PositionOf(*m, r.start);
            edits.push_back({{p, {p.line, p.column + int(r.length)}}, word});
        }
    }
    return edits;
}

std::vector<ColouredRun> CKSLangService::Colouring(const std::string& path)
{
    Impl& d = *m_impl;
    const FileModel* m = d.Model(path);
    if (!m)
        return {};
    // Upper-cased names of the program's routines from all of its files, so a call is recognised
    // in any file of the program.
    std::unordered_set<std::string> routines;
    for (const std::string& f : d.ProgramFiles(path))
        if (const FileModel* fm = d.Model(f))
            for (const Symbol& s : fm->symbols)
                if (s.kind == SymbolKind::Sub || s.kind == SymbolKind::Function)
                    routines.insert(UpperCase(s.name));
    std::vector<HHTokenClass> classes(m->text.size());
    RunCollector runs;
    d.env.Formater().Classify(m->text, classes.data(), &runs);
    std::vector<ColouredRun> result;
    for (const RunCollector::Run& r : runs.runs) {
        int category = KSCategoryOfClass(r.cls);
        // An unclassified word that names a program routine gets category 10.
        if (category == 0 && r.word && routines.count(UpperCase(m->text.substr(r.start, r.length))))
            category = 10;
        // Runs still at category 0 are not reported.
        if (category == 0)
            continue;
        bool type = false;
        // For category 6 the type flag is set unless the environment lists the word as a constant;
        // a word unknown to the environment counts as a type.
        if (category == 6) {
            const std::string word = m->text.substr(r.start, r.length);
            const EnvEntry* e = d.env.Find(word);
            type = !e || e->kind != SymbolKind::Constant;
        }
        result.push_back({PositionOf(*m, r.start), int(r.length), category, type});
    }
    return result;
}

}  // namespace kslang
