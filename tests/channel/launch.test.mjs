// Launch and input arguments, and the request addresses built from them.
import { test } from 'node:test';
import path from 'node:path';
import { root, runBrightScript } from './brs_run.mjs';

test('launch arguments and request addresses', () => {
  runBrightScript([path.join(root, 'tests/channel/brs/launch_test.brs')]);
});
