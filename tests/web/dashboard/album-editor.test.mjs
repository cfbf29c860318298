// The album editor in real Chromium against the real test server: choosing
// folders, sub-folders and single items, and saving.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, serverCall as call, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

describe("album editor", () => {
  let browser;
  let library;
  let server;
  let tripsIds; // the Trips folder's items in library order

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
    tripsIds = (await call(server, "/api/files")).files.filter((f) => f.path.startsWith("Trips/")).map((f) => f.id);
    assert.equal(tripsIds.length, 3);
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
    await page.locator("#aeName").fill("   ");
    await page.locator("#aeSave").click();
    await waitUntil(async () => (await toastText(page)) === "Give the album a name first");
    await page.locator("#aeName").fill("  Trips  ");
    assert.equal(await page.locator("#aeNameCount").textContent(), "9 / 100");
    await page.locator("#aeSave").click();
    await waitUntil(async () => (await toastText(page)) === "Choose at least one folder or item");

    // The preview, open from here on, follows every change below.
    const preview = page.locator("#aePreview");
    const previewIds = () => preview.locator(".ae-tile").evaluateAll((t) => t.map((x) => x.getAttribute("data-id")));
    await page.locator("#aePreviewToggle").click();
    assert.equal(await preview.textContent(), "Nothing in the album yet. Pick folders or items above.");
    assert.equal(await page.locator("#aePreviewCount").textContent(), "0 items");

    // The source: open it, then tick a sub-folder: the source shows partly ticked.
    const source = page.locator(".ae-source");
    await source.click();
    const group = (name) => page.locator(".ae-group", { hasText: name });
    assert.deepEqual(await page.locator(".ae-group-name span:first-child").allTextContents(), ["(this folder)", "Trips", "Trips2"]);
    await group("Trips").first().locator("input").check();
    assert.equal(await source.locator("input").evaluate((b) => b.indeterminate), true);
    assert.equal(await total.textContent(), "3 items selected");
    // Trips2 shares the beginning of its name with Trips but is not inside it.
    assert.deepEqual(await previewIds(), tripsIds);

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
    assert.deepEqual(await previewIds(), [tripsIds[0], tripsIds[2]]);

    // A click in the preview takes an item out the same way: Trips chosen
    // again, its middle item clicked there leaves the other two picked.
    await group("Trips").first().locator("input").check();
    assert.deepEqual(await previewIds(), tripsIds);
    assert.equal(await total.textContent(), "3 items selected");
    await preview.locator(`.ae-tile[data-id="${tripsIds[1]}"]`).click();
    assert.deepEqual(await previewIds(), [tripsIds[0], tripsIds[2]]);
    assert.equal(await page.locator("#aePreviewCount").textContent(), "2 items");
    assert.equal(await total.textContent(), "2 items selected");
    assert.equal(await group("Trips").first().locator("input").isChecked(), false);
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

  test("a toast never covers or takes the clicks meant for the editor's Cancel and Save Album", async () => {
    // The footer and the toast share no pixel.
    const apart = async (page, what) => {
      const [toast, footer] = [await page.locator("#toast").boundingBox(), await page.locator(".ae-footer").boundingBox()];
      assert.ok(toast.y + toast.height <= footer.y || toast.x + toast.width <= footer.x,
        `${what}: toast ${JSON.stringify(toast)} over the footer ${JSON.stringify(footer)}`);
    };
    for (const [name, viewport] of [["album-editor-toast", { width: 1240, height: 820 }],
      ["album-editor-toast-narrow", { width: 700, height: 560 }]]) {
      // The page's clock stands still, so the toast stays for as long as the
      // test runs: a click that waits for it to go away (Playwright waits
      // while something else would receive the click) runs out of time.
      const { page, context } = await openDashboard(browser, server, { firstRunDone: true, clock: true, device: { viewport } });
      await page.locator("#photoCount").filter({ hasText: "5" }).waitFor();
      // A toast raised before the editor opens moves above its footer too.
      await page.locator("#minimizeButton").click();
      await waitUntil(async () => (await toastText(page)) === "Minimising only works in the desktop app");
      await page.locator("#createAlbum").click();
      await apart(page, `${name}, raised before`);
      await saveScreenshot(page, `${name}-raised-before`);
      await page.locator("#aeSave").click();
      await waitUntil(async () => (await toastText(page)) === "Give the album a name first");
      await saveScreenshot(page, name);
      await page.locator("#aeName").fill("Trips");
      await page.locator("#aeSave").click({ timeout: 10000 });
      await waitUntil(async () => (await toastText(page)) === "Choose at least one folder or item", name);
      await apart(page, `${name}, raised inside`);
      await page.locator("#aeCancel").click({ timeout: 10000 });
      assert.equal(await page.locator("#albumEditor").isHidden(), true, name);
      // Back on the dashboard the toast returns to its corner.
      assert.equal(await page.locator("#toast").evaluate((t) => getComputedStyle(t).bottom), "24px", name);
      await context.close();
    }
  });

  test("an album deleted meanwhile: the server's message, and the editor stays open", async () => {
    const saved = await call(server, "/api/albums/save", { name: "Gone", files: [tripsIds[0]] });
    const { page, context } = await openDashboard(browser, server, { firstRunDone: true });
    await page.locator("#albumGrid .album-card", { hasText: "Gone" }).locator(".album-open").click();
    assert.equal(await page.locator("#aeTotal").textContent(), "1 items selected");
    await call(server, "/api/albums/delete", { id: saved.id });
    await page.locator("#aeSave").click();
    await waitUntil(async () => (await toastText(page)) === "That album no longer exists.");
    assert.equal(await page.locator("#toast").evaluate((t) => t.classList.contains("error")), true);
    assert.equal(await page.locator("#albumEditor").isVisible(), true);
    await context.close();
  });

  test("a folder added from the editor is listed at once, and the choices made so far stay", async () => {
    // (Its items arrive once the server's scan of it is read again.)
    const extra = await makeLibrary([
      { path: "lake.jpg", time: "2024-08-02T10:00:00Z" },
      { path: "Boats/sail.jpg", time: "2024-08-01T10:00:00Z" },
    ]);
    try {
      const { page, context, problems } = await openDashboard(browser, server, { firstRunDone: true });
      await page.locator("#photoCount").filter({ hasText: "5" }).waitFor();
      await page.locator("#createAlbum").click();
      const sources = page.locator(".ae-source");
      assert.equal(await sources.count(), 1);
      await sources.first().locator("input").check();
      assert.equal(await page.locator("#aeTotal").textContent(), "5 items selected");

      await page.getByRole("button", { name: "Add Media Source" }).click();
      await page.locator("#pathField").fill(extra.mediaFolder);
      await page.locator("#pathField").press("Enter");
      await waitUntil(async () => (await toastText(page)) === "Added folder successfully!");
      // Escape closes the folders dialog on top, not the editor beneath it.
      await page.keyboard.press("Escape");
      assert.deepEqual([await page.locator("#foldersDialog").isVisible(), await page.locator("#albumEditor").isVisible()],
        [false, true]);
      const added = sources.filter({ hasText: extra.mediaFolder });
      assert.equal(await added.count(), 1);
      assert.equal(await sources.count(), 2);
      assert.equal(await page.locator("#aeTotal").textContent(), "5 items selected");
      assert.equal(await sources.first().locator("input").isChecked(), true);
      await added.locator("input").check();
      assert.equal(await added.locator("input").isChecked(), true);
      assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
      await context.close();
    } finally {
      await call(server, "/api/folders/remove", { folder: extra.mediaFolder });
      await extra.remove();
    }
  });
});
