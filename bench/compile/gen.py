#!/usr/bin/env python3
"""Writes a large Kestrel program near the compiler's limits and a Lua
program of the same shape, for comparing compile times.

usage: gen.py OUTDIR
Writes OUTDIR/big.kss, OUTDIR/big.lua and OUTDIR/small.kss.
"""
import os
import sys

GLOBALS = 2400          # global variables (the program may name 2944 globals)
CONSTS = 150            # global constants
GLOBAL_SUBS = 20        # the most ordinary global subs a program may have
LOCAL_ROUTINES = 240    # private subs and functions
STATEMENTS = 60         # statement groups per private routine
TOKENS_PER_SUB = 90     # distinct dialog texts per global sub (1800 tokens)
TYPES = ["Integer", "Double", "String*20", "Logical"]


def global_groups():
    """Indices of the Integer, Double and String globals."""
    return tuple([i for i in range(GLOBALS) if i % 4 == t] for t in range(3))


def statement_plan(r):
    """Kind and variables of each statement group of private routine r: the
    same in both languages, so that the two programs have the same shape."""
    ints, dbls, strs = global_groups()
    for k in range(STATEMENTS):
        yield (k, k % 6, ints[(r * STATEMENTS + k) % len(ints)],
               dbls[(r * 7 + k) % len(dbls)], strs[(r * 11 + k) % len(strs)])


def global_sub_body(s):
    """Statements of global sub s, written alike in both languages: dialogs
    with distinct texts and calls of the private routines."""
    out = []
    for k in range(TOKENS_PER_SUB):
        r = (s * TOKENS_PER_SUB + k) % LOCAL_ROUTINES
        if k % 2 == 0:
            out.append(f"  MMI_CreateTextDialog({k % 9 + 1}, \"Caption {s} {k}\", \"Right {s}\", \"Help text {s} {k}\")")
        elif r % 3 == 2:
            out.append(f"  n = F{r:03d}({k}, d)")
        else:
            out.append(f"  P{r:03d}({k}, d)")
    return out


def kestrel():
    out = ["' Generated benchmark program: many globals, 20 global subs,",
           "' many private routines, long routines, strings and tokens.",
           "Program Big", ""]
    for i in range(CONSTS):
        out.append(f"Const K{i:04d} = {i * 3 + 1}")
    out.append("Type Pt")
    out.append("  x As Double")
    out.append("  y As Double")
    out.append("  name As String*30")
    out.append("End Pt")
    out.append("Dim pts(50) As Pt")
    for i in range(GLOBALS):
        out.append(f"Dim g{i:04d} As {TYPES[i % 4]}")
    out.append("")
    for r in range(LOCAL_ROUTINES):
        is_fn = r % 3 == 2
        head = (f"Function F{r:03d}(byval a As Integer, b As Double) As Integer" if is_fn
                else f"Sub P{r:03d}(byval a As Integer, b As Double)")
        out.append(head)
        out.append("  Dim i As Integer")
        out.append("  Dim t As Double")
        out.append("  Dim s As String*40")
        for k, kind, gi, gd, gs in statement_plan(r):
            if kind == 0:
                out.append(f"  g{gi:04d} = a * {k + 2} + K{(r + k) % CONSTS:04d} - i")
            elif kind == 1:
                out.append(f"  t = b / {k + 1}.5 + g{gd:04d} * 2")
            elif kind == 2:
                out.append(f"  s = \"L{r}_{k}\" + Left$(g{gs:04d}, 3)")
            elif kind == 3:
                out.append(f"  If a > {k} And t < {k * 10}.0 Then")
                out.append(f"    g{gi:04d} = g{gi:04d} + 1")
                out.append("  ElseIf a = 0 Then")
                out.append(f"    g{gs:04d} = \"zero\"")
                out.append("  Else")
                out.append("    t = t - 1")
                out.append("  End If")
            elif kind == 4:
                out.append(f"  For i = 1 To {k + 5}")
                out.append(f"    g{gd:04d} = g{gd:04d} + i * 0.5")
                out.append("  Next i")
            else:
                out.append("  Select Case a")
                out.append(f"  Case 1, {k + 2}")
                out.append(f"    g{gi:04d} = {k}")
                out.append("  Case Else")
                out.append("    Do While t > 1")
                out.append("      t = t / 2")
                out.append("    Loop")
                out.append("  End Select")
        if is_fn:
            out.append(f"  F{r:03d} = a + i")
            out.append(f"End F{r:03d}")
        else:
            out.append(f"End P{r:03d}")
        out.append("")
    for s in range(GLOBAL_SUBS):
        out.append(f"Global Sub G{s:02d}")
        out.append("  Dim d As Double")
        out.append("  Dim n As Integer")
        out.extend(global_sub_body(s))
        out.append(f"End G{s:02d}")
        out.append("")
    out.append("End Big")
    return "\n".join(out) + "\n"


def lua():
    out = ["-- Generated benchmark program of the same shape as big.kss", ""]
    for i in range(CONSTS):
        out.append(f"local K{i:04d} = {i * 3 + 1}")
    out.append("pts = {}")
    init = {0: "0", 1: "0.0", 2: '""', 3: "false"}
    for i in range(GLOBALS):
        out.append(f"g{i:04d} = {init[i % 4]}")
    out.append("")
    for r in range(LOCAL_ROUTINES):
        is_fn = r % 3 == 2
        name = f"F{r:03d}" if is_fn else f"P{r:03d}"
        out.append(f"function {name}(a, b)")
        out.append("  local i = 0")
        out.append("  local t = 0.0")
        out.append('  local s = ""')
        for k, kind, gi, gd, gs in statement_plan(r):
            if kind == 0:
                out.append(f"  g{gi:04d} = a * {k + 2} + K{(r + k) % CONSTS:04d} - i")
            elif kind == 1:
                out.append(f"  t = b / {k + 1}.5 + g{gd:04d} * 2")
            elif kind == 2:
                out.append(f"  s = \"L{r}_{k}\" .. string.sub(g{gs:04d}, 1, 3)")
            elif kind == 3:
                out.append(f"  if a > {k} and t < {k * 10}.0 then")
                out.append(f"    g{gi:04d} = g{gi:04d} + 1")
                out.append("  elseif a == 0 then")
                out.append(f"    g{gs:04d} = \"zero\"")
                out.append("  else")
                out.append("    t = t - 1")
                out.append("  end")
            elif kind == 4:
                out.append(f"  for i = 1, {k + 5} do")
                out.append(f"    g{gd:04d} = g{gd:04d} + i * 0.5")
                out.append("  end")
            else:
                out.append(f"  if a == 1 or a == {k + 2} then")
                out.append(f"    g{gi:04d} = {k}")
                out.append("  else")
                out.append("    while t > 1 do")
                out.append("      t = t / 2")
                out.append("    end")
                out.append("  end")
        if is_fn:
            out.append("  return a + i")
        out.append("end")
        out.append("")
    for s in range(GLOBAL_SUBS):
        out.append(f"function G{s:02d}()")
        out.append("  local d = 0.0")
        out.append("  local n = 0")
        out.extend(global_sub_body(s))
        out.append("end")
        out.append("")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return
    # An option-like word is never taken for the directory to write into.
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__.strip().splitlines()[-2])
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "big.kss"), "w", newline="\n") as f:
        f.write(kestrel())
    with open(os.path.join(outdir, "big.lua"), "w", newline="\n") as f:
        f.write(lua())
    with open(os.path.join(outdir, "small.kss"), "w", newline="\n") as f:
        f.write("Program Small\nEnd Small\n")


if __name__ == "__main__":
    main()
