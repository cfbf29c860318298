// The channel's requests and its parsing of the replies, against the real
// server: a small library is scanned by solvarine-test-server on loopback,
// the channel's own functions build the request addresses, the server's
// replies to them are captured, and the BrightScript test parses them as the
// channel does.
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

// A BrightScript function that returns the given texts, with the media ids
// under "ids".
function brightScriptRecord(name, texts, ids) {
  const lines = [`function ${name}() as object`, '    f = { ids: {} }'];
  for (const [key, id] of Object.entries(ids)) lines.push(`    f.ids.${key} = ${literal(id)}`);
  for (const [key, text] of Object.entries(texts)) lines.push(`    f.${key} = ${literal(text)}`);
  lines.push('    return f', 'end function', '');
  return lines.join('\n');
}

test('the real server answers the channel\'s requests with replies it parses into rows, pages and cards', async () => {
  const listing = JSON.parse(await getJson('/api/files'));
  const ids = {};
  for (const [key, [name]] of Object.entries(files)) {
    const item = listing.files.find((f) => f.name === path.basename(name));
    assert.ok(item, `${name} was not indexed`);
    ids[key] = item.id;
  }
  const library = path.join(work, 'library.brs');
  writeFileSync(library, brightScriptRecord('svTestLibrary', { serverUrl: base, albumId }, ids));
  const printed = runBrightScript([library, path.join(root, 'tests/channel/brs/request_plan.brs')]);
  const plan = JSON.parse(printed.match(/^plan: (.*)$/m)[1]);

  const replies = {};
  for (const [name, url] of Object.entries(plan)) {
    assert.ok(url.startsWith(`${base}/`), `${name}: ${url}`);
    replies[name] = await getJson(url.slice(base.length));
  }
  // Texts the channel encoded come back as they were typed.
  assert.equal(JSON.parse(replies.monthFirst).key, 'March 2024');
  assert.equal(JSON.parse(replies.search).query, ' Beach ');
  assert.equal(JSON.parse(replies.searchNone).query, 'zebra & co');

  const fixtures = path.join(work, 'fixtures.brs');
  writeFileSync(fixtures, brightScriptRecord('svFixtures', { serverUrl: base, albumId, ...replies }, ids));
  const parsed = runBrightScript([fixtures, path.join(root, 'tests/channel/brs/replies_test.brs')]);

  // The video plays in byte ranges and the photo comes at the asked height
  // (these files are no real pictures, so the server sends the file itself).
  const media = JSON.parse(parsed.match(/^media: (.*)$/m)[1]);
  const part = await fetch(media.video, { headers: { Range: 'bytes=4-9' } });
  assert.equal(part.status, 206);
  assert.equal(await part.text(), 'really');
  assert.match(media.photo, /\/display\/[A-Za-z0-9_-]{22}\?h=720$/);
  const photo = await fetch(media.photo);
  assert.equal(photo.status, 200);
  assert.equal(await photo.text(), 'not really media');
});
