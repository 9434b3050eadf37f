#!/usr/bin/env node
// Writes the TextMate grammar of Kestrel from the words KSStudio's colouring
// knows, so that Code colours a source the way KSStudio does.
//
// The word lists come from `kshighlight --words`, which reads the same
// tables as the editor (the environment's rows and the language's keyword
// table); nothing here names a word of the environment. The rest of the
// grammar follows the editor's scanner rule by rule: a line is scanned from
// left to right into tokens, and every token that the scanner would take
// whole (a word, a number, a string, a comment) is matched whole here too,
// so that no rule can start in the middle of another's token.
//
//   node scripts/generate-grammar.js KSHIGHLIGHT           writes the grammar
//   node scripts/generate-grammar.js KSHIGHLIGHT --check   exits 1 when the
//                                                          committed one differs
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const GRAMMAR_PATH = path.join(__dirname, '..', 'syntaxes', 'kestrel.tmLanguage.json');

// KSStudio's eleven colouring categories, by index, with the class name that
// kshighlight gives each and the one scope that stands for it. "Default" is
// text without a category scope; nothing produces "User Defined 2" yet.
const CATEGORIES = [
  { name: 'default', scope: null },
  { name: 'keyword', scope: 'keyword.control.kestrel' },
  { name: 'comment', scope: 'comment.line.apostrophe.kestrel' },
  { name: 'string', scope: 'string.quoted.kestrel' },
  { name: 'number', scope: 'constant.numeric.kestrel' },
  { name: 'operator', scope: 'keyword.operator.kestrel' },
  { name: 'constant', scope: 'support.constant.kestrel' },
  { name: 'function', scope: 'support.function.builtin.kestrel' },
  { name: 'preprocessor', scope: 'keyword.control.directive.kestrel' },
  { name: 'user-defined-1', scope: 'support.function.system.kestrel' },
  { name: 'user-defined-2', scope: 'support.other.user2.kestrel' },
];

function scopeOf(categoryName) {
  const c = CATEGORIES.find((c) => c.name === categoryName);
  if (!c) throw new Error(`unknown colouring category '${categoryName}'`);
  return c.scope;
}

// A word goes on while letters, digits, "_" and "$" follow; it starts with a
// letter or "$" (a "_" or a digit cannot start one).
const WORD_START = '[A-Za-z$]';
const WORD_REST = '[A-Za-z0-9_$]';
const WORD_END = `(?!${WORD_REST})`;

// Parses `kshighlight --words`: "category word" per line.
function parseWordList(text) {
  const lists = new Map();
  for (const line of text.split('\n')) {
    if (line === '') continue;
    const m = /^(\S+) (\S+)$/.exec(line);
    if (!m) throw new Error(`unexpected line in the word list: '${line}'`);
    scopeOf(m[1]);
    if (!/^[A-Za-z0-9_$]+$/.test(m[2])) throw new Error(`not a word: '${m[2]}'`);
    if (!lists.has(m[1])) lists.set(m[1], []);
    // The scanner never starts a word at "_" ("_Token" is "_" and "Token"),
    // so such names of the tables are never coloured.
    if (/^[A-Za-z$]/.test(m[2])) lists.get(m[1]).push(m[2].toUpperCase());
  }
  return lists;
}

// Letters are spelled out as [Aa] rather than matched under (?i): the
// regular expression engine folds case the Unicode way, so that under (?i)
// the Kelvin sign would match "K" and the ligature "st" the two letters,
// where the editor knows only the 52 ASCII letters.
function charRegex(c) {
  if (/[A-Z]/.test(c)) return `[${c}${c.toLowerCase()}]`;
  return /[0-9_]/.test(c) ? c : '\\' + c;
}

// An alternation of the words in any mix of case, factored by common
// prefixes so that a thousand constants cost a walk down a tree, not a
// thousand tries.
function wordsRegex(words) {
  const root = { children: new Map(), end: false };
  for (const w of words) {
    let node = root;
    for (const c of w) {
      if (!node.children.has(c)) node.children.set(c, { children: new Map(), end: false });
      node = node.children.get(c);
    }
    node.end = true;
  }
  const emit = (node) => {
    const keys = [...node.children.keys()].sort();
    const alts = keys.map((k) => charRegex(k) + emit(node.children.get(k)));
    if (alts.length === 0) return '';
    if (node.end) return `(?:${alts.join('|')})?`;
    return alts.length === 1 ? alts[0] : `(?:${alts.join('|')})`;
  };
  return emit(root);
}

// A number starts with a digit. "0x" with hexadecimal digits is one number;
// otherwise the scanner takes digits, at most one ".", at most one "-" and
// one exponent letter, and after the exponent one more "."; it stops at the
// first character that it may not take. Each optional step below is taken
// whenever its character comes, exactly as the scanner does, so the first
// match is the scanner's token.
function numberRegex() {
  const rest = (dot, minus, exponent) => {
    const steps = [];
    if (!dot) steps.push('\\.' + rest(true, minus, exponent));
    if (!minus) steps.push('-' + rest(dot, true, exponent));
    if (!exponent) steps.push('[Ee]' + rest(false, minus, true));
    return '[0-9]*' + (steps.length ? `(?:${steps.join('|')})?` : '');
  };
  return `0[xX][0-9A-Fa-f]+|[0-9]${rest(false, false, false)}`;
}

function buildGrammar(wordListText) {
  const lists = parseWordList(wordListText);
  // One rule for all words: each known list is a group that carries its
  // category's scope, and a word of no list is taken whole without one.
  // (One expression searched along a line, rather than one per list.)
  // (A list without words would match the empty text everywhere, so it is
  // left out.)
  const wordRule = (categories) => {
    categories = categories.filter((c) => lists.has(c) && lists.get(c).length > 0);
    const known = categories.map((c) => `(${wordsRegex(lists.get(c))})`).join('|');
    return {
      match: (known ? `(?:${known})${WORD_END}|` : '') + `${WORD_START}${WORD_REST}*`,
      captures: Object.fromEntries(categories.map((c, i) => [String(i + 1), { name: scopeOf(c) }])),
    };
  };
  const wordCategories = [...lists.keys()].filter((c) => c !== 'preprocessor');
  const tokens = ['#comment', '#string', '#number'];
  return {
    $comment:
      'Generated by scripts/generate-grammar.js from the words of kshighlight --words; do not edit. ' +
      'Each scope stands for one of KSStudio\'s colouring categories.',
    name: 'Kestrel',
    scopeName: 'source.kestrel',
    fileTypes: ['kss', 'ksi'],
    patterns: [
      { include: '#preprocessor-line' },
      ...tokens.map((t) => ({ include: t })),
      { include: '#words' },
      { include: '#operator' },
    ],
    repository: {
      // A "#" as the first token of a line makes it a preprocessor line: its
      // words are looked up only among the preprocessor's, and "<...>" is a
      // file name, to the first ">" not preceded by a backslash.
      'preprocessor-line': {
        begin: '^[ \\t]*(#)',
        beginCaptures: { 1: { name: scopeOf('preprocessor') } },
        end: '$',
        patterns: [
          { name: scopeOf('string'), match: '<(?:.*?(?<!\\\\)>|.*)' },
          ...tokens.map((t) => ({ include: t })),
          wordRule(['preprocessor']),
          { include: '#operator' },
        ],
      },
      // The rest of the line from an apostrophe, wherever it stands outside
      // a string.
      comment: { name: scopeOf('comment'), match: "'.*" },
      // To the next double quote or the end of the line; a doubled quote
      // closes one string and opens the next.
      string: { name: scopeOf('string'), match: '"[^"\\n]*"?' },
      number: { name: scopeOf('number'), match: numberRegex() },
      // Known words take their category; any other word is plain text but is
      // taken whole, so that nothing matches inside it.
      words: wordRule(wordCategories),
      operator: { name: scopeOf('operator'), match: '[-+*/\\\\^<>=,()]' },
    },
  };
}

function grammarText(wordListText) {
  return JSON.stringify(buildGrammar(wordListText), null, 2) + '\n';
}

function main(argv) {
  const [kshighlight, option] = argv;
  if (!kshighlight || (option !== undefined && option !== '--check')) {
    process.stderr.write('usage: generate-grammar.js KSHIGHLIGHT [--check]\n');
    return 2;
  }
  const text = grammarText(execFileSync(kshighlight, ['--words'], { encoding: 'utf8' }));
  if (option === '--check') {
    const committed = fs.existsSync(GRAMMAR_PATH) ? fs.readFileSync(GRAMMAR_PATH, 'utf8') : '';
    if (committed !== text) {
      process.stderr.write(
        `${path.relative(process.cwd(), GRAMMAR_PATH)} differs from the grammar generated from ` +
          `kshighlight's words: run "node scripts/generate-grammar.js ${kshighlight}" and commit it\n`,
      );
      return 1;
    }
    return 0;
  }
  fs.writeFileSync(GRAMMAR_PATH, text);
  return 0;
}

module.exports = { CATEGORIES, buildGrammar, grammarText, parseWordList, GRAMMAR_PATH };

if (require.main === module) process.exitCode = main(process.argv.slice(2));
