// Searching from the phone remote: the 220 ms pause, answers that arrive
// after a newer search (or after the field was cleared) are dropped, and
// what the list shows for no match and for a failed search.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { listText, openRemote, pageFaults } from "./remote-support.mjs";

let browser;
let library;
let server;

before(async () => {
  library = await makeLibrary([
    { path: "harbour lights.jpg", time: "2024-06-01T10:00:00Z" },
    { path: "Beach/waves at dawn.mp4", time: "2024-05-01T10:00:00Z" },
    { path: "Beach/sand castle.jpg", time: "2023-05-01T10:00:00Z" },
  ]);
  server = await startTestServer(library.dataFolder, { files: 3 });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await library?.remove();
});

const titles = (page) => page.locator("#list .title").allTextContents();
const searches = (calls) => calls.filter((c) => c.startsWith("GET /api/search"));

// Holds every answer to the search for `query` until release() is called.
async function holdSearch(page, query) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let answered;
  const done = new Promise((resolve) => (answered = resolve));
  await page.route(`**/api/search?limit=300&q=${query}`, async (route) => {
    const response = await route.fetch();
    await released;
    await route.fulfill({ response });
    answered();
  });
  return { release, done };
}

test("typing pauses 220 ms before one search, and typing then deleting sends none", async () => {
  const { context, page, calls, problems } = await openRemote(browser, server, { clock: true });
  try {
    await page.locator("#list .row").first().waitFor();
    const field = page.getByPlaceholder("Search your media");
    await field.fill("wav");
    await page.clock.runFor(100);
    await field.fill("");
    await page.clock.runFor(1000);
    await sleep(100);
    assert.deepEqual(searches(calls), []);
    assert.equal((await titles(page)).length, 3);

    await field.fill("  waves & dawn ");
    await page.clock.runFor(219);
    await sleep(100);
    assert.deepEqual(searches(calls), []);
    await page.clock.runFor(1);
    await page.waitForResponse((r) => r.url().includes("/api/search"));
    assert.deepEqual(searches(calls), ["GET /api/search?limit=300&q=waves%20%26%20dawn"]);

    await field.fill("waves");
    await page.clock.runFor(220);
    await page.waitForResponse((r) => r.url().endsWith("q=waves"));
    await page.waitForFunction(() => document.querySelectorAll("#list .row").length === 1);
    assert.deepEqual(await titles(page), ["waves at dawn"]);
    await saveScreenshot(page, "remote-search");

    await field.fill("zebra");
    await page.clock.runFor(220);
    await page.getByText("Nothing matches that search.").waitFor();
    assert.equal(await listText(page), "Nothing matches that search.");
    assert.deepEqual(pageFaults(problems), []);
  } finally {
    await context.close();
  }
});

// A search for "harbour" is held back while the field changes again; its
// late answer must leave the list as the newer state drew it.
const lateAnswers = [
  { name: "an answer that arrives after a newer search started is ignored", then: "castle", titles: ["sand castle"] },
  { name: "clearing the field drops the answer of a search on its way", then: "", titles: null },
];
for (const c of lateAnswers) {
  test(c.name, async () => {
    const { context, page } = await openRemote(browser, server, { clock: true });
    try {
      await page.locator("#list .row").first().waitFor();
      const all = await titles(page);
      const slow = await holdSearch(page, "harbour");
      const field = page.getByPlaceholder("Search your media");
      await field.fill("harbour");
      await page.clock.runFor(220);
      await field.fill(c.then);
      await page.clock.runFor(220);
      const expected = c.titles ?? all;
      await page.waitForFunction((n) => document.querySelectorAll("#list .row").length === n, expected.length);
      assert.deepEqual(await titles(page), expected);

      slow.release();
      await slow.done;
      await sleep(250);
      assert.deepEqual(await titles(page), expected);
    } finally {
      await context.close();
    }
  });
}

test("a failed search shows the whole list, narrowed by the tab", async () => {
  const { context, page } = await openRemote(browser, server, { clock: true });
  try {
    await page.locator("#list .row").first().waitFor();
    await page.getByRole("tab", { name: "Photos" }).tap();
    await page.route("**/api/search?**", (route) => route.abort("connectionrefused"));
    await page.getByPlaceholder("Search your media").fill("castle");
    const failed = page.waitForEvent("requestfailed");
    await page.clock.runFor(220);
    await failed;
    await sleep(100);
    assert.deepEqual((await titles(page)).sort(), ["harbour lights", "sand castle"]);
  } finally {
    await context.close();
  }
});
