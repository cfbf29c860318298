// The channel's parsing of the server's replies, on replies of the real
// server: a small library is scanned by solvarine-test-server on loopback,
// its replies to the requests the channel makes are captured, and the
// BrightScript test parses them as the channel does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, utimesSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { root, runBrightScript } from './brs_run.mjs';

const buildDir = process.env.SOLVARINE_BUILD_DIR ?? path.join(root, 'build');
let work;
let server;
let base;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function getJson(route) {
  const reply = await fetch(base + route);
  assert.equal(reply.status, 200, route);
  return reply.text();
}

// The library: two months, one album over the "Trips" folder.
const files = {
  beachOne: ['Trips/beach-one.jpg', '2024-03-15T10:00:00Z'],
  beachTwo: ['Trips/beach-two.jpg', '2024-03-14T10:00:00Z'],
  beachWalk: ['Trips/beach-walk.mp4', '2024-03-13T10:00:00Z'],
  cat: ['Home/cat.png', '2024-03-02T10:00:00Z'],
  birthday: ['Home/birthday.mp4', '2023-01-20T10:00:00Z'],
  snow: ['Home/snow.jpg', '2023-01-05T10:00:00Z'],
};
const albumId = 'tripsAlbum01';

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'channel-replies-'));
  const library = path.join(work, 'library');
  for (const [name, when] of Object.values(files)) {
    const file = path.join(library, name);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, 'not really media');
    const seconds = Date.parse(when) / 1000;
    utimesSync(file, seconds, seconds);
  }
  const data = path.join(work, 'data');
  mkdirSync(data);
  writeFileSync(path.join(data, 'config.json'), JSON.stringify({
    media_folders: [library],
    albums: [{ id: albumId, name: 'Trips', folders: [path.join(library, 'Trips')], files: [], created: 0 }],
  }));

  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  server = spawn(path.join(buildDir, 'tests/tools/solvarine-test-server'), [data, String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (chunk) => { log += chunk; });
  for (let attempt = 0; ; attempt += 1) {
    assert.ok(attempt < 200, `the test server did not finish its scan:\n${log}`);
    try {
      const info = await (await fetch(`${base}/api/info`)).json();
      if (!info.progress.scanning && info.fileCount === Object.keys(files).length) break;
    } catch {
      // Not listening yet.
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
});

after(() => {
  server?.kill('SIGTERM');
  if (work) rmSync(work, { recursive: true, force: true });
});

// A BrightScript string literal: quotes are doubled.
const literal = (text) => `"${text.replaceAll('"', '""')}"`;

test('replies of the real server parse into rows, pages and cards', async () => {
  const listing = JSON.parse(await getJson('/api/files'));
  const ids = {};
  for (const [key, [name]] of Object.entries(files)) {
    const item = listing.files.find((f) => f.name === path.basename(name));
    assert.ok(item, `${name} was not indexed`);
    ids[key] = item.id;
  }
  const replies = {
    rowsFirst: await getJson('/api/rows?offset=0&limit=1&perRow=2'),
    rowsSecond: await getJson('/api/rows?offset=1&limit=1&perRow=2'),
    monthFirst: await getJson('/api/group?key=March%202024&offset=0&limit=3'),
    monthSecond: await getJson('/api/group?key=March%202024&offset=3&limit=3'),
    albumPage: await getJson(`/api/group?key=recent&offset=0&limit=60&album=${albumId}`),
    itemGroup: await getJson(`/api/group?fileId=${ids.birthday}&offset=0&limit=500`),
    search: await getJson('/api/search?q=beach&offset=0&limit=60'),
    searchNone: await getJson('/api/search?q=zebra&offset=0&limit=60'),
    unknownItem: await getJson('/api/group?fileId=NoSuchItem&offset=0&limit=500'),
    years: await getJson('/api/index'),
  };

  const lines = ['function svFixtures() as object', `    f = { serverUrl: ${literal(base)}, albumId: ${literal(albumId)}, ids: {} }`];
  for (const [key, id] of Object.entries(ids)) lines.push(`    f.ids.${key} = ${literal(id)}`);
  for (const [key, text] of Object.entries(replies)) lines.push(`    f.${key} = ${literal(text)}`);
  lines.push('    return f', 'end function', '');
  const fixture = path.join(work, 'fixtures.brs');
  writeFileSync(fixture, lines.join('\n'));

  runBrightScript([fixture, path.join(root, 'tests/channel/brs/replies_test.brs')]);
});
