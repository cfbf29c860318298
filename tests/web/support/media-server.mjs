// Starts the real media server for page tests:
// $SOLVARINE_BUILD_DIR/tests/tools/solvarine-test-server DATA_FOLDER PORT on a
// free loopback port, and waits until it answers and its first scan has
// indexed the expected number of files.
//
//   const server = await startTestServer(library.dataFolder, { files: library.count });
//   await page.goto(server.url + "/remote");
//   ...
//   await server.stop();
//
// The server listens on every address of the test's network namespace (run
// the tests inside scripts/netns-run). `server.pid` is what the fake Roku sets'
// SSDP responder needs to answer only this server's searches. `server.log()`
// returns what the server printed, for failure messages.
//
// With `holdPreparation: true` the server's ffprobe waits until the test calls
// `server.releasePreparation()`, so videos stay "preparing" and the progress
// keeps a non-empty queue for as long as the test needs (stop() releases it).

import { execFileSync, spawn } from "node:child_process";
import { chmod, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export function buildDir() {
  const dir = process.env.SOLVARINE_BUILD_DIR;
  if (!dir) throw new Error("SOLVARINE_BUILD_DIR must name the build folder (scripts/test.sh sets it)");
  return dir;
}

// A port nobody listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A folder with an "ffprobe" that waits for the file "release" in it (or for
// the folder or the server to go) before it runs the real one; put first on
// PATH.
async function heldTools() {
  const folder = await mkdtemp(join(tmpdir(), "solvarine-held-"));
  const real = execFileSync("sh", ["-c", "command -v ffprobe"], { encoding: "utf8" }).trim();
  const script = `#!/bin/sh\nwhile [ -d '${folder}' ] && [ ! -e '${folder}/release' ] && kill -0 $PPID 2>/dev/null; do sleep 0.05; done\nexec '${real}' "$@"\n`;
  await writeFile(join(folder, "ffprobe"), script);
  await chmod(join(folder, "ffprobe"), 0o755);
  return {
    env: { ...process.env, PATH: `${folder}:${process.env.PATH}` },
    release: () => writeFile(join(folder, "release"), ""),
    remove: () => rm(folder, { recursive: true, force: true }),
  };
}

// Options: files (wait until the index holds this many items; default: only
// wait until the scan has ended), holdPreparation, timeoutMs (default 20 s).
export async function startTestServer(dataFolder, { files, holdPreparation = false, timeoutMs = 20000 } = {}) {
  const program = join(buildDir(), "tests", "tools", "solvarine-test-server");
  const port = await freePort();
  const held = holdPreparation ? await heldTools() : null;
  const child = spawn(program, [dataFolder, String(port)], {
    stdio: ["ignore", "pipe", "pipe"],
    env: held ? held.env : process.env,
  });
  // A test that ends without stop() (a crash, a failed before hook) still
  // takes its server with it.
  const killOnExit = () => child.kill("SIGKILL");
  process.once("exit", killOnExit);
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  let gone = false;
  exited.then(() => {
    gone = true;
    process.off("exit", killOnExit);
  });

  const url = `http://127.0.0.1:${port}`;
  let stopping = null;
  const server = {
    url,
    port,
    pid: child.pid,
    log: () => output,
    releasePreparation: async () => held?.release(),
    // Safe to call more than once.
    stop() {
      stopping ??= (async () => {
        await held?.release();
        if (!gone) child.kill("SIGTERM");
        const result = await Promise.race([exited, sleep(5000, null, { ref: false })]);
        if (!result) {
          child.kill("SIGKILL");
          await exited;
        }
        // Tools the server started may still hold its output pipes open.
        child.stdout.destroy();
        child.stderr.destroy();
        await held?.remove();
      })();
      return stopping;
    },
  };

  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (gone) throw new Error(`the test server ended before it answered:\n${output}`);
    const state = await fetch(`${url}/api/files`).then((r) => (r.ok ? r.json() : null)).catch(() => null);
    // The scan starts on its own thread, so "not scanning" alone may be the
    // moment before it began: with a known count, wait for the items too.
    if (state && !state.progress?.scanning && (files === undefined || state.files?.length === files)) {
      return server;
    }
    if (Date.now() > deadline) {
      await server.stop();
      throw new Error(`the test server was not ready within ${timeoutMs} ms:\n${output}`);
    }
    await sleep(50);
  }
}
