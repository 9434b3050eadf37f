// Tokenises a source line by line with the extension's grammar in the
// TextMate engine that Code uses, as Code does for a file it opens, and
// prints the lines per second of the fastest of a few rounds.
//
//   node bench/grammar/tokenise.js FILE [ROUNDS]
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const ext = path.join(__dirname, '..', '..', 'editors', 'vscode');
const { loadGrammar, splitLines } = require(path.join(ext, 'test', 'support.js'));
const vsctm = require(require.resolve('vscode-textmate', { paths: [ext] }));

async function main() {
  const [file, rounds = '5'] = process.argv.slice(2);
  if (!file) throw new Error('usage: tokenise.js FILE [ROUNDS]');
  const grammar = await loadGrammar();
  const lines = splitLines(fs.readFileSync(file)).map((b) => b.toString('latin1'));
  let best = Infinity;
  for (let r = 0; r < Number(rounds); ++r) {
    const t0 = process.hrtime.bigint();
    let stack = vsctm.INITIAL;
    for (const line of lines) stack = grammar.tokenizeLine(line, stack).ruleStack;
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  console.log(`${path.basename(file)}: ${lines.length} lines in ${best.toFixed(3)} s, ` +
              `${Math.round(lines.length / best)} lines/s, ${(best * 1e6 / lines.length).toFixed(1)} us a line`);
}

main().catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});
