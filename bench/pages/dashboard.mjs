// The dashboard on the bench server's 100,000-item library in headless
// Chromium at the window's size: time from navigation to the tiles showing
// the counts, and from a click on "View all media" to the first tiles painted,
// and the album editor's opening and its steps on the whole library (see
// albumEditor below), each to the next frame painted,
// next to the same browser loading and parsing "/api/files" alone, measured
// in the same run with the rounds interleaved; each figure is the median of
// several fresh pages. The server listens on port 8080, where the page calls
// its own origin (bench/pages/run.sh gives it a network namespace of its own).
// Usage: node bench/pages/dashboard.mjs BUILD_DIR

import { spawn } from "node:child_process";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { filesAlone, launchBrowser, median } from "./page-bench.mjs";

const build = process.argv[2] || "build";
const origin = "http://127.0.0.1:8080";
const rounds = Number(process.env.SV_BENCH_ROUNDS || 5);
const viewport = { width: 1240, height: 820 };

async function startServer() {
  const child = spawn(join(build, "bench", "views", "bench_views_server"), ["8080"], { stdio: "ignore" });
  for (let i = 0; i < 400; i += 1) {
    if (await fetch(`${origin}/api/info`).then((r) => r.ok, () => false)) return child;
    await sleep(50);
  }
  child.kill("SIGKILL");
  throw new Error("the bench server did not answer on port 8080");
}

// Installed in each timed page: calls back once the next frame has been
// painted (a task queued from the frame's animation callback runs after
// its style, layout and paint).
function paintHelper() {
  window.afterNextPaint = (done) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done();
    channel.port2.postMessage(null);
  });
}

// Milliseconds from navigation start to the Videos and Photos tiles showing
// the counts, then from a click on "View all media" to the first tiles drawn
// and painted.
async function dashboard(context) {
  const page = await context.newPage();
  await page.addInitScript(paintHelper);
  await page.addInitScript(() => {
    window.__tilesAt = new Promise((resolve) => {
      const watch = () => {
        const counts = ["videoCount", "photoCount"].map((id) => document.getElementById(id));
        const observer = new MutationObserver(() => {
          if (counts.some((c) => c.textContent !== "0")) {
            observer.disconnect();
            afterNextPaint(() => resolve(performance.now()));
          }
        });
        for (const c of counts) observer.observe(c, { childList: true, characterData: true, subtree: true });
      };
      document.addEventListener("DOMContentLoaded", watch);
    });
  });
  await page.goto(`${origin}/`, { waitUntil: "commit" });
  const tiles = await page.evaluate(() => window.__tilesAt);
  const viewAll = await page.evaluate(() => new Promise((resolve) => {
    const grid = document.getElementById("libraryGrid");
    const overlay = document.getElementById("libraryOverlay");
    const observer = new MutationObserver(() => {
      if (!overlay.hidden && grid.querySelector(".media-tile")) {
        observer.disconnect();
        afterNextPaint(() => resolve(performance.now() - start));
      }
    });
    observer.observe(overlay, { attributes: true });
    observer.observe(grid, { childList: true });
    const start = performance.now();
    document.getElementById("viewAllMedia").click();
  }));
  await page.close();
  return { tiles, viewAll };
}

// Milliseconds for the album editor on the whole library, each step to its
// frame painted: "Create Album" to the editor drawn, a click on the first
// source to its sub-folders and tiles drawn, a tick of the source's folder and
// its untick, a tick of the first sub-folder, a click on one of its items
// (the folder opened up into every other item of it, picked one by one), and
// then a tick of the second sub-folder with those items picked.
async function albumEditor(context) {
  const page = await context.newPage();
  await page.addInitScript(paintHelper);
  // The bench server has no folders configured: this page's copy of the
  // library names the synthetic items' root folder as the one source, so the
  // editor shows all 100,000 items under it (changed inside the page: a
  // browser-side rewrite of a 50 MB reply takes longer than the whole run).
  await page.addInitScript(() => {
    const realFetch = window.fetch;
    window.fetch = async (...args) => {
      const response = await realFetch(...args);
      if (!String(args[0]).endsWith("/api/files")) return response;
      const reply = await response.json();
      reply.folders = [...new Set(reply.files.map((f) => f.rootFolder))];
      return { ok: response.ok, status: response.status, json: async () => reply };
    };
  });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => ["videoCount", "photoCount"]
    .some((id) => document.getElementById(id).textContent !== "0"));
  const figures = await page.evaluate(async () => {
    const timed = (act) => new Promise((resolve) => {
      const start = performance.now();
      act();
      afterNextPaint(() => resolve(performance.now() - start));
    });
    const total = () => document.getElementById("aeTotal").textContent;
    const changed = async (what, act) => {
      const before = total();
      const ms = await timed(act);
      if (total() === before) throw new Error(`${what} changed nothing`);
      return ms;
    };
    const sourceBox = () => document.querySelector("#aeSources .ae-source input");
    const groupBox = (n) => document.querySelectorAll("#aeSources .ae-group input")[n];
    const open = await timed(() => document.getElementById("createAlbum").click());
    const source = await timed(() => document.querySelector("#aeSources .ae-source").click());
    const tick = await changed("ticking the source", () => sourceBox().click());
    const untick = await changed("unticking the source", () => sourceBox().click());
    const subTick = await changed("ticking a sub-folder", () => groupBox(0).click());
    const openUp = await changed("a click inside the sub-folder", () => document.querySelector("#aeTiles .ae-tile").click());
    const afterPicks = await changed("ticking a second sub-folder", () => groupBox(1).click());
    return { open, source, tick, untick, subTick, openUp, afterPicks, tiles: document.querySelectorAll("#aeTiles .ae-tile").length, total: total() };
  });
  await page.close();
  return figures;
}

const editorNames = {
  open: "Create Album -> editor drawn",
  source: "editor: open first source",
  tick: "editor: tick the source folder",
  untick: "editor: untick the source folder",
  subTick: "editor: tick a sub-folder",
  openUp: "editor: click inside that sub-folder",
  afterPicks: "editor: tick a sub-folder, 2,499 picked",
};

const server = await startServer();
const browser = await launchBrowser();
const context = await browser.newContext({ viewport });
// One untimed round of each warms the browser and the server.
await filesAlone(context, origin);
await dashboard(context);
await albumEditor(context);

const alone = [];
const tiles = [];
const viewAll = [];
const editorSteps = {};
let count = 0;
let editorState = "";
for (let i = 0; i < rounds; i += 1) {
  const a = await filesAlone(context, origin);
  count = a.count;
  alone.push(a.ms);
  const d = await dashboard(context);
  tiles.push(d.tiles);
  viewAll.push(d.viewAll);
  const e = await albumEditor(context);
  for (const step of Object.keys(editorNames)) (editorSteps[step] ||= []).push(e[step]);
  editorState = `${e.tiles} tiles drawn, "${e.total}"`;
}
await browser.close();
server.kill("SIGTERM");

const peer = median(alone);
const editorMedians = Object.keys(editorNames).map((step) => median(editorSteps[step]));
const rows = [
  ["/api/files alone (load + parse)", peer],
  ["navigation -> tiles show counts", median(tiles)],
  ["View all media -> first tiles", median(viewAll)],
  ...Object.values(editorNames).map((name, i) => [name, editorMedians[i]]),
];
console.log(`library: ${count} items; Chromium headless ${viewport.width}x${viewport.height}; median of ${rounds} rounds`);
for (const [name, ms] of rows) {
  console.log(`${name.padEnd(36)} ${ms.toFixed(1).padStart(9)} ms   ratio to /api/files alone: ${(ms / peer).toFixed(2)}`);
}
console.log(`page's own work on top of one load: tiles ${((median(tiles) - peer) / peer).toFixed(2)} loads, ` +
  `View all media ${((median(viewAll) - peer) / peer).toFixed(2)} loads (target: below 1)`);
console.log(`album editor after the tick: ${editorState}; ` +
  `slowest editor step ${(Math.max(...editorMedians) / median(viewAll)).toFixed(2)} times View all media`);
