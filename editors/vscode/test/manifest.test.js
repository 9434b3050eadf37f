// What the package declares: its files, its version, the editing rules and
// the snippets, which must expand into Kestrel that the compiler accepts.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { REPO } = require('./support.js');

const ROOT = path.join(__dirname, '..');
const manifest = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
const readJson = (rel) => JSON.parse(fs.readFileSync(path.join(ROOT, rel), 'utf8'));

test('the extension has the version of the toolchain packages', () => {
  const cmake = fs.readFileSync(path.join(REPO, 'cmake', 'packaging.cmake'), 'utf8');
  const m = /set\(KESTREL_PACKAGE_VERSION (\S+)\)/.exec(cmake);
  assert.ok(m, 'no KESTREL_PACKAGE_VERSION in cmake/packaging.cmake');
  assert.strictEqual(manifest.version, m[1]);
});

test('every file the manifest names is there and is valid JSON', () => {
  const c = manifest.contributes;
  const files = [
    manifest.main,
    ...c.languages.map((l) => l.configuration),
    ...c.grammars.map((g) => g.path),
    ...c.snippets.map((s) => s.path),
  ];
  for (const f of files) assert.ok(fs.existsSync(path.join(ROOT, f)), f);
  for (const f of files.filter((f) => f.endsWith('.json'))) readJson(f);
  assert.deepStrictEqual(c.languages[0].extensions, ['.kss', '.ksi']);
  assert.strictEqual(c.grammars[0].language, c.languages[0].id);
  assert.strictEqual(c.debuggers[0].type, 'kestrel');
  assert.strictEqual(c.debuggers[0].program, 'ksdap');
});

test('the launch configuration knows every option of ksdap', () => {
  const attrs = manifest.contributes.debuggers[0].configurationAttributes;
  assert.deepStrictEqual(Object.keys(attrs.launch.properties).sort(), [
    'build', 'catchErrors', 'entryPoint', 'port', 'project', 'speed', 'stopOnEntry',
  ]);
  assert.deepStrictEqual(attrs.launch.required, ['project']);
  assert.ok(attrs.attach.properties.project);
  for (const s of manifest.contributes.debuggers[0].configurationSnippets) {
    for (const key of Object.keys(s.body).filter((k) => !['type', 'request', 'name'].includes(k)))
      assert.ok(key in attrs[s.body.request].properties, `${s.label}: ${key}`);
  }
});

test('indentation follows the blocks of the language', () => {
  const rules = readJson('language-configuration.json').indentationRules;
  const re = (r) => new RegExp(r.pattern, r.flags);
  const increase = re(rules.increaseIndentPattern);
  const decrease = re(rules.decreaseIndentPattern);
  const cases = [
    // line, indents the lines after it, is itself outdented
    ['program Measure', true, false],
    ['global sub MeasureAndRecord', true, false],
    ['  Sub ShowPoint(pt as MeasPoint)', true, false],
    ['function MeasureTarget(pt as MeasPoint) as Logical', true, false],
    ['type MeasPoint', true, false],
    ['  if rc <> RC_OK then', true, false],
    ['  If rc = RC_OK Then \' measured', true, false],
    ['  elseif key <> MMI_DIST_KEY then', true, true],
    ['  else', true, true],
    ['  select case key', true, false],
    ['  case MMI_REC_KEY, MMI_DIST_KEY', true, true],
    ['  do', true, false],
    ['  do while n < 10', true, false],
    ['  for attempts = 1 to 99', true, false],
    ['  loop until done', false, true],
    ['  next attempts', false, true],
    ['  end if', false, true],
    ['end MeasureTarget', false, true],
    ['  exit sub', false, false],
    ['  exit function', false, false],
    ['  MMI_PrintStr(1, 1, "if then", True)', false, false],
    ['  ifx = 1', false, false],
    ['  endless = True', false, false],
    ['  nextPoint = 2', false, false],
    ['  done = True \' end', false, false],
    ['APPINFO', true, false],
    ['  ENTRYPOINT MeasureAndRecord', true, false],
    ['  END GENERAL', false, true],
  ];
  for (const [line, inc, dec] of cases) {
    assert.strictEqual(increase.test(line), inc, `indents after: ${line}`);
    assert.strictEqual(decrease.test(line), dec, `outdented: ${line}`);
  }
});

// A snippet's text with every placeholder at its default and the final
// cursor position replaced by `inner`, indented like the line it stands on.
function expand(snippet, inner = '') {
  const defaults = {};
  return snippet.body
    .map((line) => {
      line = line.replace(/\$\{(\d+):([^}]*)\}/g, (_, n, d) => ((defaults[n] = d), d));
      line = line.replace(/\$\{(\d+)\}/g, (_, n) => defaults[n] ?? '');
      const m = /^(\s*)\$0$/.exec(line);
      if (m) return inner.split('\n').map((l) => (l ? m[1] + l : l)).join('\n');
      return line.replace(/\$\d+/g, '');
    })
    .join('\n');
}

test('the snippets expand into a program that compiles', (t) => {
  const ksc = path.resolve(process.env.KSC || path.join(REPO, 'build', 'bin', 'ksc'));
  if (!fs.existsSync(ksc)) throw new Error(`no ksc at ${ksc}: build it, or set KSC`);
  const s = readJson('snippets/kestrel.json');
  // The statements' conditions need a variable; the snippets' own words for
  // them ("condition", "selector") are for the reader.
  const statement = (name) =>
    expand(s[name]).replace(/\bcondition\b/g, 'count > 0').replace(/\bselector\b/g, 'count');
  // A loop counter must be a local variable.
  const body = 'Dim i As Integer\n' + expand(s['On Error'], ['If', 'If Else', 'Select Case', 'Do Loop Until', 'Do While', 'For'].map(statement).join('\n'));
  const declarations = [
    expand(s.Include),
    expand(s.Const),
    expand(s.Dim),
    expand(s.Type),
    expand(s['Type Dim']),
    expand(s.Sub),
    expand(s.Function),
    expand(s['Global Sub']),
    '',
  ].join('\n');
  const program = expand(s.Program, body).replace(/^Global Sub Main$/m, `${declarations}\n$&`);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-snippets-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'file.ksi'), "' an include file\n");
  fs.writeFileSync(path.join(dir, 'app.kss'), program);
  let out;
  try {
    out = execFileSync(ksc, ['app.kss'], { cwd: dir, encoding: 'utf8' });
  } catch (e) {
    assert.fail(`ksc failed: ${e.message}\n${e.stdout}\n--- the program:\n${program}`);
  }
  assert.match(out, /No errors found/);
});
