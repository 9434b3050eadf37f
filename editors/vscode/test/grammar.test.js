// The grammar colours like KSStudio: every character of the examples and of
// the fixtures gets the scope of the category that kshighlight gives it.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { REPO, kshighlight, compareFile } = require('./support.js');
const { grammarText, GRAMMAR_PATH } = require('../scripts/generate-grammar.js');

function sources(dir) {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .filter((e) => e.isFile() && /\.(kss|ksi)$/i.test(e.name))
    .map((e) => path.join(dir, e.name));
}

test('the committed grammar is the one generated from the colouring tables', () => {
  const generated = grammarText(kshighlight(['--words']));
  assert.ok(
    fs.readFileSync(GRAMMAR_PATH, 'utf8') === generated,
    'syntaxes/kestrel.tmLanguage.json is out of date: run "npm run grammar -- KSHIGHLIGHT" and commit it',
  );
});

const files = [
  ...sources(path.join(REPO, 'examples')),
  ...sources(path.join(REPO, 'examples', 'errors')),
  ...sources(path.join(__dirname, 'fixtures')),
];

test('there are sources to compare', () => {
  assert.ok(files.length >= 10, `only ${files.length} sources found`);
});

for (const file of files) {
  const label = path.relative(REPO, file);
  test(`every character of ${label} agrees with kshighlight`, async () => {
    const problems = await compareFile(file, label);
    assert.deepStrictEqual(problems.slice(0, 40), [], `${problems.length} disagreements`);
  });
}
