// Shared by the picture benchmarks (bench/pictures/pictures.mjs and
// bench/pages/overlay-photos.mjs): a library of camera-size JPEGs made by
// ffmpeg, the test server of a build on a data folder of its own, and the
// checks of the JPEGs it sends back.
//
//   const library = await makeCameraLibrary(work, 48);
//   const ids = await photoIds(build, library, work);
//   const server = await startPictureServer(build, join(work, "data"), library, ids, work);
//   ... GET server.url + "/thumbnails/" + id ...
//   await server.stop();
//
// A fresh server would make every photo's thumbnail on its own preparation
// threads right after its scan. startPictureServer gives it a data folder
// whose thumbnails are already there, waits until the preparation has gone
// through them, and then removes them: every thumbnail and display picture
// asked for afterwards is made by the request itself, as a photo that the
// preparation has not reached yet is.

import { execFile, spawn } from "node:child_process";
import { copyFile, mkdir, readdir, rm, stat, utimes, writeFile } from "node:fs/promises";
import http from "node:http";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

import { freePort } from "../../tests/web/support/media-server.mjs";

const run = promisify(execFile);

export const photoWidth = 4000;
export const photoHeight = 3000;
// Encoding a 12-megapixel picture takes about a second; beyond this many,
// the photos are copies of the first ones under names of their own.
const distinctPhotos = 12;
// The photos' file time: older than any picture made from them.
const photoTime = new Date("2024-05-01T12:00:00Z");

// `count` JPEGs of 4000x3000 and about 5 MB (a moving test pattern under
// strong noise at ffmpeg's -q:v 2, as detailed as a camera's photo) in
// WORK/media. Resolves to { mediaFolder, files: [names], bytes }.
export async function makeCameraLibrary(work, count) {
  const mediaFolder = join(work, "media");
  await mkdir(mediaFolder, { recursive: true });
  const name = (i) => `IMG_${String(i + 1).padStart(4, "0")}.jpg`;
  const made = Math.min(count, distinctPhotos);
  await run("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
    "-i", `testsrc2=size=${photoWidth}x${photoHeight}:rate=1,noise=alls=22:allf=t+u`,
    "-frames:v", String(made), "-q:v", "2", "-start_number", "1", join(mediaFolder, "IMG_%04d.jpg"),
  ]);
  for (let i = made; i < count; i += 1) await copyFile(join(mediaFolder, name(i % made)), join(mediaFolder, name(i)));
  const files = [];
  let bytes = 0;
  for (let i = 0; i < count; i += 1) {
    files.push(name(i));
    await utimes(join(mediaFolder, name(i)), photoTime, photoTime);
    bytes += (await stat(join(mediaFolder, name(i)))).size;
  }
  return { mediaFolder, files, bytes };
}

// GET url; resolves to { status, type, body } (a Buffer). With an agent, the
// request waits for one of its sockets.
export function get(url, agent) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { agent }, (reply) => {
      const parts = [];
      reply.on("data", (part) => parts.push(part));
      reply.on("end", () => resolve({
        status: reply.statusCode, type: reply.headers["content-type"] || "", body: Buffer.concat(parts),
      }));
      reply.on("error", reject);
    });
    request.on("error", reject);
  });
}

async function getJson(url) {
  const reply = await get(url);
  if (reply.status !== 200) throw new Error(`${url}: status ${reply.status}`);
  return JSON.parse(reply.body.toString("utf8"));
}

function serverProgram(build) {
  return join(build, "tests", "tools", "solvarine-test-server");
}

// Starts BUILD's test server on DATA_FOLDER at PORT (a free one unless given)
// and waits
// until its scan has indexed `count` items and its preparation queue is
// empty. Resolves to { url, pid, stop(), log() }.
async function startServer(build, dataFolder, count, { env = process.env, port = null } = {}) {
  port ??= await freePort();
  const child = spawn(serverProgram(build), [dataFolder, String(port)], { stdio: ["ignore", "pipe", "pipe"], env });
  let output = "";
  child.stdout.on("data", (part) => (output += part));
  child.stderr.on("data", (part) => (output += part));
  let gone = false;
  const exited = new Promise((resolve) => child.once("exit", () => {
    gone = true;
    resolve();
  }));
  const killOnExit = () => child.kill("SIGKILL");
  process.once("exit", killOnExit);
  const url = `http://127.0.0.1:${port}`;
  const server = {
    url,
    pid: child.pid,
    log: () => output,
    async stop() {
      process.off("exit", killOnExit);
      if (!gone) child.kill("SIGTERM");
      if (!(await Promise.race([exited.then(() => true), sleep(5000, false)]))) {
        child.kill("SIGKILL");
        await exited;
      }
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
  const deadline = Date.now() + 120000;
  for (;;) {
    if (gone) throw new Error(`${serverProgram(build)} ended:\n${output}`);
    const info = await getJson(`${url}/api/info`).catch(() => null);
    const p = info?.progress;
    if (info && info.fileCount === count && p && p.scanning === false && p.queued === 0) return server;
    if (Date.now() > deadline) {
      await server.stop();
      throw new Error(`the server did not settle within 120 s:\n${output}`);
    }
    await sleep(20);
  }
}

async function writeConfig(dataFolder, mediaFolder) {
  await mkdir(dataFolder, { recursive: true });
  await writeFile(join(dataFolder, "config.json"), JSON.stringify({ media_folders: [mediaFolder] }, null, 2));
}

// The photos' ids, from one run of BUILD's server without ffmpeg in reach
// (nothing is prepared). Resolves to [{ id, name }] in the library's order.
export async function photoIds(build, library, work) {
  const dataFolder = join(work, "data-ids");
  await writeConfig(dataFolder, library.mediaFolder);
  const server = await startServer(build, dataFolder, library.files.length, { env: { PATH: "/nonexistent" } });
  try {
    const reply = await getJson(`${server.url}/api/files`);
    return reply.files.map((f) => ({ id: f.id, name: f.name }));
  } finally {
    await server.stop();
    await rm(dataFolder, { recursive: true, force: true });
  }
}

// A stand-in thumbnail: a real JPEG of some kilobytes, made now.
async function standIn(work) {
  const file = join(work, "stand-in.jpg");
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
    "-i", "testsrc2=size=480x360,noise=alls=20", "-frames:v", "1", file]);
  return file;
}

// Empties FOLDER (the thumbnails or the cache folder of a data folder).
export async function emptyFolder(folder) {
  for (const name of await readdir(folder)) await rm(join(folder, name), { recursive: true, force: true });
}

// BUILD's test server on a fresh DATA_FOLDER that names the library, with no
// photo's thumbnail or display picture made yet (see the top of this file).
// Resolves to { url, pid, thumbnails, cache, stop(), log() }: the two folders
// are the server's own. The server listens at `port`, or at a free port.
export async function startPictureServer(build, dataFolder, library, ids, work, { port = null } = {}) {
  await rm(dataFolder, { recursive: true, force: true });
  await writeConfig(dataFolder, library.mediaFolder);
  const thumbnails = join(dataFolder, "thumbnails");
  const cache = join(dataFolder, "cache");
  await mkdir(thumbnails, { recursive: true });
  const stand = await standIn(work);
  for (const { id } of ids) await copyFile(stand, join(thumbnails, `${id}.jpg`));
  const server = await startServer(build, dataFolder, library.files.length, { port });
  await emptyFolder(thumbnails);
  return { ...server, thumbnails, cache };
}

// The width and height in a JPEG's first start-of-frame segment, or null.
export function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    const length = bytes.readUInt16BE(at + 2);
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  return null;
}

// Whether a picture of SIZE is the photo fitted into box W x H (one side
// filling the box, the other within a pixel or two of the aspect ratio).
export function fitsBox(size, w, h) {
  if (!size || size.width > w || size.height > h) return false;
  const scale = Math.min(w / photoWidth, h / photoHeight);
  return Math.abs(size.width - photoWidth * scale) <= 2 && Math.abs(size.height - photoHeight * scale) <= 2;
}

// Runs `task(item)` for every item with at most `width` running at once;
// resolves to the milliseconds the whole batch took.
export async function inBatches(items, width, task) {
  const start = performance.now();
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const item = items[next];
      next += 1;
      await task(item);
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, lane));
  return performance.now() - start;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
