// The album editor in real Chromium against the real test server: choosing
// folders, sub-folders and single items, and saving.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

describe("album editor", () => {
  let browser;
  let library;
  let server;

  before(async () => {
    library = await makeLibrary([
      { path: "home.jpg", time: "2024-07-05T10:00:00Z" },
      { path: "Trips/a.jpg", time: "2024-07-04T10:00:00Z" },
      { path: "Trips/b.jpg", time: "2024-07-03T10:00:00Z" },
      { path: "Trips/c.jpg", time: "2024-07-02T10:00:00Z" },
      { path: "Trips2/d.jpg", time: "2024-07-01T10:00:00Z" },
    ]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await library?.remove();
  });

  test("folders, covered sub-folders, a click inside a chosen folder, and saving", async () => {
    const { page, context, problems } = await openDashboard(browser, server, { firstRunDone: true });
    await page.locator("#photoCount").filter({ hasText: "5" }).waitFor();
    await page.locator("#createAlbum").click();
    assert.equal(await page.locator("#aeTitle").textContent(), "Create a New Album");
    assert.equal(await page.evaluate(() => document.activeElement.id), "aeName");
    const total = page.locator("#aeTotal");
    assert.equal(await total.textContent(), "Nothing selected yet");

    // Saving errors.
    await page.locator("#aeSave").click();
    await waitUntil(async () => (await toastText(page)) === "Give the album a name first");
    await page.locator("#aeName").fill("  Trips  ");
    assert.equal(await page.locator("#aeNameCount").textContent(), "9 / 100");
    await page.locator("#aeSave").click();
    await waitUntil(async () => (await toastText(page)) === "Choose at least one folder or item");

    // The source: open it, then tick a sub-folder: the source shows partly ticked.
    const source = page.locator(".ae-source");
    await source.click();
    const group = (name) => page.locator(".ae-group", { hasText: name });
    assert.deepEqual(await page.locator(".ae-group-name span:first-child").allTextContents(), ["(this folder)", "Trips", "Trips2"]);
    await group("Trips").first().locator("input").check();
    assert.equal(await source.locator("input").evaluate((b) => b.indeterminate), true);
    assert.equal(await total.textContent(), "3 items selected");

    // Ticking the source covers its sub-folders: ticked and disabled, except
    // the one chosen itself; unticking the source enables them again.
    await source.locator("input").check();
    assert.equal(await total.textContent(), "5 items selected");
    const trips2 = page.locator(".ae-group").nth(2).locator("input");
    assert.deepEqual([await trips2.isChecked(), await trips2.isDisabled()], [true, true]);
    await source.locator("input").uncheck();
    assert.deepEqual([await trips2.isChecked(), await trips2.isDisabled()], [false, false]);
    assert.equal(await total.textContent(), "3 items selected");

    // A click on an item inside the chosen Trips folder: all of it but that item.
    await page.locator(".ae-group-name", { hasText: "Trips" }).first().click();
    await page.locator("#aeTiles .ae-tile").nth(1).click();
    assert.equal(await total.textContent(), "2 items selected");
    assert.equal(await group("Trips").first().locator("input").isChecked(), false);
    assert.equal(await group("Trips").first().locator("input").evaluate((b) => b.indeterminate), true);
    assert.deepEqual(await page.locator("#aeTiles .ae-tile").evaluateAll((t) => t.map((x) => x.getAttribute("aria-pressed"))),
      ["true", "false", "true"]);
    await saveScreenshot(page, "album-editor");

    await page.locator("#aeSave").click();
    await waitUntil(async () => (await toastText(page)) === "Album \"Trips\" saved");
    assert.equal(await page.locator("#albumEditor").isHidden(), true);
    const albums = (await (await fetch(`${server.url}/api/albums`)).json()).albums;
    assert.deepEqual(albums.map((a) => [a.name, a.count, a.folders.length, a.files.length]), [["Trips", 2, 0, 2]]);

    // Opened again from its card, it starts from the album as saved.
    await page.locator("#albumGrid .album-open").click();
    assert.equal(await page.locator("#aeTitle").textContent(), "Edit Album");
    assert.equal(await page.locator("#aeName").inputValue(), "Trips");
    assert.equal(await total.textContent(), "2 items selected");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#albumEditor").isHidden(), true);
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });
});
