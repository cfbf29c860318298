// The dashboard's library overlay on a library of 120 camera-size JPEGs
// (4000x3000, about 5 MB) whose thumbnails are not made yet: milliseconds
// from a click on "View all media" to every tile within the window showing
// its picture (loaded, with a width), next to the same browser fetching and
// parsing "/api/files" alone from the same server just before. Each round
// starts the real test server on a fresh data folder, so no thumbnail is
// left from an earlier round (see bench/pictures/camera-library.mjs).
// With a second build folder (the build before a change, say), each round
// measures both builds, in alternating order, and the speed-up between
// them is printed. Figures are medians over the rounds.
// Run it through bench/pages/run.sh, which enters a network namespace of its
// own: the dashboard calls its own origin when that is port 8080, where the
// server listens.
// Usage: node bench/pages/overlay-photos.mjs BUILD_DIR [OTHER_BUILD_DIR]
//   SV_BENCH_OVERLAY_ROUNDS (default 5)

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { makeCameraLibrary, median, photoIds, startPictureServer } from "../pictures/camera-library.mjs";
import { filesAlone, launchBrowser } from "./page-bench.mjs";

const builds = process.argv.slice(2).map((dir) => resolve(dir));
if (builds.length < 1 || builds.length > 2) {
  console.error("usage: node bench/pages/overlay-photos.mjs BUILD_DIR [OTHER_BUILD_DIR]");
  process.exit(2);
}
const rounds = Number(process.env.SV_BENCH_OVERLAY_ROUNDS || 5);
const photos = 120;  // the overlay's first window of tiles
const viewport = { width: 1240, height: 820 };
const timeoutMs = 180000;

// The dashboard with its counts shown; then the time from the click on "View
// all media" to the first frame in which every tile inside the window and
// inside the grid's visible part has its thumbnail loaded.
async function overlay(context, url) {
  const page = await context.newPage();
  await page.goto(`${url}/`);
  await page.waitForFunction(() => document.getElementById("photoCount").textContent !== "0");
  const result = await page.evaluate((limit) => new Promise((resolve, reject) => {
    const grid = document.getElementById("libraryGrid");
    const overlayLayer = document.getElementById("libraryOverlay");
    const visibleTiles = () => {
      const box = grid.getBoundingClientRect();
      const top = Math.max(0, box.top);
      const bottom = Math.min(window.innerHeight, box.bottom);
      const left = Math.max(0, box.left);
      const right = Math.min(window.innerWidth, box.right);
      return [...grid.querySelectorAll(".media-tile .thumb img:first-child")].filter((img) => {
        const r = img.getBoundingClientRect();
        return r.bottom > top && r.top < bottom && r.right > left && r.left < right;
      });
    };
    const start = performance.now();
    const check = () => {
      const now = performance.now();
      if (!overlayLayer.hidden) {
        const tiles = visibleTiles();
        if (tiles.length > 0 && tiles.every((img) => img.complete && img.naturalWidth > 0)) {
          resolve({ ms: now - start, visible: tiles.length, drawn: grid.querySelectorAll(".media-tile").length });
          return;
        }
        if (tiles.some((img) => img.complete && img.naturalWidth === 0)) {
          reject(new Error(`a visible tile's thumbnail failed: ${tiles.find((i) => i.complete && !i.naturalWidth).src}`));
          return;
        }
      }
      if (now - start > limit) {
        reject(new Error(`the visible tiles were not all showing their pictures after ${limit} ms`));
        return;
      }
      requestAnimationFrame(check);
    };
    document.getElementById("viewAllMedia").click();
    requestAnimationFrame(check);
  }), timeoutMs);
  await page.close();
  return result;
}

const work = await mkdtemp(join(tmpdir(), "sv-bench-overlay-"));
let browser = null;
try {
  console.log(`making ${photos} camera-size JPEGs...`);
  const library = await makeCameraLibrary(work, photos);
  const ids = await photoIds(builds[0], library, work);
  if (ids.length !== photos) throw new Error(`the server indexed ${ids.length} of ${photos} photos`);
  browser = await launchBrowser();

  // One round on the first build, untimed, warms the browser.
  const measure = async (build) => {
    const server = await startPictureServer(build, join(work, "data"), library, ids, work, { port: 8080 });
    const context = await browser.newContext({ viewport });
    try {
      const alone = await filesAlone(context, server.url);
      if (alone.count !== photos) throw new Error(`"/api/files" listed ${alone.count} of ${photos} photos`);
      const shown = await overlay(context, server.url);
      return { alone: alone.ms, ...shown };
    } finally {
      await context.close();
      await server.stop();
    }
  };
  await measure(builds[0]);

  const figures = builds.map(() => ({ alone: [], overlay: [], visible: 0 }));
  for (let round = 0; round < rounds; round += 1) {
    const order = builds.map((_, i) => i);
    if (round % 2 === 1) order.reverse();
    for (const i of order) {
      const m = await measure(builds[i]);
      figures[i].alone.push(m.alone);
      figures[i].overlay.push(m.ms);
      figures[i].visible = m.visible;
    }
  }

  console.log(`library overlay: ${photos} photos of 4000x3000 without thumbnails yet; Chromium headless ` +
    `${viewport.width}x${viewport.height}; median of ${rounds} rounds, each on a fresh data folder`);
  const overlays = [];
  for (const [i, build] of builds.entries()) {
    const f = figures[i];
    const peer = median(f.alone);
    const ms = median(f.overlay);
    overlays.push(ms);
    if (builds.length > 1) console.log(`${i === 0 ? "first" : "second"} build: ${build}`);
    console.log(`  /api/files alone (load + parse)          ${peer.toFixed(1).padStart(9)} ms`);
    console.log(`  View all media -> ${String(f.visible).padStart(2)} visible tiles' pictures ` +
      `${ms.toFixed(1).padStart(9)} ms   ratio to /api/files alone: ${(ms / peer).toFixed(1)}`);
    console.log(`    rounds: /api/files alone ${f.alone.map((v) => v.toFixed(0)).join(" ")} ms; ` +
      `overlay ${f.overlay.map((v) => v.toFixed(0)).join(" ")} ms`);
  }
  if (builds.length > 1) {
    console.log(`overlay, second build / first build: ${(overlays[1] / overlays[0]).toFixed(2)} ` +
      `(the first build ${(overlays[1] / overlays[0]).toFixed(1)} times as fast; target with the second ` +
      `as the build before: 4 or more)`);
  }
} finally {
  await browser?.close();
  await rm(work, { recursive: true, force: true });
}
