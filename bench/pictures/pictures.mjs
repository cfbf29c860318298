// Photo thumbnails and display pictures of camera-size JPEGs (4000x3000,
// about 5 MB), asked through the server six at a time, against the design's
// ffmpeg commands run directly six at a time on the same files in the same
// run: every photo's "/thumbnails/{id}", and with the cache folder emptied
// first, every photo's "/display/{id}?h=1080". Each reply is checked to be a
// JPEG of the photo fitted into its box (480x360, 1920x1080): a reply that
// is not (the photo itself, sent when its display picture was not made in
// time) marks the figure as not valid, and the run ends with status 1.
// With a second build folder (an older build, say), its server is measured
// in the same rounds; the rounds alternate the order of the runs, so drift
// in the machine's load weighs on all alike. Figures are medians over the
// rounds.
// The servers listen on loopback: run this through bench/pictures/run.sh,
// which enters a network namespace of its own.
// Usage: node bench/pictures/pictures.mjs BUILD_DIR [OTHER_BUILD_DIR]
//   SV_BENCH_PHOTOS (default 24), SV_BENCH_ROUNDS (default 2)

import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";

import {
  emptyFolder, fitsBox, get, inBatches, jpegSize, makeCameraLibrary, median, photoIds, startPictureServer,
} from "./camera-library.mjs";

const run = promisify(execFile);
const builds = process.argv.slice(2).map((dir) => resolve(dir));
if (builds.length < 1 || builds.length > 2) {
  console.error("usage: node bench/pictures/pictures.mjs BUILD_DIR [OTHER_BUILD_DIR]");
  process.exit(2);
}
const photos = Number(process.env.SV_BENCH_PHOTOS || 24);
const rounds = Number(process.env.SV_BENCH_ROUNDS || 2);
const width = 6;  // a browser's connections per host, and the direct runs at once
const displayHeight = 1080;

// The commands the server ran with ffmpeg before libvips: the photo
// thumbnail of src/library/ffmpeg_arguments.cpp, and the display picture.
const thumbnailCommand = (src, out) => ["-y", "-loglevel", "error", "-i", src, "-vf",
  "scale=480:360:force_original_aspect_ratio=decrease", "-frames:v", "1", "-q:v", "4", out];
const displayCommand = (src, out) => ["-y", "-loglevel", "error", "-i", src, "-vf",
  "scale=1920:1080:force_original_aspect_ratio=decrease", "-frames:v", "1", "-q:v", "2", out];

const work = await mkdtemp(join(tmpdir(), "sv-bench-pictures-"));
const servers = [];
try {
  console.log(`making ${photos} camera-size JPEGs...`);
  const library = await makeCameraLibrary(work, photos);
  const ids = await photoIds(builds[0], library, work);
  if (ids.length !== photos) throw new Error(`the server indexed ${ids.length} of ${photos} photos`);
  for (const [i, build] of builds.entries()) {
    servers.push(await startPictureServer(build, join(work, `data-${i}`), library, ids, work));
  }

  // Every picture through one server, six at a time; each reply checked.
  // Resolves to { ms, problems } (the replies that were not the picture).
  const agent = () => new http.Agent({ keepAlive: true, maxSockets: width });
  const throughServer = async (server, kind, list = ids) => {
    const folder = kind === "thumbnail" ? server.thumbnails : server.cache;
    await emptyFolder(folder);
    const pool = agent();
    const problems = [];
    const ms = await inBatches(list, width, async ({ id, name }) => {
      const path = kind === "thumbnail" ? `/thumbnails/${id}` : `/display/${id}?h=${displayHeight}`;
      const reply = await get(server.url + path, pool);
      const size = jpegSize(reply.body);
      const ok = kind === "thumbnail" ? fitsBox(size, 480, 360) : fitsBox(size, 1920, 1080);
      if (reply.status !== 200 || !ok) {
        problems.push(`${name}: ${path} answered ${reply.status}, ${reply.body.length} bytes, ` +
          (size ? `${size.width}x${size.height}` : "not a JPEG"));
      }
    });
    pool.destroy();
    return { ms, problems };
  };

  // The same pictures made by ffmpeg run directly, six at a time.
  const out = join(work, "direct");
  await run("mkdir", ["-p", out]);
  const direct = async (kind, list = ids) => {
    const command = kind === "thumbnail" ? thumbnailCommand : displayCommand;
    return inBatches(list, width, async ({ id, name }) => {
      await run("ffmpeg", command(join(library.mediaFolder, name), join(out, `${id}-${kind}.jpg`)));
    });
  };

  // One untimed picture of each kind from each warms the programs (the
  // photos were just written, so they are in the page cache).
  for (const kind of ["thumbnail", "display"]) {
    await direct(kind, ids.slice(0, 1));
    for (const server of servers) await throughServer(server, kind, ids.slice(0, 1));
  }

  const figures = {};
  for (const kind of ["thumbnail", "display"]) {
    figures[kind] = { direct: [], server: builds.map(() => []), problems: builds.map(() => []) };
  }
  for (let round = 0; round < rounds; round += 1) {
    for (const kind of ["thumbnail", "display"]) {
      const runs = [() => direct(kind).then((ms) => figures[kind].direct.push(ms))];
      for (const [i, server] of servers.entries()) {
        runs.push(() => throughServer(server, kind).then(({ ms, problems }) => {
          figures[kind].server[i].push(ms);
          figures[kind].problems[i].push(...problems);
        }));
      }
      if (round % 2 === 1) runs.reverse();
      for (const step of runs) await step();
    }
  }

  const mb = library.bytes / library.files.length / 1e6;
  console.log(`${photos} photos of 4000x3000, ${mb.toFixed(1)} MB each on average; ${width} requests or ffmpeg runs ` +
    `at a time; median of ${rounds} rounds`);
  const targets = { thumbnail: 0.25, display: 0.5 };
  const names = { thumbnail: "thumbnails (480x360)", display: `display pictures (h ${displayHeight})` };
  for (const kind of ["thumbnail", "display"]) {
    const peer = median(figures[kind].direct);
    console.log(`${names[kind]}:`);
    const row = (label, ms, all) => `  ${label.padEnd(22)} ${(ms / 1000).toFixed(2).padStart(7)} s  ` +
      `(${(ms / photos).toFixed(0).padStart(4)} ms a picture; rounds: ${all.map((v) => (v / 1000).toFixed(2)).join(" ")})`;
    console.log(row("ffmpeg directly", peer, figures[kind].direct));
    const mine = [];
    for (const [i, build] of builds.entries()) {
      const ms = median(figures[kind].server[i]);
      mine.push(ms);
      const label = builds.length > 1 ? `server, ${i === 0 ? "first" : "second"} build` : "server";
      console.log(`${row(label, ms, figures[kind].server[i])}\n    ratio server/ffmpeg: ${(ms / peer).toFixed(2)} ` +
        `(target: ${targets[kind].toFixed(2)} or less)  ${build}`);
      const problems = figures[kind].problems[i];
      if (problems.length > 0) {
        // A display picture not made in time is answered with the photo
        // itself, which is quick to send: the figure above counts those
        // replies as if they were pictures.
        process.exitCode = 1;
        console.log(`    NOT VALID: ${problems.length} of ${photos * rounds} replies were not the picture asked for, ` +
          `for example ${problems[0]}`);
      }
    }
    if (mine.length > 1) {
      console.log(`  first build / second build: ${(mine[0] / mine[1]).toFixed(2)}` +
        `  (second build / first build: ${(mine[1] / mine[0]).toFixed(2)})`);
    }
  }
} finally {
  for (const server of servers) await server.stop();
  await rm(work, { recursive: true, force: true });
}
