// ksdap against a running orvsim, driven by the debug adapter test support
// library as an editor drives it.  The fixtures are the debugger's own test
// program; each test compiles it into a fresh directory, starts orvsim in
// an IPC namespace of its own and ends it.
//
//   KESTREL_BUILD=build npx mocha test/ksdap.test.js
'use strict';

const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BUILD = path.resolve(ROOT, process.env.KESTREL_BUILD || 'build');
const BIN = path.join(BUILD, 'bin');
const FIXTURES = path.join(ROOT, 'tests', 'studio', 'debugger', 'fixtures');

// The program in a directory of its own: `ksc /g` and the system file.
function compile(dir) {
  for (const f of ['dbgprog.kss', 'dbginc.ksi'])
    fs.copyFileSync(path.join(FIXTURES, f), path.join(dir, f));
  fs.mkdirSync(path.join(dir, 'sys'));
  const ksc = path.join(BIN, 'ksc');
  cp.execFileSync(ksc, ['/g', 'dbgprog.kss'], { cwd: dir });
  cp.execFileSync(ksc, ['/e', `/p${dir}/sys/`, 'dbgprog.kss'], { cwd: dir });
  fs.writeFileSync(path.join(dir, 't.ksp'),
    '[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n' +
    `MainSrcFile=dbgprog.kss\nSourceDirectory=${dir}\nDebugInfo=True\n` +
    `SysFunFileName=${dir}/sys/dbgprog.ksd\nDebugEntryPoint=Main\nDebugPort=ORVSim\n` +
    'DebugBaudRate=0\nCatchErrors=False\nNumWVars=4\nWVarSpace=256\n');
}

// orvsim, serving once it says so on its standard error.
function startSimulator(dir, env) {
  return new Promise((resolve, reject) => {
    const sim = cp.spawn(path.join(BIN, 'orvsim'), ['--apps', dir], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let text = '';
    const timer = setTimeout(() => reject(new Error(`orvsim did not start: ${text}`)), 10000);
    sim.stderr.on('data', (d) => {
      text += d;
      if (text.includes('orvsim: serving ORVSim as ')) {
        clearTimeout(timer);
        resolve(sim);
      }
    });
    sim.on('exit', () => reject(new Error(`orvsim ended: ${text}`)));
  });
}

describe('ksdap on orvsim', function () {
  this.timeout(60000);
  let dir, sim, dc, source, project;

  beforeEach(async function () {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksdap-'));
    compile(dir);
    source = path.join(dir, 'dbgprog.kss');
    project = path.join(dir, 't.ksp');
    const env = { ...process.env, KESTREL_IPC_NAMESPACE: `ksdapjs${process.pid}x${Date.now() % 100000}` };
    sim = await startSimulator(dir, env);
    dc = new DebugClient(path.join(BIN, 'ksdap'), '--stdio', 'kestrel', { env, cwd: dir });
    dc.defaultTimeout = 20000;
    await dc.start();
  });

  afterEach(async function () {
    await dc.stop();
    sim.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const frames = async () => (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
  const children = async (ref, extra = {}) => {
    const r = await dc.variablesRequest({ variablesReference: ref, ...extra });
    return Object.fromEntries(r.body.variables.map((v) => [v.name, v]));
  };

  it('launches and stops on entry', async function () {
    await Promise.all([
      dc.configurationSequence(),
      dc.launch({ project, port: 'ORVSim', stopOnEntry: true }),
      dc.assertStoppedLocation('entry', { path: source, line: 28 }),
    ]);
    const threads = await dc.threadsRequest();
    assert.strictEqual(threads.body.threads.length, 1);
  });

  it('hits a breakpoint with its stack, opens a record and an array, evaluates and sets', async function () {
    // not yet set when the session starts, on 17 in Twice, called from 33
    await dc.hitBreakpoint({ project, port: 'ORVSim' }, { path: source, line: 17, verified: false });
    const stack = await frames();
    assert.deepStrictEqual(stack.map((f) => [f.name, f.line]), [['Twice', 17], ['Main', 33]]);
    const scopes = (await dc.scopesRequest({ frameId: stack[0].id })).body.scopes;
    assert.deepStrictEqual(scopes.map((s) => s.name), ['Locals', 'Globals']);
    const locals = await children(scopes[0].variablesReference);
    assert.strictEqual(locals.x.value, '1');
    const globals = await children(scopes[1].variablesReference);
    const pair = await children(globals.gPair.variablesReference);
    assert.deepStrictEqual(Object.keys(pair).sort(), ['dVal', 'nKey', 'sTag']);
    assert.ok(globals.gGrid.indexedVariables > 0);
    const grid = await children(globals.gGrid.variablesReference, { start: 0, count: 2 });
    assert.strictEqual(Object.keys(grid).length, 2);

    const ev = await dc.evaluateRequest({ expression: 'x', frameId: stack[0].id, context: 'watch' });
    assert.strictEqual(ev.body.result, '1');
    const set = await dc.setVariableRequest({ variablesReference: scopes[0].variablesReference, name: 't', value: '9' });
    assert.strictEqual(set.body.value, '9');
    await assert.rejects(dc.evaluateRequest({ expression: 'nosuch', frameId: stack[0].id }));
  });

  it('steps in, over and out', async function () {
    await dc.hitBreakpoint({ project, port: 'ORVSim' }, { path: source, line: 33, verified: false });
    await Promise.all([dc.stepInRequest({ threadId: 1 }), dc.assertStoppedLocation('step', { line: 17 })]);
    await Promise.all([dc.nextRequest({ threadId: 1 }), dc.assertStoppedLocation('step', { line: 18 })]);
    await Promise.all([dc.stepOutRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
    assert.strictEqual((await frames())[0].name, 'Main');
  });

  it('halts on a condition and prints a logpoint', async function () {
    let output = '';
    dc.on('output', (e) => { if (e.body.category === 'console') output += e.body.output; });
    await Promise.all([
      dc.waitForEvent('initialized').then(() => dc.setBreakpointsRequest({
        source: { path: source },
        breakpoints: [{ line: 34, condition: 'k = 3' }, { line: 33, logMessage: 'pass {k}' }],
      })).then(() => dc.configurationDone()),
      dc.launch({ project, port: 'ORVSim' }),
      dc.assertStoppedLocation('breakpoint', { line: 34 }),
    ]);
    const stack = await frames();
    const k = await dc.evaluateRequest({ expression: 'k', frameId: stack[0].id, context: 'hover' });
    assert.strictEqual(k.body.result, '3');
    // the logpoint printed every pass up to the halt, and never halted
    assert.match(output, /INFO - pass 1\nINFO - pass 2\nINFO - pass 3\n/);
    await Promise.all([dc.continueRequest({ threadId: 1 }), dc.waitForEvent('exited'), dc.waitForEvent('terminated')]);
  });

  it('stops with reason exception at a run-time error, and restarts', async function () {
    await Promise.all([
      dc.waitForEvent('initialized')
        .then(() => dc.setExceptionBreakpointsRequest({ filters: ['errors'] }))
        .then(() => dc.configurationDone()),
      dc.launch({ project, port: 'ORVSim', entryPoint: 'Crash' }),
      dc.assertStoppedLocation('exception', { line: 22 }),
    ]);
    await Promise.all([dc.customRequest('restart'), dc.assertStoppedLocation('exception', { line: 22 })]);
    await Promise.all([dc.terminateRequest(), dc.waitForEvent('terminated')]);
  });

  it('answers bad input with errors and goes on', async function () {
    await assert.rejects(dc.customRequest('threads'), /the first request must be initialize/);
    await dc.initializeRequest();
    await assert.rejects(dc.customRequest('fly'), /unknown command "fly"/);
    await assert.rejects(dc.customRequest('launch', { project: path.join(dir, 'none.ksp') }), /Cannot read project/);
    await assert.rejects(dc.variablesRequest({ variablesReference: 99 }), /launch or attach first/);
    await dc.launchRequest({ project, port: 'ORVSim', stopOnEntry: true });
    await dc.configurationDoneRequest();
    await dc.waitForEvent('stopped');
    await assert.rejects(dc.variablesRequest({ variablesReference: 99 }), /not valid at this halt/);
    assert.strictEqual((await dc.threadsRequest()).body.threads.length, 1);
  });
});
