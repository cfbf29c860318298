// The library overlay and the player in real Chromium against the real test
// server: windows and "Show more", the year rail and its jumps, the server
// search where only the newest answer is drawn, album tabs and the player.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, serverCall as post } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

const gardenCount = 117;

function libraryEntries() {
  const entries = [];
  for (let i = 0; i < gardenCount; i += 1) {
    // Newest first in the index: garden 1 is the newest.
    entries.push({ path: `garden ${String(i + 1).padStart(3, "0")}.jpg`, time: Date.UTC(2024, 4, 28, 12) / 1000 - i * 3600 });
  }
  entries.push(
    { path: "Trips/snow one.jpg", time: "2024-01-20T10:00:00Z" },
    { path: "Trips/snow two.jpg", time: "2024-01-19T10:00:00Z" },
    { path: "Trips/snow three.jpg", time: "2024-01-18T10:00:00Z" },
    { path: "Trips/beach one.jpg", time: "2023-03-20T10:00:00Z" },
    { path: "Trips/beach two.jpg", time: "2023-03-19T10:00:00Z" },
    { path: "Trips/beach surf.mp4", time: "2023-03-18T10:00:00Z" },
    // A sibling whose name starts with the album folder's name.
    { path: "Trips2/bear cub.jpg", time: "2023-02-10T10:00:00Z" },
    { path: "old scan.jpg", time: 0 },
  );
  return entries;
}

const tileTitles = (page) => page.locator("#libraryGrid .media-tile .tile-title").allTextContents();
const headings = (page) => page.locator("#libraryGrid .month-heading > span:first-child").allTextContents();

describe("library overlay", () => {
  let browser;
  let library;
  let server;
  let files;
  const byName = (name) => files.find((f) => f.name === name);

  before(async () => {
    library = await makeLibrary(libraryEntries());
    server = await startTestServer(library.dataFolder, { files: library.count });
    // Let preparation make every thumbnail first, so the grid never waits for
    // ffmpeg.
    await waitUntil(async () => (await (await fetch(`${server.url}/api/info`)).json()).progress.queued === 0,
      "preparation to finish", 120000);
    files = (await (await fetch(`${server.url}/api/files`)).json()).files;
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await library?.remove();
  });

  async function openLibrary(options = {}) {
    const opened = await openDashboard(browser, server, { firstRunDone: true, ...options });
    await waitUntil(async () => (await opened.page.locator("#photoCount").textContent()) === String(library.count - 1));
    return opened;
  }

  test("the grid draws 120 tiles under month headings, then the rest on Show more", async () => {
    for (const [name, viewport] of [["library", { width: 1240, height: 820 }], ["library-narrow", { width: 700, height: 560 }]]) {
      const { page, context, problems } = await openLibrary({ device: { viewport } });
      await page.locator("#viewAllMedia").click();
      await page.locator("#libraryOverlay").waitFor();
      assert.equal(await page.locator("#tabAll").textContent(), `All Media ( ${library.count} )`);
      assert.equal(await page.locator("#tabVideo").textContent(), "Videos ( 1 )");
      assert.equal((await tileTitles(page)).length, 120);
      assert.deepEqual(await headings(page), ["May 2024", "January 2024"]);
      assert.equal(await page.locator(".month-heading").first().locator(".muted").textContent(), String(gardenCount));
      const more = page.locator(".show-more");
      assert.equal(await more.textContent(), "Show more · 5 to go");
      const meta = await page.locator(".media-tile .tile-meta").first().textContent();
      assert.match(meta, /^\d+(\.\d)? (B|KB) • Photo$/);
      await saveScreenshot(page, name);
      if (name === "library") {
        // Pressed (scrolling it into view for a real click would already
        // bring it within reach of the scroll watcher).
        await more.dispatchEvent("click");
      } else {
        await page.locator("#libraryGrid").evaluate((g) => g.scrollTo(0, g.scrollHeight));
      }
      await more.waitFor({ state: "detached" });
      assert.equal((await tileTitles(page)).length, library.count);
      assert.deepEqual(await headings(page), ["May 2024", "January 2024", "March 2023", "February 2023", "Undated"]);
      assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
      await context.close();
    }
  });

  test("the year rail lists years in order and jumps beyond the drawn window", async () => {
    const { page, context } = await openLibrary();
    await page.locator("#viewAllMedia").click();
    await page.locator("#libraryOverlay").waitFor();
    const rail = page.locator("#yearRail");
    const years = () => rail.locator(".rail-year").allTextContents();
    assert.deepEqual(await years(), ["2024120", "20234", "Undated1"]);
    assert.equal(await rail.locator(".rail-title").textContent(), "Jump to");

    // Opening 2023 grows the window until its first heading is drawn and
    // scrolls the grid to it.
    await rail.locator(".rail-year", { hasText: "2023" }).click();
    const heading = page.locator('.month-heading[data-group="March 2023"]');
    await heading.waitFor();
    await waitUntil(async () => {
      const gap = await heading.evaluate((h) => h.getBoundingClientRect().top - h.parentElement.getBoundingClientRect().top);
      return Math.abs(gap - 8) <= 1;
    }, "the heading 8 px below the grid's top");
    assert.deepEqual(await rail.locator(".rail-month").allTextContents(), ["March3", "February1"]);

    // Back to a window of 120: the open year stays, and a month beyond the
    // window is reached the same way.
    await page.locator("#tabAll").click();
    assert.equal((await tileTitles(page)).length, 120);
    assert.equal(await page.locator('.month-heading[data-group="February 2023"]').count(), 0);
    await rail.locator(".rail-month", { hasText: "February" }).click();
    const february = page.locator('.month-heading[data-group="February 2023"]');
    await february.waitFor();
    await waitUntil(async () => february.evaluate((h) => {
      const gap = h.getBoundingClientRect().top - h.parentElement.getBoundingClientRect().top;
      return Math.abs(gap - 8) <= 1 || h.parentElement.scrollTop + h.parentElement.clientHeight >= h.parentElement.scrollHeight - 1;
    }), "the February heading scrolled to");
    assert.equal(await rail.locator(".rail-year.open").textContent(), "20234");
    await saveScreenshot(page, "library-year-rail");
    await context.close();
  });

  test("a jump lands 8 px below the grid's top even when the pictures above arrive during it", async () => {
    const { page, context } = await openLibrary();
    // Thumbnails are held back until the grid's first scroll event: they
    // arrive while the jump's smooth scroll is under way.
    const held = [];
    let holding = true;
    await page.route("**/thumbnails/**", (route) => (holding ? held.push(route) : route.fallback()));
    await page.exposeFunction("__jumpStarted", async () => {
      holding = false;
      for (const route of held.splice(0)) await route.fallback();
    });
    await page.locator("#viewAllMedia").click();
    await page.locator("#libraryOverlay").waitFor();
    const grid = page.locator("#libraryGrid");
    await grid.evaluate((g) => {
      g.addEventListener("scroll", () => window.__jumpStarted(), { once: true });
      g.addEventListener("scrollend", () => { g.dataset.jumped = "yes"; }, { once: true });
    });
    await waitUntil(() => held.length > 0, "the first thumbnails asked for");
    await page.locator("#yearRail .rail-year", { hasText: "2023" }).click();

    const heading = page.locator('.month-heading[data-group="March 2023"]');
    // Every picture near the view (lazy pictures this close are loading),
    // among them rows above the heading, is in and the jump has ended.
    const near = () => heading.evaluate((h) => {
      const view = h.parentElement.getBoundingClientRect();
      const pictures = [...h.parentElement.querySelectorAll(".media-tile .thumb img:not(.kind-badge)")].filter((img) => {
        const box = img.getBoundingClientRect();
        return box.bottom > view.top - 600 && box.top < view.bottom + 600;
      });
      const loaded = pictures.filter((img) => img.complete && img.naturalWidth > 0);
      return { all: pictures.length, loaded: loaded.length,
        above: loaded.filter((img) => img.getBoundingClientRect().bottom <= h.getBoundingClientRect().top).length };
    });
    await waitUntil(async () => {
      const { all, loaded } = await near();
      return all > 0 && loaded === all && (await grid.getAttribute("data-jumped")) === "yes";
    }, async () => `the pictures near the view in and the jump ended: ${JSON.stringify(await near())}`, 30000);
    assert.ok((await near()).above >= 5, JSON.stringify(await near()));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const gap = await heading.evaluate((h) => h.getBoundingClientRect().top - h.parentElement.getBoundingClientRect().top);
    assert.ok(Math.abs(gap - 8) <= 1, `the heading settled ${gap} px below the grid's top`);
    await context.close();
  });

  test("typing be, bea, beach draws only the answer to beach, whatever order the answers come in", async () => {
    for (const order of [["beach", "bea", "be"], ["be", "beach", "bea"]]) {
      const { page, context } = await openLibrary();
      const held = new Map();
      await page.route("**/api/search?*", (route) => {
        held.set(new URL(route.request().url()).searchParams.get("q"), route);
      });
      await page.locator("#viewAllMedia").click();
      const field = page.locator("#librarySearch");
      for (const text of ["be", "bea", "beach"]) await field.fill(text);
      await waitUntil(() => held.size === 3, "three searches");
      assert.equal(new URL(held.get("be").request().url()).searchParams.get("limit"), "300");
      for (const q of order) await held.get(q).fallback();
      const wanted = files.filter((f) => f.name.startsWith("beach")).map((f) => f.title).sort();
      await waitUntil(async () => JSON.stringify((await tileTitles(page)).sort()) === JSON.stringify(wanted),
        `the beach answer drawn (${order})`);
      // Give the other answers time to arrive and be dropped.
      await page.waitForLoadState("networkidle");
      assert.deepEqual((await tileTitles(page)).sort(), wanted, order.join(","));
      await context.close();
    }
  });

  test("the video tab keeps only videos of the answer, and an empty answer says so", async () => {
    const { page, context } = await openLibrary();
    await page.locator("#tileVideos").click();
    await page.locator("#libraryOverlay").waitFor();
    await page.locator("#librarySearch").fill("beach");
    await waitUntil(async () => JSON.stringify(await tileTitles(page)) === JSON.stringify([byName("beach surf.mp4").title]));
    await page.locator("#librarySearch").fill("zebra");
    await page.locator(".grid-empty").waitFor();
    assert.equal(await page.locator(".grid-empty").textContent(), "No videos match that.");
    assert.equal(await page.locator("#yearRail").innerHTML(), "");
    await context.close();
  });

  test("album tabs: the album's items, the fifth tile plays the fifth item, the rail follows its years", async () => {
    const trips = await post(server, "/api/albums/save", { name: "Trips", folders: [`${library.mediaFolder}/Trips`] });
    const oneYear = await post(server, "/api/albums/save", { name: "Beach days",
      files: [byName("beach one.jpg").id, byName("beach two.jpg").id] });
    const mixed = await post(server, "/api/albums/save", { name: "Old and new",
      files: [byName("beach one.jpg").id, byName("old scan.jpg").id] });
    try {
      const { page, context } = await openLibrary();
      await page.locator("#viewAllMedia").click();
      await page.locator("#libraryOverlay").waitFor();
      await page.locator("#tabAlbums").click();
      assert.equal(await page.locator("#tabAlbums").textContent(), "Albums ( 3 )");
      assert.deepEqual(await page.locator(".album-shelf .album-name").allTextContents(), ["Trips", "Beach days", "Old and new"]);
      await page.locator("#librarySearch").fill("beach");
      assert.deepEqual(await page.locator(".album-shelf .album-name").allTextContents(), ["Beach days"]);
      await page.locator("#librarySearch").fill("");

      await page.locator(".album-shelf .album-card", { hasText: "Trips" }).click();
      assert.equal(await page.locator("#tabAlbums").getAttribute("aria-selected"), "true");
      const tripItems = files.filter((f) => f.path.startsWith("Trips/"));
      assert.deepEqual(await tileTitles(page), tripItems.map((f) => f.title), "the sibling Trips2 is not in the album");
      assert.equal(await page.locator(".album-back").textContent(), "←All albums•Trips— 6 items");
      await saveScreenshot(page, "library-album");

      const playFifth = async (expected) => {
        await page.locator("#libraryGrid .media-tile").nth(4).click();
        await page.locator("#player").waitFor();
        assert.equal(await page.locator("#playerTitle").textContent(), expected.title);
        await page.keyboard.press("Escape");
      };
      await playFifth(tripItems[4]);
      await page.locator("#librarySearch").fill("jpg");
      await playFifth(tripItems.filter((f) => f.name.includes("jpg"))[4]);
      await page.locator("#librarySearch").fill("");

      const railYears = () => page.locator("#yearRail .rail-year > span:first-child").allTextContents();
      assert.deepEqual(await railYears(), ["2024", "2023"]);
      for (const [name, expected] of [["Beach days", []], ["Old and new", ["2023", "Undated"]]]) {
        await page.locator(".album-back").click();
        await page.locator(".album-shelf .album-card", { hasText: name }).click();
        assert.deepEqual(await railYears(), expected, name);
      }

      // The album of the open tab is deleted: the next drawing shows the shelf.
      await post(server, "/api/albums/delete", { id: mixed.id });
      await page.evaluate(() => loadAlbums());
      await page.locator("#librarySearch").fill("s");
      await page.locator(".album-shelf").waitFor();
      assert.deepEqual(await page.locator(".album-shelf .album-name").allTextContents(), ["Trips", "Beach days"]);
      await context.close();
    } finally {
      for (const album of [trips, oneYear, mixed]) await post(server, "/api/albums/delete", { id: album.id });
    }
  });

  test("the player shows a photo as a picture and a video that plays at once", async () => {
    const { page, context } = await openLibrary();
    await page.locator("#tileVideos").click();
    await page.locator("#libraryGrid .media-tile").first().click();
    const video = page.locator("#player video");
    await video.waitFor();
    const surf = await page.evaluate((id) => allMediaFiles.find((f) => f.id === id), byName("beach surf.mp4").id);
    assert.equal(await video.getAttribute("src"), surf.url);
    assert.equal(await video.getAttribute("preload"), "metadata");
    assert.equal(await page.locator("#playerMeta").textContent(), `${await page.evaluate((b) => formatSize(b), surf.size)} • ${await page.evaluate((f) => describeFile(f), surf)}`);
    await waitUntil(() => video.evaluate((v) => v.currentTime > 0 || v.ended), "the video playing");
    await saveScreenshot(page, "player-video");
    await page.locator("#playerClose").click();
    assert.equal(await page.locator("#player").isHidden(), true);
    assert.equal(await page.locator("#libraryOverlay").isVisible(), true);

    await page.locator("#tabPhoto").click();
    await page.locator("#libraryGrid .media-tile").first().click();
    const picture = page.locator("#player img");
    await picture.waitFor();
    await waitUntil(() => picture.evaluate((img) => img.complete && img.naturalWidth > 0), "the photo loaded");
    await context.close();
  });

  test("sizes and descriptions read as people expect", async () => {
    const { page, context } = await openLibrary();
    const rows = await page.evaluate(() => [
      formatSize(1023), formatSize(1024), formatSize(1536), formatSize(1048576 * 2.25), formatSize(1073741824 * 1.5),
      describeFile({ type: "photo", ext: ".jpg" }),
      describeFile({ type: "video", ext: ".mkv", state: "preparing" }),
      describeFile({ type: "video", ext: ".avi", state: "unverified" }),
      describeFile({ type: "video", ext: ".mov", state: "ready", prepared: true }),
      describeFile({ type: "video", ext: ".mp4", state: "ready", prepared: false }),
      describeFile({ type: "", ext: ".JPEG" }),
    ]);
    assert.deepEqual(rows, ["1023 B", "1.0 KB", "1.5 KB", "2.3 MB", "1.50 GB", "Photo", "MKV • getting ready",
      "AVI • may not play", "MOV • converted for TV", "MP4 • ready", "Photo"]);
    await context.close();
  });
});
