// The album editor on a folder larger than one window of tiles, in real
// Chromium against the real test server: tiles drawn 96 first and 192 more per
// "Show more", and the jump arrows walking the selected items with wrap-around,
// growing the window when the next one is not drawn yet.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, serverCall as call, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

const bigCount = 300;

describe("album editor on a large folder", () => {
  let browser;
  let library;
  let server;
  let bigIds; // ids of the Big folder's items in library order

  before(async () => {
    const start = Date.parse("2024-06-01T12:00:00Z");
    const entries = [{ path: "home.jpg", time: new Date(start + 3600e3) }];
    for (let i = 0; i < bigCount; i += 1) {
      entries.push({ path: `Big/p${String(i).padStart(3, "0")}.jpg`, time: new Date(start - i * 60e3) });
    }
    library = await makeLibrary(entries);
    server = await startTestServer(library.dataFolder, { files: library.count });
    browser = await launchBrowser();
    const files = (await call(server, "/api/files")).files;
    bigIds = files.filter((f) => f.path.startsWith("Big/")).map((f) => f.id);
    assert.equal(bigIds.length, bigCount);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await library?.remove();
  });

  async function openBigFolder(page) {
    await page.locator(".ae-source").click();
    await page.locator(".ae-group-name", { hasText: "Big" }).click();
  }

  const tileIds = (page, where) =>
    page.locator(`${where} .ae-tile`).evaluateAll((tiles) => tiles.map((t) => t.getAttribute("data-id")));

  // Each "Show more" step: tiles drawn after it and the button's text (null: no button).
  const steps = [
    [96, "Show more (204 left)"],
    [288, "Show more (12 left)"],
    [300, null],
  ];

  test("a sub-folder and the preview draw 96 tiles, then 192 more per step, in library order", async () => {
    const { page, context, problems } = await openDashboard(browser, server, { firstRunDone: true });
    await page.locator("#photoCount").filter({ hasText: String(bigCount + 1) }).waitFor();
    await page.locator("#createAlbum").click();
    await openBigFolder(page);
    await page.locator(".ae-group", { hasText: "Big" }).locator("input").click();
    assert.equal(await page.locator("#aeTotal").textContent(), "300 items selected");
    await page.locator("#aePreviewToggle").click();

    for (const where of ["#aeTiles", "#aePreview"]) {
      for (const [drawn, more] of steps) {
        const button = page.locator(`${where} > .show-more`);
        assert.deepEqual(await tileIds(page, where), bigIds.slice(0, drawn), `${where} after ${drawn}`);
        assert.equal(await button.count() ? await button.textContent() : null, more, `${where} after ${drawn}`);
        if (more) await button.click();
      }
    }

    // The sub-folder's window is kept when another sub-folder is shown meanwhile.
    await page.locator(".ae-group-name", { hasText: "(this folder)" }).click();
    assert.equal(await page.locator("#aeTiles .ae-tile").count(), 1);
    await page.locator(".ae-group-name", { hasText: "Big" }).click();
    assert.equal(await page.locator("#aeTiles .ae-tile").count(), bigCount);
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });

  test("the jump arrows cycle through the selected items and grow the window to reach them", async () => {
    const picked = [5, 150, 299];
    await call(server, "/api/albums/save", { name: "Picks", files: picked.map((i) => bigIds[i]) });
    const { page, context, problems } = await openDashboard(browser, server, { firstRunDone: true });
    await page.locator("#albumGrid .album-open").click();
    await openBigFolder(page);
    assert.equal(await page.locator(".ae-picked").textContent(), "3 selected");

    const next = page.getByRole("button", { name: "Next selected item" });
    const previous = page.getByRole("button", { name: "Previous selected item" });
    const flashed = () => page.locator("#aeTiles .ae-tile.flash")
      .evaluateAll((tiles) => tiles.map((t) => t.getAttribute("data-id")));
    const jump = async (arrow, position, drawn) => {
      await arrow.click();
      const what = `item ${position} flashed with ${drawn} tiles drawn`;
      await waitUntil(async () => JSON.stringify(await flashed()) === JSON.stringify([bigIds[position]]), what);
      assert.equal(await page.locator("#aeTiles .ae-tile").count(), drawn, what);
      const tile = page.locator(`#aeTiles .ae-tile[data-id="${bigIds[position]}"]`);
      await waitUntil(() => tile.evaluate((t) => {
        const box = t.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      }), `${what}, scrolled into view`);
    };

    // [arrow, position reached, tiles drawn]: 150 lies beyond the first 96, so
    // the window grows to 192; 299 beyond 192, so to 384 (all 300).
    const walk = [
      [next, 5, 96],
      [next, 150, 192],
      [next, 299, bigCount],
      [next, 5, bigCount],
      [previous, 299, bigCount],
      [previous, 150, bigCount],
    ];
    for (const [arrow, position, drawn] of walk) await jump(arrow, position, drawn);

    // Opened again, the cursor starts before the first: going back reaches the last.
    await page.keyboard.press("Escape");
    await page.locator("#albumGrid .album-open").click();
    await openBigFolder(page);
    await jump(previous, 299, bigCount);

    // A sub-folder with nothing selected in it.
    await page.locator(".ae-group-name", { hasText: "(this folder)" }).click();
    await next.click();
    await waitUntil(async () => (await toastText(page)) === "Nothing selected in this folder");
    assert.equal(await page.locator("#toast").evaluate((t) => t.classList.contains("error")), true);
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });
});
