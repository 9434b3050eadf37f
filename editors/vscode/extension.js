// The Kestrel extension: starts the language server `ksls` for Kestrel
// sources and hands debug sessions of type "kestrel" to the debug adapter
// `ksdap`. Colouring, snippets and the language configuration are plain
// contributions of package.json and need no code.
//
// Both programs are optional: where one is not installed the extension says
// so once in its output channel and everything else goes on working.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

const SECTION = 'kestrel';

let client = null;
let output = null;

// The program a setting names: a path (absolute, or relative to the first
// workspace folder), or a name looked up in PATH. Null when there is no
// such executable file.
function findProgram(setting) {
  if (!setting) return null;
  const candidates = [];
  if (setting.includes('/') || setting.includes('\\')) {
    const folder = vscode.workspace.workspaceFolders && vscode.workspace.workspaceFolders[0];
    candidates.push(path.isAbsolute(setting) || !folder ? setting : path.join(folder.uri.fsPath, setting));
  } else {
    const exts = process.platform === 'win32' ? (process.env.PATHEXT || '.EXE').split(';') : [''];
    for (const dir of (process.env.PATH || '').split(path.delimiter).filter(Boolean))
      for (const ext of exts) candidates.push(path.join(dir, setting + ext));
  }
  for (const c of candidates) {
    try {
      fs.accessSync(c, fs.constants.X_OK);
      if (fs.statSync(c).isFile()) return c;
    } catch {
      // not this one
    }
  }
  return null;
}

function log(line) {
  output.appendLine(line);
}

async function startClient() {
  const setting = vscode.workspace.getConfiguration(SECTION).get('kslsPath', 'ksls');
  if (!setting) {
    log('The language server is turned off (kestrel.kslsPath is empty).');
    return;
  }
  const program = findProgram(setting);
  if (!program) {
    log(`The language server "${setting}" was not found; colouring and snippets work without it. ` +
        'Install ksls or set kestrel.kslsPath to it.');
    return;
  }
  const serverOptions = { command: program, args: [], transport: TransportKind.stdio };
  const clientOptions = {
    documentSelector: [
      { scheme: 'file', language: 'kestrel' },
      { scheme: 'untitled', language: 'kestrel' },
    ],
    outputChannel: output,
  };
  client = new LanguageClient('kestrel', 'Kestrel language server', serverOptions, clientOptions);
  try {
    await client.start();
    log(`Language server started: ${program}`);
  } catch (e) {
    log(`The language server ${program} could not be started: ${e && e.message ? e.message : e}`);
    client = null;
  }
}

async function stopClient() {
  const c = client;
  client = null;
  if (c) await c.stop().catch(() => {});
}

// Debug sessions of type "kestrel" run ksdap over its standard input and
// output.
const adapterFactory = {
  createDebugAdapterDescriptor() {
    const setting = vscode.workspace.getConfiguration(SECTION).get('ksdapPath', 'ksdap') || 'ksdap';
    const program = findProgram(setting);
    if (!program)
      throw new Error(`The Kestrel debug adapter "${setting}" was not found: install ksdap or set kestrel.ksdapPath to it.`);
    return new vscode.DebugAdapterExecutable(program, []);
  },
};

// F5 without a launch configuration: debug the project file beside the open
// source on the simulator.
const configurationProvider = {
  resolveDebugConfiguration(folder, config) {
    if (config.type || config.request || config.name) return config;
    const editor = vscode.window.activeTextEditor;
    if (!editor || editor.document.languageId !== 'kestrel' || editor.document.uri.scheme !== 'file') return config;
    const dir = path.dirname(editor.document.uri.fsPath);
    let projects = [];
    try {
      projects = fs.readdirSync(dir).filter((f) => f.toLowerCase().endsWith('.ksp')).sort();
    } catch {
      // an unreadable folder has no project
    }
    if (projects.length === 0) {
      vscode.window.showInformationMessage('No Kestrel project (.ksp) beside this file: add a launch configuration that names one.');
      return undefined;
    }
    return {
      type: 'kestrel',
      request: 'launch',
      name: 'Debug on the simulator',
      project: path.join(dir, projects[0]),
      port: 'ORVSim',
      stopOnEntry: true,
      build: true,
    };
  },
};

async function activate(context) {
  output = vscode.window.createOutputChannel('Kestrel');
  context.subscriptions.push(output);
  context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('kestrel', adapterFactory));
  context.subscriptions.push(vscode.debug.registerDebugConfigurationProvider('kestrel', configurationProvider));
  context.subscriptions.push(
    vscode.workspace.onDidChangeConfiguration(async (e) => {
      if (e.affectsConfiguration(`${SECTION}.kslsPath`)) {
        await stopClient();
        await startClient();
      }
    }),
  );
  await startClient();
}

function deactivate() {
  return stopClient();
}

module.exports = { activate, deactivate, findProgram };
