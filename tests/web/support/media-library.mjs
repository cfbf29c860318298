// A small real media library for page tests: photos and short clips made by
// ffmpeg in a temporary folder, each with the file time the test chooses, and
// a data folder whose config.json names the media folder. Hand `dataFolder`
// to startTestServer().
//
//   const library = await makeLibrary([
//     { path: "beach.jpg", time: "2023-07-14T10:00:00Z" },
//     { path: "Trips/surf.mp4", time: "2024-01-02T08:30:00Z" },
//   ]);
//   ...
//   await library.remove();
//
// A path ending in .mp4, .mov, .mkv or .webm becomes a one-second clip, any
// other a small JPEG. Each kind is encoded once and copied for every further
// file, so a library of a hundred items costs two ffmpeg runs. File names
// without a date in them get their title and month group from `time`.

import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm, utimes, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

const clipExtensions = new Set([".mp4", ".mov", ".mkv", ".webm"]);

async function encode(kind, target) {
  const common = ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi"];
  const args =
    kind === "clip"
      ? [...common, "-i", "testsrc=size=96x64:rate=10:duration=1", "-pix_fmt", "yuv420p", "-c:v", "libx264",
         "-preset", "ultrafast", "-movflags", "+faststart", target]
      : [...common, "-i", "testsrc=size=96x64", "-frames:v", "1", target];
  await run("ffmpeg", args);
}

// Builds the library. `entries`: [{ path, time }] where path is relative to the
// media folder (sub-folders are made) and time is a Date, an ISO text or Unix
// seconds. Resolves to { root, dataFolder, mediaFolder, count, remove() }.
export async function makeLibrary(entries) {
  const root = await mkdtemp(join(tmpdir(), "solvarine-web-"));
  const dataFolder = join(root, "data");
  const mediaFolder = join(root, "media");
  const templates = join(root, "templates");
  await Promise.all([mkdir(dataFolder), mkdir(mediaFolder), mkdir(templates)]);

  const made = new Map();
  const template = (kind) => {
    if (!made.has(kind)) {
      const file = join(templates, kind === "clip" ? "clip.mp4" : "photo.jpg");
      made.set(kind, encode(kind, file).then(() => file));
    }
    return made.get(kind);
  };

  for (const entry of entries) {
    const kind = clipExtensions.has(extname(entry.path).toLowerCase()) ? "clip" : "photo";
    const target = join(mediaFolder, entry.path);
    await mkdir(dirname(target), { recursive: true });
    await copyFile(await template(kind), target);
    const when = toDate(entry.time);
    await utimes(target, when, when);
  }
  await rm(templates, { recursive: true, force: true });

  await writeFile(join(dataFolder, "config.json"), JSON.stringify({ media_folders: [mediaFolder] }, null, 2));
  return {
    root,
    dataFolder,
    mediaFolder,
    count: entries.length,
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

function toDate(time) {
  if (time === undefined) return new Date("2024-05-01T12:00:00Z");
  if (typeof time === "number") return new Date(time * 1000);
  return new Date(time);
}
