// The language service on any text: every question at positions taken
// from the input must answer without crashing, whatever half-typed source
// it is asked about.  Diagnostics are left out: the compiler has a
// harness of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lang/KSLangService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kslang::CKSLangService service;
    const std::string path = "/fuzz/main.kss";
    std::string text(reinterpret_cast<const char*>(data), size);
    service.OpenDocument(path, text);
    service.Outline(path);
    service.Format(path);
    service.Colouring(path);
    service.WorkspaceSymbols("a");
    // Positions: every tenth byte of the input names a line and a column.
    int line = 0;
    for (size_t i = 0; i < size; i += 10) {
        const kslang::Position p{line % 64, int(data[i])};
        line += data[i] & 7;
        if (!service.IsValidPosition(path, p))
            continue;
        service.Complete(path, p);
        kslang::SignatureHelp help;
        service.Signature(path, p, &help);
        kslang::Hover hover;
        service.HoverAt(path, p, &hover);
        service.Definition(path, p);
        service.References(path, p);
        service.ChangeDocument(path, {p, p}, ".");
    }
    service.CloseDocument(path);
    return 0;
}
