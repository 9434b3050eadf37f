// The extension's code against a stand-in for the editor's API: which
// programs it starts, and what it does when they are missing.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Module = require('node:module');

// The editor as far as the extension sees it; each test sets `settings`
// and reads back what the extension did.
const editor = {
  settings: {},
  lines: [],
  messages: [],
  clients: [],
  factories: new Map(),
  providers: new Map(),
  activeTextEditor: undefined,
  startFails: false,
};

const fakeVscode = {
  workspace: {
    workspaceFolders: undefined,
    getConfiguration: () => ({ get: (key, fallback) => (key in editor.settings ? editor.settings[key] : fallback) }),
    onDidChangeConfiguration: () => ({ dispose() {} }),
  },
  window: {
    createOutputChannel: () => ({ appendLine: (l) => editor.lines.push(l), dispose() {} }),
    showInformationMessage: (m) => editor.messages.push(m),
    get activeTextEditor() {
      return editor.activeTextEditor;
    },
  },
  debug: {
    registerDebugAdapterDescriptorFactory: (type, f) => (editor.factories.set(type, f), { dispose() {} }),
    registerDebugConfigurationProvider: (type, p) => (editor.providers.set(type, p), { dispose() {} }),
  },
  DebugAdapterExecutable: class {
    constructor(command, args) {
      this.command = command;
      this.args = args;
    }
  },
};

const fakeClientLib = {
  TransportKind: { stdio: 0 },
  LanguageClient: class {
    constructor(id, name, serverOptions, clientOptions) {
      Object.assign(this, { id, name, serverOptions, clientOptions, running: false });
      editor.clients.push(this);
    }
    async start() {
      if (editor.startFails) throw new Error('spawn failed');
      this.running = true;
    }
    async stop() {
      this.running = false;
    }
  },
};

const realLoad = Module._load;
Module._load = function (request, ...rest) {
  if (request === 'vscode') return fakeVscode;
  if (request === 'vscode-languageclient/node') return fakeClientLib;
  return realLoad.call(this, request, ...rest);
};
const extension = require('../extension.js');
Module._load = realLoad;

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-ext-'));
}

function program(dir, name) {
  const p = path.join(dir, name);
  fs.writeFileSync(p, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  return p;
}

async function activate(settings) {
  Object.assign(editor, { settings, lines: [], messages: [], clients: [] });
  editor.factories.clear();
  editor.providers.clear();
  await extension.activate({ subscriptions: [] });
}

test('the language server is started from its setting, over stdio, for Kestrel sources', async (t) => {
  const dir = tempDir();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const ksls = program(dir, 'ksls');
  await activate({ kslsPath: ksls });
  assert.strictEqual(editor.clients.length, 1);
  const c = editor.clients[0];
  assert.deepStrictEqual(c.serverOptions, { command: ksls, args: [], transport: 0 });
  assert.deepStrictEqual(c.clientOptions.documentSelector.map((s) => s.language), ['kestrel', 'kestrel']);
  assert.ok(c.running);
  await extension.deactivate();
  assert.ok(!c.running);
});

test('a program name is looked up in PATH', async (t) => {
  const dir = tempDir();
  const savedPath = process.env.PATH;
  t.after(() => {
    process.env.PATH = savedPath;
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const ksls = program(dir, 'ksls');
  fs.writeFileSync(path.join(dir, 'ksdap'), 'not executable', { mode: 0o644 });
  process.env.PATH = `/nonexistent${path.delimiter}${dir}`;
  assert.strictEqual(extension.findProgram('ksls'), ksls);
  assert.strictEqual(extension.findProgram('ksdap'), null, 'a file that cannot be run is no program');
  assert.strictEqual(extension.findProgram(dir), null, 'a folder is no program');
});

test('a missing or turned off language server leaves a line in the output, no client and no pop-up', async () => {
  for (const [kslsPath, said] of [
    ['/nonexistent/ksls', 'was not found'],
    ['', 'turned off'],
  ]) {
    await activate({ kslsPath });
    assert.strictEqual(editor.clients.length, 0, kslsPath);
    assert.match(editor.lines.join('\n'), new RegExp(said), kslsPath);
    assert.deepStrictEqual(editor.messages, []);
  }
});

test('a language server that fails to start is reported and the extension goes on', async (t) => {
  const dir = tempDir();
  t.after(() => {
    editor.startFails = false;
    fs.rmSync(dir, { recursive: true, force: true });
  });
  editor.startFails = true;
  await activate({ kslsPath: program(dir, 'ksls') });
  assert.match(editor.lines.join('\n'), /could not be started: spawn failed/);
  assert.ok(editor.factories.has('kestrel'), 'debugging is registered all the same');
});

test('debug sessions run ksdap from its setting; a missing ksdap is a clear error', async (t) => {
  const dir = tempDir();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const ksdap = program(dir, 'ksdap');
  await activate({ kslsPath: '', ksdapPath: ksdap });
  const d = editor.factories.get('kestrel').createDebugAdapterDescriptor({});
  assert.strictEqual(d.command, ksdap);
  editor.settings.ksdapPath = path.join(dir, 'gone');
  assert.throws(() => editor.factories.get('kestrel').createDebugAdapterDescriptor({}), /debug adapter ".*gone" was not found/);
});

test('F5 without a launch configuration debugs the project beside the source', async (t) => {
  const dir = tempDir();
  t.after(() => {
    editor.activeTextEditor = undefined;
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await activate({ kslsPath: '' });
  const provider = editor.providers.get('kestrel');
  const source = path.join(dir, 'geometry.kss');
  fs.writeFileSync(source, '');
  editor.activeTextEditor = { document: { languageId: 'kestrel', uri: { scheme: 'file', fsPath: source } } };

  assert.strictEqual(provider.resolveDebugConfiguration(undefined, {}), undefined, 'no project: nothing to debug');
  assert.strictEqual(editor.messages.length, 1);

  fs.writeFileSync(path.join(dir, 'geometry.ksp'), '');
  const config = provider.resolveDebugConfiguration(undefined, {});
  assert.strictEqual(config.type, 'kestrel');
  assert.strictEqual(config.request, 'launch');
  assert.strictEqual(config.project, path.join(dir, 'geometry.ksp'));

  const given = { type: 'kestrel', request: 'attach', name: 'Attach', project: 'x.ksp' };
  assert.strictEqual(provider.resolveDebugConfiguration(undefined, given), given, 'a configuration is left as it is');
});
