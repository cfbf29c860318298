// The dashboard as a new user meets it, at the window's usual size and at its
// smallest, in real Chromium against the real test server, on a library of
// about 300 photos and 10 videos whose preparation is held: tiles measured
// (whole pictures, name lines and ticks, whole titles), video tiles that wait
// for their thumbnails with the plain placeholder, and no request of the page
// that fails.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, serverCall as call } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

const sizes = [["wide", { width: 1240, height: 820 }], ["narrow", { width: 700, height: 560 }]];
const folders = [["Thirty", 30], ["Hundreds", 185]];
const videoCount = 10;

// Camera-style names, so every title is a long date and time
// ("Wednesday 20 September 2023, 10:45am").
function libraryEntries() {
  const entries = [];
  const start = Date.parse("2023-09-20T10:45:00Z");
  let n = 0;
  const add = (folder, count, ext) => {
    for (let i = 0; i < count; i += 1, n += 1) {
      const name = `${ext === "mp4" ? "VID" : "IMG"}_${String(1000 + n)}.${ext}`;
      entries.push({ path: folder ? `${folder}/${name}` : name, time: new Date(start - n * 37 * 3600e3) });
    }
  };
  add("Clips", videoCount, "mp4");
  add("", 85, "jpg");
  for (const [folder, count] of folders) add(folder, count, "jpg");
  return entries;
}

// Every drawn <img> of `selector` that has arrived shows a picture (none
// shows the broken-picture sign); resolves to how many have arrived.
function pictureState(page, selector) {
  return page.locator(selector).evaluateAll((pictures) => {
    const arrived = pictures.filter((img) => img.complete);
    return { drawn: pictures.length, arrived: arrived.length, broken: arrived.filter((img) => img.naturalWidth === 0).length };
  });
}

describe("dashboard layout at each window size", () => {
  let browser;
  let library;
  let server;
  let videos;

  before(async () => {
    library = await makeLibrary(libraryEntries());
    server = await startTestServer(library.dataFolder, { files: library.count, holdPreparation: true });
    browser = await launchBrowser();
    videos = (await call(server, "/api/files")).files.filter((f) => f.type === "video");
    assert.equal(videos.length, videoCount);
    assert.ok(videos.every((f) => f.state === "preparing"));
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await library?.remove();
  });

  async function open(viewport, options = {}) {
    const opened = await openDashboard(browser, server, { firstRunDone: true, device: { viewport }, ...options });
    await opened.page.locator("#photoCount").filter({ hasText: String(library.count - videoCount) }).waitFor();
    return opened;
  }

  test("album editor tiles keep their whole picture, name line and tick in folders of any size", async () => {
    for (const [size, viewport] of sizes) {
      const { page, context, problems, failed } = await open(viewport);
      await page.locator("#createAlbum").click();
      await page.locator(".ae-source").click();
      for (const [folder, count] of folders) {
        await page.locator(".ae-group-name", { hasText: folder }).click();
        const what = `${folder} at ${size}`;
        const tiles = page.locator("#aeTiles .ae-tile");
        assert.equal(await tiles.count(), Math.min(count, 96), what);
        const boxes = await tiles.evaluateAll((all) => all.map((tile) => {
          const box = (node) => {
            const r = node.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
          };
          return { tile: box(tile), thumb: box(tile.querySelector(".thumb")), tick: box(tile.querySelector(".tick")),
            title: box(tile.querySelector(".tile-title")) };
        }));
        for (const [i, b] of boxes.entries()) {
          const where = `${what}, tile ${i}: ${JSON.stringify(b)}`;
          assert.ok(b.thumb.height >= b.thumb.width * 0.74, `${where}: the picture keeps its 4:3 box`);
          assert.ok(b.title.height >= 14, `${where}: the name line has room`);
          assert.ok(b.thumb.top >= b.tile.top - 0.5 && b.title.bottom <= b.tile.bottom + 0.5, `${where}: picture and name inside the tile`);
          assert.ok(b.tick.top >= b.thumb.top && b.tick.bottom <= b.thumb.bottom && b.tick.right <= b.tile.right,
            `${where}: the whole tick`);
        }
        // The tiles scroll inside their own box.
        const scroller = await page.locator("#aeTiles").evaluate((t) => [t.scrollHeight, t.clientHeight]);
        if (count > 30) assert.ok(scroller[0] > scroller[1], `${what}: ${scroller}`);
        await page.locator("#aeTiles").scrollIntoViewIfNeeded();
        await saveScreenshot(page, `layout-album-editor-${folder.toLowerCase()}-${size}`);
      }
      assert.deepEqual(problems, []);
      assert.deepEqual(failed, []);
      await context.close();
    }
  });

  test("library tiles show whole titles, and hovering shows the title and the file's name", async () => {
    for (const [size, viewport] of sizes) {
      const { page, context, problems, failed } = await open(viewport);
      await saveScreenshot(page, `layout-dashboard-${size}`);
      await page.locator("#tilePhotos").click();
      const tiles = page.locator("#libraryGrid .media-tile");
      await tiles.first().waitFor();
      const titles = await tiles.evaluateAll((all) => all.slice(0, 40).map((tile) => {
        const title = tile.querySelector(".tile-title");
        return { text: title.textContent, hover: tile.title, clipped: title.scrollWidth > title.clientWidth || title.scrollHeight > title.clientHeight + 1 };
      }));
      for (const t of titles) {
        assert.match(t.text, /^\w+day \d+ \w+ 20\d\d, \d+:\d\d[ap]m$/);
        assert.equal(t.clipped, false, `${size}: "${t.text}" is cut`);
        assert.match(t.hover, new RegExp(`^${t.text}\nIMG_\\d+\\.jpg$`));
      }
      await saveScreenshot(page, `layout-library-${size}`);
      assert.deepEqual(problems, []);
      assert.deepEqual(failed, []);
      await context.close();
    }
  });

  // Last: it lets preparation run.
  test("videos being prepared keep the plain placeholder until their pictures exist", async () => {
    await call(server, "/api/albums/save", { name: "Clips", folders: [`${library.mediaFolder}/Clips`] });
    const [, viewport] = sizes[0];
    const { page, context, problems, failed } = await open(viewport, { clock: true });
    // Every picture drawn in `selector` has arrived (or `drawn` say how many
    // must have), and none shows the broken-picture sign.
    const whole = async (selector, what, drawn) => {
      await waitUntil(async () => {
        const state = await pictureState(page, selector);
        return state.arrived === state.drawn && (drawn === undefined || state.drawn === drawn);
      }, async () => `${what}: ${JSON.stringify(await pictureState(page, selector))}`);
      assert.equal((await pictureState(page, selector)).broken, 0, what);
    };
    const covers = "#albumGrid .covers img";
    await page.locator("#albumGrid .covers").waitFor();
    await whole(covers, "the album's covers");

    // The library's video tab and the editor's Clips folder.
    await page.locator("#tileVideos").click();
    await waitUntil(async () => (await page.locator("#libraryGrid .media-tile").count()) === videoCount);
    await whole("#libraryGrid .media-tile .thumb img:not(.kind-badge)", "the library's videos");
    await saveScreenshot(page, "layout-library-videos-preparing");
    await page.keyboard.press("Escape");
    await page.locator("#albumGrid .album-open").click();
    await page.locator(".ae-source").click();
    await page.locator(".ae-group-name", { hasText: "Clips" }).click();
    await whole("#aeTiles img", "the editor's videos");
    await saveScreenshot(page, "layout-album-editor-videos-preparing");
    // Photos show their pictures meanwhile.
    await page.locator(".ae-group-name", { hasText: "Thirty" }).click();
    await waitUntil(async () => (await pictureState(page, "#aeTiles img")).arrived >= 8, "the photos' pictures");
    assert.equal((await pictureState(page, "#aeTiles img")).broken, 0);
    await page.locator(".ae-group-name", { hasText: "Clips" }).click();
    assert.deepEqual(failed, []);

    // Once preparation is done, the scan watcher's reload brings the pictures
    // to every tile and cover that waited, the open editor's included.
    await server.releasePreparation();
    await waitUntil(async () => {
      const { progress, files } = await call(server, "/api/files");
      return progress.queued === 0 && files.every((f) => f.state !== "preparing");
    }, "preparation to end", 60000);
    await page.clock.runFor(5000);
    await whole("#aeTiles img", "the editor's videos, prepared", videoCount);
    await page.keyboard.press("Escape");
    await whole(covers, "the album's covers, prepared", 4);
    await saveScreenshot(page, "layout-dashboard-covers-ready");
    assert.deepEqual(problems, []);
    assert.deepEqual(failed, []);
    await context.close();
  });
});
