// The tile component of rows and grids, made in the interpreter.
import { test } from 'node:test';
import path from 'node:path';
import { root, runBrightScript } from './brs_run.mjs';

test('tiles show each kind of card', () => {
  runBrightScript([path.join(root, 'tests/channel/brs/tile_test.brs')]);
});
