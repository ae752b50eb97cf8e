// Drives halvek-mcp with the official MCP TypeScript client over standard
// streams and over HTTP, with a fake editor answering the bridge files.
// Usage: node sdk_client.mjs <path to halvek-mcp>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const program = process.argv[2];
if (!program) {
  console.error('usage: node sdk_client.mjs <halvek-mcp>');
  process.exit(2);
}

const project = fs.mkdtempSync(path.join(os.tmpdir(), 'halvek-mcp-sdk-'));
fs.mkdirSync(path.join(project, 'games/ferrowind/scenes'), { recursive: true });
fs.mkdirSync(path.join(project, 'docs/en'), { recursive: true });
fs.writeFileSync(path.join(project, 'games/ferrowind/scenes/dev.fwscene'), 'FWSCENE 7\nscene "Dev"\n');
fs.writeFileSync(path.join(project, 'docs/en/AI_DEVELOPMENT.md'), '# Guide\nUse the tools.\n');

// The editor's side of the bridge: answer each request by write-then-rename.
const inbox = path.join(project, 'runtime/mcp/inbox');
const outbox = path.join(project, 'runtime/mcp/outbox');
// Owner-only, as halvek-mcp makes them: it refuses folders others may write.
fs.mkdirSync(inbox, { recursive: true, mode: 0o700 });
fs.mkdirSync(outbox, { recursive: true, mode: 0o700 });
const fakeEditor = setInterval(() => {
  for (const name of fs.readdirSync(inbox).filter((n) => n.endsWith('.json')).sort()) {
    const file = path.join(inbox, name);
    const request = JSON.parse(fs.readFileSync(file, 'utf8'));
    const answer = request.op === 'status'
      ? { ok: true, engine_version: '0.2.0', scene: 'Dev', entities: 3 }
      : { ok: false, error: 'Unknown MCP editor operation: ' + request.op };
    const target = path.join(outbox, request.request_id + '.json');
    fs.writeFileSync(target + '.tmp', JSON.stringify(answer));
    fs.renameSync(target + '.tmp', target);
    fs.unlinkSync(file);
  }
}, 5);

async function exercise(client, label) {
  const tools = await client.listTools();
  assert.equal(tools.tools.length, 11, label);
  assert.equal(tools.tools[0].name, 'editor.status');
  assert.equal(tools.tools[10].name, 'scene.save');

  const resources = await client.listResources();
  assert.deepEqual(resources.resources.map((r) => r.uri),
    ['halvek://engine/about', 'halvek://scene/current', 'halvek://docs/ai-development']);
  const about = await client.readResource({ uri: 'halvek://engine/about' });
  assert.match(about.contents[0].text, /^# Halvek Engine\nVersion 0\.2\.0\n/);
  const scene = await client.readResource({ uri: 'halvek://scene/current' });
  assert.equal(scene.contents[0].text, 'FWSCENE 7\nscene "Dev"\n');
  assert.equal(scene.contents[0].mimeType, 'text/plain');
  const guide = await client.readResource({ uri: 'halvek://docs/ai-development' });
  assert.equal(guide.contents[0].text, '# Guide\nUse the tools.\n');

  const prompts = await client.listPrompts();
  assert.equal(prompts.prompts[0].name, 'halvek-game-developer');
  const prompt = await client.getPrompt({ name: 'halvek-game-developer' });
  assert.equal(prompt.messages[0].role, 'user');
  assert.match(prompt.messages[0].content.text, /^You are connected to Halvek Engine\./);

  await client.ping();

  const status = await client.callTool({ name: 'editor.status', arguments: {} });
  assert.equal(status.isError, false, label);
  assert.deepEqual(status.structuredContent, { ok: true, engine_version: '0.2.0', scene: 'Dev', entities: 3 });
  assert.deepEqual(JSON.parse(status.content[0].text), status.structuredContent);

  const rejected = await client.callTool({ name: 'scene.save', arguments: {} });
  assert.equal(rejected.isError, true);

  await assert.rejects(client.callTool({ name: 'no.such_tool', arguments: {} }), /Unknown Halvek tool: no\.such_tool/);
  console.log(`${label}: ok`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForHealth(port, child) {
  for (let i = 0; i < 250; ++i) {
    if (child.exitCode !== null) throw new Error(`halvek-mcp ended with ${child.exitCode}`);
    try {
      const response = await fetch(`http://127.0.0.1:${port}/health`);
      if (response.ok) return;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 40));
  }
  throw new Error('halvek-mcp did not start listening');
}

async function overStdio() {
  const transport = new StdioClientTransport({ command: program, args: ['--project', project], stderr: 'pipe' });
  const client = new Client({ name: 'halvek-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'Halvek Engine MCP');
  await exercise(client, 'stdio');
  await client.close();
}

async function overHttp() {
  const port = await freePort();
  const child = spawn(program, ['--project', project, '--http', String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.resume();
  try {
    await waitForHealth(port, child);
    const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
    const client = new Client({ name: 'halvek-sdk-test', version: '1.0.0' });
    await client.connect(transport);
    assert.equal(client.getServerVersion().version, '0.2.0');
    await exercise(client, 'http');
    await client.close();
  } finally {
    child.kill('SIGTERM');
  }
}

let failed = false;
try {
  await overStdio();
  await overHttp();
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  clearInterval(fakeEditor);
  fs.rmSync(project, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
