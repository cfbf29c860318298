// The dashboard's televisions in real Chromium against the real test server
// with two fake Roku sets: the TV list, a TV's dialog (what it may watch,
// opening the channel on it), the phone remote dialog and the TV search.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { startFakeRokus } from "../support/fake-roku.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, serverCall as call, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

describe("televisions", () => {
  let browser;
  let library;
  let server;
  let sets;
  let den;
  let albums;

  before(async () => {
    library = await makeLibrary([
      { path: "Family/pool.jpg", time: "2024-07-03T10:00:00Z" },
      { path: "Family/pier.jpg", time: "2024-07-02T10:00:00Z" },
    ]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    sets = await startFakeRokus([{ name: "Living Room" }, { name: "Den" }], { server });
    den = sets.tvs[1].address;
    assert.equal((await call(server, "/api/rokus?refresh=1")).rokus.length, 2);
    const files = (await call(server, "/api/files")).files;
    albums = [];
    for (const name of ["Kids", "Holidays", "Garden"]) {
      albums.push((await call(server, "/api/albums/save", { name, files: [files[0].id] })).id);
    }
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await sets?.close();
    await server?.stop();
    await library?.remove();
  });

  async function openTv(name) {
    const opened = await openDashboard(browser, server, { firstRunDone: true });
    const row = opened.page.locator("#tvList button.tv-row", { hasText: name });
    await row.waitFor();
    await opened.page.locator("#albumGrid .album-card").nth(2).waitFor();
    // The page looks for TVs once as it opens; a set closed before that
    // search ends drops out of its list, and "Open Solvarine" then acts on
    // the first TV left. Tests start from the page's finished list.
    await waitUntil(() => opened.page.locator("#searchNetwork").isEnabled(), "the page's own search for TVs to end");
    return { ...opened, row };
  }

  const ticked = (page, list) => page.locator(`#${list} input:checked`).evaluateAll((boxes) => boxes.map((b) => b.value));

  test("a custom record ticks exactly its albums and folders; Everything removes the record", async () => {
    await call(server, "/api/access/set", { ip: den, mode: "custom", albums: [albums[1]], folders: [library.mediaFolder] });
    const { page, context, row } = await openTv("Den");
    assert.deepEqual(await page.locator("#tvList .tv-row .tv-name").allTextContents(), ["Den", "Living Room", "Add TV"]);
    await row.click();
    assert.equal(await page.locator("#tvTitle").textContent(), "Den");
    assert.equal(await page.locator("input[name=tvMode][value=custom]").isChecked(), true);
    assert.deepEqual(await ticked(page, "tvAlbums"), [albums[1]]);
    assert.deepEqual(await ticked(page, "tvFolders"), [library.mediaFolder]);
    assert.equal(await page.locator("#tvFolders .check-row span").textContent(), "media");
    assert.equal(await page.locator("#tvChoices").evaluate((c) => getComputedStyle(c).opacity), "1");
    await saveScreenshot(page, "tv-dialog");

    // Chosen albums are saved as ticked.
    await page.locator("#tvAlbums .check-row", { hasText: "Garden" }).locator("input").check();
    await page.locator("#tvSave").click();
    await waitUntil(async () => (await toastText(page)) === "Saved. The TV sees it next time it loads.");
    assert.equal(await page.locator("#tvDialog").isHidden(), true);
    assert.deepEqual((await call(server, "/api/access")).access[den],
      { albums: [albums[1], albums[2]], folders: [library.mediaFolder], mode: "custom" });
    await page.locator("#activityList .activity-text", { hasText: "Sharing updated for Den" }).first().waitFor();

    // Everything: the lists dim, and saving removes the record.
    await row.click();
    await page.locator("input[name=tvMode][value=all]").check();
    await waitUntil(async () => (await page.locator("#tvChoices").evaluate((c) => getComputedStyle(c).opacity)) === "0.35",
      "the lists dimmed");
    await page.locator("#tvSave").click();
    await waitUntil(async () => (await call(server, "/api/access")).access[den] === undefined, "the record removed");
    // Reopened once the page has read the records again.
    await page.waitForFunction((ip) => !(ip in accessMap), den);
    await row.click();
    assert.equal(await page.locator("input[name=tvMode][value=all]").isChecked(), true);
    assert.deepEqual(await ticked(page, "tvAlbums"), []);
    await context.close();
  });

  test("Open Solvarine opens the channel on the TV whose dialog was opened", async () => {
    const { page, context, row } = await openTv("Den");
    await row.click();
    const before = sets.tvs[1].requests.length;
    await page.locator("#tvOpen").click();
    await waitUntil(async () => (await toastText(page)) === "Opening Solvarine on Den");
    assert.ok(sets.tvs[1].requests.slice(before).some((r) => r.startsWith("POST /launch/dev")), sets.tvs[1].requests.join("\n"));

    // The set stops answering: the server's message is shown in red.
    await sets.tvs[1].close();
    await page.locator("#tvOpen").click();
    await waitUntil(async () => (await page.locator("#toast").evaluate((t) => t.classList.contains("error"))));
    assert.notEqual(await toastText(page), "Opening Solvarine on Den");
    await context.close();
  });

  test("the phone dialog loads the QR code anew each time, and Escape closes the TV dialog first", async () => {
    const { page, context, row } = await openTv("Living Room");
    const qr = [];
    page.on("requestfinished", (r) => { if (r.url().includes("/remote/qr.svg?t=")) qr.push(r.url()); });
    await row.click();
    for (let i = 0; i < 2; i += 1) {
      await page.locator("#tvPhone").click();
      await waitUntil(() => qr.length === i + 1, "the QR picture loaded");
      const image = page.locator("#remoteQr");
      await waitUntil(() => image.evaluate((img) => img.complete && img.naturalWidth > 0), "the QR picture shown");
      assert.match(await page.locator("#remoteUrlText").textContent(), /^http:\/\/.+:\d+\/remote$/);
      if (i === 0) await saveScreenshot(page, "phone-remote");
      await page.locator("#remoteDialog .close-mark").click();
    }
    assert.notEqual(qr[0], qr[1]);

    await page.locator("#tvPhone").click();
    await page.keyboard.press("Escape");
    assert.deepEqual([await page.locator("#tvDialog").isVisible(), await page.locator("#remoteDialog").isVisible()], [false, true]);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#remoteDialog").isVisible(), false);
    await context.close();
  });
});
