// The live editor driven end to end: halvek-editor runs on a temporary engine
// root (a copy of the program beside "assets" and "docs", so that folder is its
// root), halvek-mcp serves the same root over standard streams, and the
// official MCP client creates an entity, moves it, creates a terrain, imports
// an OBJ (stored relative to the root), sets the quality profile and saves the
// scene; halvek-cli then lists the saved scene. Validation messages of the
// editor fail the run.
// Usage: node editor_mcp_e2e.mjs <halvek-editor> <halvek-mcp> <halvek-cli>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [editorProgram, mcpProgram, cliProgram] = process.argv.slice(2);
if (!editorProgram || !mcpProgram || !cliProgram) {
  console.error('usage: node editor_mcp_e2e.mjs <halvek-editor> <halvek-mcp> <halvek-cli>');
  process.exit(2);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'halvek-editor-e2e-'));
fs.mkdirSync(path.join(root, 'assets'));
fs.mkdirSync(path.join(root, 'docs'));
const editorCopy = path.join(root, 'halvek-editor');
fs.copyFileSync(editorProgram, editorCopy);
fs.chmodSync(editorCopy, 0o755);
// Models are imported by the worker program beside the editor.
const workerCopy = path.join(root, 'halvek-import-worker');
fs.copyFileSync(path.join(path.dirname(editorProgram), 'halvek-import-worker'), workerCopy);
fs.chmodSync(workerCopy, 0o755);
const dropped = path.join(root, 'outside', 'beacon_base.obj');
fs.mkdirSync(path.dirname(dropped));
fs.writeFileSync(dropped, 'v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n');

let editorOutput = '';
const editor = spawn(editorCopy, [], {
  cwd: root,
  env: { ...process.env, SDL_AUDIODRIVER: 'dummy', HALVEK_IMPORT_WORKER: '' },
  stdio: ['ignore', 'pipe', 'pipe'],
});
editor.stdout.on('data', (d) => { editorOutput += d; });
editor.stderr.on('data', (d) => { editorOutput += d; });
const editorEnded = new Promise((resolve) => editor.on('exit', (code, signal) => resolve({ code, signal })));

async function waitFor(what, check, seconds) {
  for (let i = 0; i < seconds * 20; ++i) {
    if (editor.exitCode !== null) throw new Error(`halvek-editor ended with ${editor.exitCode} while waiting for ${what}`);
    if (check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.structuredContent)}`);
  assert.equal(result.structuredContent.ok, true);
  return result.structuredContent;
}

async function drive() {
  await waitFor('the editor\'s first frames', () => /dockspace ready/.test(editorOutput), 120);
  const transport = new StdioClientTransport({ command: mcpProgram, args: ['--project', root], stderr: 'pipe' });
  const client = new Client({ name: 'halvek-editor-e2e', version: '1.0.0' });
  await client.connect(transport);
  try {
    const created = await call(client, 'scene.create_entity', { name: 'E2E Beacon' });
    assert.equal(created.name, 'E2E Beacon');
    const id = created.entity_id;
    await call(client, 'scene.set_transform', { entity_id: id, position: [3, 4.5, -2], scale: [2, 2, 2] });

    const terrain = await call(client, 'scene.create_terrain', { name: 'E2E Hills', size_x: 32, size_z: 32, resolution: 17 });
    assert.equal(terrain.mesh, path.join(root, 'assets', 'generated', `terrain_${terrain.entity_id}.obj`));
    assert.ok(fs.existsSync(terrain.mesh));

    const imported = await call(client, 'scene.import_model', { path: dropped });
    assert.equal(imported.status, 'Model imported as entity beacon_base | 2 triangles');
    assert.ok(fs.existsSync(path.join(root, 'assets', 'imported', 'beacon_base.obj')));

    const quality = await call(client, 'renderer.set_quality', { profile: 'Ultra' });
    assert.equal(quality.profile, 'Ultra');

    const saved = await call(client, 'scene.save', {});
    const status = await call(client, 'editor.status', {});
    assert.equal(status.quality, 'Ultra');
    assert.equal(status.selected, imported.entity_id);

    // The imported copy lies below the root, so the scene names it relative to the root.
    assert.match(fs.readFileSync(saved.path, 'utf8'), /^mesh=\d+\|assets\/imported\/beacon_base\.obj\|/m);

    const listing = JSON.parse(execFileSync(cliProgram, ['scene', 'list', saved.path, '--json'], { encoding: 'utf8' }));
    const beacon = listing.entities.find((e) => e.name === 'E2E Beacon');
    assert.ok(beacon, JSON.stringify(listing));
    assert.equal(beacon.id, id);
    assert.deepEqual(beacon.position, [3, 4.5, -2]);
    assert.ok(listing.entities.some((e) => e.name === 'E2E Hills'));
    assert.ok(listing.entities.some((e) => e.name === 'beacon_base'));
    console.log(`editor end to end: ok (${listing.entities.length} entities saved to ${saved.path})`);
  } finally {
    await client.close();
  }
}

let failed = false;
try {
  await drive();
  // A few more frames draw the new terrain, model and quality profile.
  await new Promise((r) => setTimeout(r, 1500));
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  // SIGTERM must end the editor; how long its last frame and the driver's
  // teardown take on a loaded machine is not what this checks.
  if (editor.exitCode === null) editor.kill('SIGTERM');
  const ended = await Promise.race([editorEnded, new Promise((r) => setTimeout(() => r(null), 60000))]);
  if (ended === null) {
    editor.kill('SIGKILL');
    failed = true;
    console.error('halvek-editor did not end within 60 s of SIGTERM');
  }
  if (/Validation Error|\[Validation\]|VUID-/.test(editorOutput)) {
    failed = true;
    console.error('validation messages from halvek-editor');
  }
  if (/\[Editor\] frame failed/.test(editorOutput)) {
    failed = true;
    console.error('an editor frame failed');
  }
  if (failed) console.error(editorOutput);
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
