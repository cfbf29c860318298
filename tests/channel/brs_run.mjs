// Runs BrightScript test files in the @rokucommunity/brs interpreter together
// with the channel's own logic (every channel/source file but main.brs, which
// needs a real set). The interpreter exits 0 even after a runtime error, so a
// run passes only when nothing matches its "file.brs(l,c-c):" error form and
// the test printed "failures: 0".

import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const channelDir = path.join(root, 'channel');

export function channelLogicFiles() {
  const source = path.join(channelDir, 'source');
  return readdirSync(source)
    .filter((name) => name.endsWith('.brs') && name !== 'main.brs')
    .sort()
    .map((name) => path.join(source, name));
}

// Components (channel/components) can be made with CreateObject("roSGNode")
// where the interpreter supports the nodes they are built of. Returns what
// the test printed.
export function runBrightScript(testFiles) {
  const brs = path.join(root, 'node_modules', '.bin', 'brs');
  const files = [
    ...channelLogicFiles(),
    path.join(channelDir, 'components', 'tiles.brs'),
    path.join(root, 'tests/channel/brs/check.brs'),
    ...testFiles,
  ];
  const run = spawnSync(brs, ['--root', channelDir, ...files], { encoding: 'utf8', timeout: 60_000 });
  const output = `${run.stdout}\n${run.stderr}`;
  assert.equal(run.error, undefined, `brs did not run: ${run.error}`);
  assert.doesNotMatch(output, /\.brs\(\d+,\d+-\d+\):/, `BrightScript error:\n${output}`);
  assert.doesNotMatch(output, /Error occurred parsing/, `BrightScript did not parse:\n${output}`);
  const failures = run.stdout.match(/^failures: (\d+)$/m);
  assert.ok(failures, `the BrightScript test did not finish:\n${output}`);
  assert.equal(Number(failures[1]), 0, `BrightScript checks failed:\n${output}`);
  return run.stdout;
}
