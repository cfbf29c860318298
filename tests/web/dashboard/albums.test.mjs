// The album menu of the dashboard's "My Albums" panel in real Chromium against
// the real test server with two fake Roku sets: where the menu opens, rename,
// the TV chooser and delete.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { startFakeRokus } from "../support/fake-roku.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, serverCall as call, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

describe("album menu", () => {
  let browser;
  let library;
  let server;
  let sets;
  let livingRoom;
  let den;

  before(async () => {
    library = await makeLibrary([
      { path: "pool.jpg", time: "2024-07-03T10:00:00Z" },
      { path: "pier.jpg", time: "2024-07-02T10:00:00Z" },
    ]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    sets = await startFakeRokus([{ name: "Living Room" }, { name: "Den" }], { server });
    [livingRoom, den] = sets.tvs.map((tv) => tv.address);
    const found = await call(server, "/api/rokus?refresh=1");
    assert.equal(found.rokus.length, 2);
    // The Den shows only chosen albums; the Living Room sees everything.
    await call(server, "/api/access/set", { ip: den, mode: "custom", albums: [], folders: [] });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await sets?.close();
    await server?.stop();
    await library?.remove();
  });

  async function openWithAlbum(name) {
    const files = (await call(server, "/api/files")).files;
    const saved = await call(server, "/api/albums/save", { name, files: files.map((f) => f.id) });
    const opened = await openDashboard(browser, server, { firstRunDone: true });
    const card = opened.page.locator("#albumGrid .album-card", { hasText: name });
    await card.waitFor();
    await waitUntil(async () => (await opened.page.locator("#tvList .badge.local").count()) === 2, "the two TVs listed");
    return { ...opened, card, id: saved.id };
  }

  async function choose(page, card, item) {
    await card.getByRole("button", { name: "Album options" }).click();
    await page.locator("#albumMenu").getByRole("menuitem", { name: item }).click();
  }

  test("the menu opens under its button, inside the window", async () => {
    const { page, context, card, id } = await openWithAlbum("Placement");
    for (const viewport of [{ width: 1240, height: 820 }, { width: 700, height: 560 }]) {
      await page.setViewportSize(viewport);
      // The click brings the button into view itself, and finds it again when
      // the page redraws the cards meanwhile (the scan watcher's reload).
      const button = card.getByRole("button", { name: "Album options" });
      await button.click();
      const box = await button.boundingBox();
      const menu = await page.locator("#albumMenu").boundingBox();
      assert.equal(Math.round(menu.x), Math.round(Math.min(box.x, viewport.width - 212)));
      assert.equal(Math.round(menu.y), Math.round(Math.min(box.y + box.height + 6, viewport.height - 190)));
      assert.ok(menu.x + menu.width <= viewport.width && menu.y + menu.height <= viewport.height);
      await saveScreenshot(page, `album-menu-${viewport.width}`);
      await page.mouse.click(2, 2);
      assert.equal(await page.locator("#albumMenu").isHidden(), true);
    }
    await call(server, "/api/albums/delete", { id });
    await context.close();
  });

  test("rename refuses an empty name, saves the same name, and shows a new one", async () => {
    const { page, context, card, id } = await openWithAlbum("Summer");
    const field = page.locator("#askDialog input");
    const activity = page.locator("#activityList .activity-text").first();

    await choose(page, card, "Rename");
    assert.equal(await page.locator("#askTitle").textContent(), "Rename album");
    assert.equal(await field.inputValue(), "Summer");
    assert.equal(await field.getAttribute("maxlength"), "100");
    await field.fill("   ");
    await field.press("Enter");
    await waitUntil(async () => (await toastText(page)) === "A name can't be empty");

    await choose(page, card, "Rename");
    await page.locator("#askDialog").getByRole("button", { name: "Cancel" }).click();
    await choose(page, card, "Rename");
    await field.press("Enter");
    await waitUntil(async () => (await activity.textContent()) === "Album \"Summer\" updated");

    await choose(page, card, "Rename");
    await field.fill("  Summer 2024 ");
    await page.locator("#askOk").click();
    await page.locator("#albumGrid .album-name", { hasText: "Summer 2024" }).waitFor();
    await waitUntil(async () => (await activity.textContent()) === "Album renamed to \"Summer 2024\"");
    await call(server, "/api/albums/delete", { id });
    await context.close();
  });

  test("the TV chooser changes only TVs limited to chosen albums", async () => {
    const { page, context, card, id } = await openWithAlbum("Beach");
    const sent = [];
    page.on("request", (r) => { if (r.url().endsWith("/api/access/set")) sent.push(r.postDataJSON()); });
    const row = (name) => page.locator("#askBody .check-row", { hasText: name });

    await choose(page, card, "Show on TVs…");
    assert.equal(await page.locator("#askTitle").textContent(), "Show \"Beach\" on…");
    assert.equal(await row("Living Room").locator("input").isChecked(), true);
    assert.equal(await row("Living Room").locator("input").isDisabled(), true);
    assert.equal(await row("Living Room").locator("small").textContent(), "sees everything");
    assert.equal(await row("Den").locator("input").isChecked(), false);
    assert.equal(await page.locator("#askBody .hint").textContent(),
      "A TV set to \"Everything\" already shows every album. Open it in the sidebar to restrict it first.");
    assert.equal(await page.locator("#askOk").textContent(), "Save");
    await saveScreenshot(page, "album-tv-chooser");
    await row("Den").locator("input").check();
    await page.locator("#askOk").click();
    await waitUntil(async () => (await toastText(page)) === "Sharing updated");
    assert.deepEqual(sent, [{ ip: den, mode: "custom", albums: [id], folders: [] }]);
    assert.deepEqual((await call(server, "/api/access")).access[den].albums, [id]);
    assert.equal((await call(server, "/api/access")).access[livingRoom], undefined);

    // Opened again, it shows the saved choice; unticking takes the album away.
    await choose(page, card, "Show on TVs…");
    assert.equal(await row("Den").locator("input").isChecked(), true);
    await row("Den").locator("input").uncheck();
    await page.locator("#askOk").click();
    await waitUntil(() => sent.length === 2);
    assert.deepEqual(sent[1], { ip: den, mode: "custom", albums: [], folders: [] });
    await call(server, "/api/albums/delete", { id });
    await context.close();
  });

  test("delete asks first, then removes the album and its place on every TV", async () => {
    const { page, context, card, id } = await openWithAlbum("Old trip");
    await call(server, "/api/access/set", { ip: den, mode: "custom", albums: [id], folders: [] });

    await choose(page, card, "Delete album");
    assert.equal(await page.locator("#askBody strong").textContent(), "Old trip");
    assert.equal(await page.locator("#askBody").textContent(), "Delete Old trip?Your files are not touched — only the album.");
    await page.locator("#askDialog .close-mark").click();
    assert.equal(await card.isVisible(), true);

    await choose(page, card, "Delete album");
    await page.locator("#askOk").click();
    await waitUntil(async () => (await toastText(page)) === "Album deleted");
    await card.waitFor({ state: "detached" });
    assert.deepEqual((await call(server, "/api/albums")).albums.filter((a) => a.id === id), []);
    assert.deepEqual((await call(server, "/api/access")).access[den].albums, []);
    await context.close();
  });
});
