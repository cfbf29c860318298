// The channel as a set takes it: bsc finds nothing to complain about, the zip
// has the manifest at its top and everything the channel names, and the
// pictures have the sizes the set asks for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { root } from './brs_run.mjs';
import { channelDir, channelDiagnostics, packageChannel } from '../../scripts/package-channel.mjs';

const buildDir = process.env.SOLVARINE_BUILD_DIR ?? path.join(root, 'build');

function manifest() {
  const entries = {};
  for (const line of readFileSync(path.join(channelDir, 'manifest'), 'utf8').split('\n')) {
    const at = line.indexOf('=');
    if (at > 0 && !line.startsWith('#')) entries[line.slice(0, at)] = line.slice(at + 1);
  }
  return entries;
}

function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.toString('latin1', 1, 4), 'PNG', `${file} is not a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

test('bsc reports nothing for any file of the channel', async () => {
  assert.deepEqual(await channelDiagnostics(), []);
});

test('the manifest carries the version the program expects and pictures of the right sizes', () => {
  const m = manifest();
  assert.equal(`${m.major_version}.${m.minor_version}.${m.build_version}`, '2.0.200');
  assert.equal(m.title, 'Solvarine TV');
  assert.equal(m.supports_input_launch, '1', 'input events reach the running channel only with this set');
  const sizes = {
    mm_icon_focus_fhd: [540, 405],
    mm_icon_focus_hd: [290, 218],
    mm_icon_side_hd: [108, 69],
    splash_screen_fhd: [1920, 1080],
    splash_screen_hd: [1280, 720],
  };
  for (const [key, size] of Object.entries(sizes)) {
    assert.match(m[key] ?? '', /^pkg:\/images\/.+\.png$/, key);
    assert.deepEqual(pngSize(path.join(channelDir, m[key].slice('pkg:/'.length))), size, key);
  }
});

test('the sideloadable zip holds the manifest at its top and every file the channel names', async () => {
  const zip = await packageChannel(path.join(buildDir, 'channel'));
  const listed = new Set(execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).split('\n').filter(Boolean));
  assert.ok(listed.has('manifest'), 'manifest at the top of the zip');
  assert.ok(listed.has('source/main.brs'));

  // Every pkg:/ address and every script a component names must be packed.
  const named = new Set();
  for (const file of [path.join(channelDir, 'manifest'), ...filesUnder(path.join(channelDir, 'source')), ...filesUnder(path.join(channelDir, 'components'))]) {
    const text = readFileSync(file, 'utf8');
    for (const [, target] of text.matchAll(/pkg:\/([A-Za-z0-9_./-]+)/g)) named.add(target);
    if (file.endsWith('.xml')) {
      for (const [, uri] of text.matchAll(/<script[^>]*uri="(?!pkg:)([^"]+)"/g)) named.add(path.posix.join('components', uri));
    }
  }
  const missing = [...named].filter((target) => !listed.has(target));
  assert.deepEqual(missing, [], 'named but not packed');
  for (const entry of listed) {
    assert.match(entry, /^(manifest|(source|components|images)\/.*)$/, `${entry} does not belong in the package`);
  }
});
