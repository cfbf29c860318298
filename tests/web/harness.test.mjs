// The shared page-test harness against the real server: the generated library
// is indexed with the chosen times, the server's own discovery finds exactly
// this test's fake sets (not those of tests running beside it), and a cast
// reaches the chosen set.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launchBrowser, openPage } from "./support/browser.mjs";
import { startFakeRokus } from "./support/fake-roku.mjs";
import { makeLibrary } from "./support/media-library.mjs";
import { startTestServer } from "./support/media-server.mjs";

let library;
let server;
let sets;
let others;

before(async () => {
  library = await makeLibrary([
    { path: "harbour.jpg", time: "2021-03-04T05:06:07Z" },
    { path: "Trips/waves.mp4", time: "2024-08-09T10:11:12Z" },
  ]);
  server = await startTestServer(library.dataFolder, { files: 2 });
  sets = await startFakeRokus([{ name: "Kitchen" }, { name: "Attic", model: "Roku Ultra" }], { server });
  // Another test's sets in the same namespace, answering only another process.
  others = await startFakeRokus([{ name: "Someone Else's" }], { server: { pid: process.pid } });
});

after(async () => {
  await others?.close();
  await sets?.close();
  await server?.stop();
  await library?.remove();
});

test("the library holds the generated files with their chosen times", async () => {
  const { files } = await (await fetch(`${server.url}/api/files`)).json();
  const byName = Object.fromEntries(files.map((f) => [f.name, f]));
  assert.equal(byName["harbour.jpg"].type, "photo");
  assert.equal(byName["harbour.jpg"].taken, Date.parse("2021-03-04T05:06:07Z") / 1000);
  assert.equal(byName["waves.mp4"].type, "video");
  assert.equal(byName["waves.mp4"].folder, "Trips");
});

test("discovery finds this test's sets only, and a cast reaches the set", async () => {
  const { rokus } = await (await fetch(`${server.url}/api/rokus?refresh=1`)).json();
  assert.deepEqual(rokus.map((r) => [r.name, r.ip]), [
    ["Attic", sets.tvs[1].address],
    ["Kitchen", sets.tvs[0].address],
  ]);
  assert.equal(rokus[0].model, "Roku Ultra");

  const { files } = await (await fetch(`${server.url}/api/files`)).json();
  const reply = await fetch(`${server.url}/api/cast/file`, {
    method: "POST",
    body: JSON.stringify({ rokuIp: sets.tvs[0].address, fileId: files[0].id }),
  }).then((r) => r.json());
  assert.equal(reply.status, "ok");
  assert.ok(sets.tvs[0].requests.some((r) => r.startsWith(`POST /launch/dev?contentId=${files[0].id}`)));
  assert.deepEqual(others.tvs[0].requests, []);
});

test("the browser loads our page and refuses every other origin", async () => {
  const browser = await launchBrowser();
  try {
    const { page, offOrigin } = await openPage(browser, `${server.url}/remote`);
    assert.equal(await page.evaluate(() => document.readyState), "complete");
    await page.evaluate(() => fetch("http://192.0.2.1/").catch(() => null));
    assert.deepEqual(offOrigin, ["http://192.0.2.1/"]);
  } finally {
    await browser.close();
  }
});
