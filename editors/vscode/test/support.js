// What the tests share: the kshighlight under test, the TextMate engine that
// Code uses loaded with our grammar, and a source's lines as Code sees them.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const { CATEGORIES, GRAMMAR_PATH } = require('../scripts/generate-grammar.js');

const REPO = path.resolve(__dirname, '..', '..', '..');

// The kshighlight to compare with: $KSHIGHLIGHT, else the one of the build tree.
function kshighlightPath() {
  const p = path.resolve(process.env.KSHIGHLIGHT || path.join(REPO, 'build', 'bin', 'kshighlight'));
  if (!fs.existsSync(p)) throw new Error(`no kshighlight at ${p}: build it, or set KSHIGHLIGHT`);
  return p;
}

function kshighlight(args) {
  return execFileSync(kshighlightPath(), args, { encoding: 'utf8', maxBuffer: 64 << 20 });
}

let grammarPromise;
// The committed grammar, loaded the way Code loads it.
function loadGrammar() {
  if (!grammarPromise) {
    const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
    const onigLib = oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength)).then(() => ({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }));
    const registry = new vsctm.Registry({
      onigLib,
      loadGrammar: async (scopeName) =>
        scopeName === 'source.kestrel'
          ? vsctm.parseRawGrammar(fs.readFileSync(GRAMMAR_PATH, 'utf8'), GRAMMAR_PATH)
          : null,
    });
    grammarPromise = registry.loadGrammar('source.kestrel');
  }
  return grammarPromise;
}

const CATEGORY_OF_SCOPE = new Map(CATEGORIES.filter((c) => c.scope).map((c, _i) => [c.scope, CATEGORIES.indexOf(c)]));

// The category a token's scopes stand for: 0 when none; an error text when
// more than one category scope is on the token.
function categoryOfScopes(scopes) {
  const found = scopes.filter((s) => CATEGORY_OF_SCOPE.has(s));
  if (found.length > 1) return `several category scopes: ${found.join(' ')}`;
  return found.length ? CATEGORY_OF_SCOPE.get(found[0]) : 0;
}

// The lines of a source as Code splits them (at CR LF, CR or LF), each as
// bytes.
function splitLines(bytes) {
  const lines = [];
  let start = 0;
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] === 0x0d || bytes[i] === 0x0a) {
      lines.push(bytes.subarray(start, i));
      if (bytes[i] === 0x0d && bytes[i + 1] === 0x0a) ++i;
      start = i + 1;
    }
  }
  if (start < bytes.length) lines.push(bytes.subarray(start));
  return lines;
}

// A line's text as Code shows it (UTF-8 when the whole file is; otherwise
// a byte per character), with the byte at which each UTF-16 unit starts.
function decodeLine(bytes, utf8) {
  const text = utf8 ? new TextDecoder('utf-8').decode(bytes) : bytes.toString('latin1');
  const byteOfUnit = [];
  let b = 0;
  for (const ch of text) {
    const n = utf8 ? Buffer.byteLength(ch, 'utf8') : 1;
    for (let u = 0; u < ch.length; ++u) byteOfUnit.push(b);
    b += n;
  }
  return { text, byteOfUnit };
}

function isUtf8(bytes) {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// Compares the grammar's scopes with kshighlight's categories for every
// character of `file`; gives the disagreements as "file:line:col: ..." texts,
// one per run of characters.
async function compareFile(file, label = file) {
  const grammar = await loadGrammar();
  const bytes = fs.readFileSync(file);
  const utf8 = isUtf8(bytes);
  const lines = splitLines(bytes);
  const expected = kshighlight(['--categories', file]).split('\n');
  const problems = [];
  if (expected.length !== lines.length + 1)
    return [`${label}: kshighlight gives ${expected.length - 1} lines, Code ${lines.length}`];
  let ruleStack = vsctm.INITIAL;
  lines.forEach((lineBytes, l) => {
    const digits = expected[l];
    const { text, byteOfUnit } = decodeLine(lineBytes, utf8);
    const result = grammar.tokenizeLine(text, ruleStack);
    ruleStack = result.ruleStack;
    const got = new Array(text.length).fill(0);
    const scopesAt = new Array(text.length).fill('');
    for (const t of result.tokens) {
      const cat = categoryOfScopes(t.scopes);
      for (let i = t.startIndex; i < Math.min(t.endIndex, text.length); ++i) {
        got[i] = cat;
        scopesAt[i] = t.scopes.join(' ');
      }
    }
    let run = null;
    const flush = () => {
      if (run) problems.push(`${label}:${l + 1}:${run.col}: ${JSON.stringify(run.text)} is ${run.want} for kshighlight, ${run.have} in the grammar (${run.scopes})`);
      run = null;
    };
    for (let i = 0; i < text.length; ++i) {
      const wantIndex = parseInt(digits[byteOfUnit[i]], 16);
      const want = CATEGORIES[wantIndex] ? CATEGORIES[wantIndex].name : `category ${digits[byteOfUnit[i]]}`;
      const have = typeof got[i] === 'number' ? CATEGORIES[got[i]].name : got[i];
      if (want === have) {
        flush();
        continue;
      }
      if (run && run.want === want && run.have === have) {
        run.text += text[i];
      } else {
        flush();
        run = { col: i + 1, text: text[i], want, have, scopes: scopesAt[i] };
      }
    }
    flush();
  });
  return problems;
}

module.exports = { REPO, kshighlight, kshighlightPath, loadGrammar, compareFile, splitLines };
