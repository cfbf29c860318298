// Shared by the page benchmarks: the bench server with the synthetic
// 100,000-item library on a free loopback port, Chromium at phone size with
// its CPU slowed down through the DevTools protocol, and the median of a few
// rounds. Run the benchmarks through bench/pages/run.sh, which enters a
// network namespace of its own.

import { spawn } from "node:child_process";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { openPage, phone } from "../../tests/web/support/browser.mjs";
import { freePort } from "../../tests/web/support/media-server.mjs";

// The browser is launched as the page tests launch it.
export { launchBrowser } from "../../tests/web/support/browser.mjs";

// Starts build/bench/views/bench_views_server and waits for it to answer.
export async function startBenchServer(buildDir) {
  const port = await freePort();
  const child = spawn(join(buildDir, "bench", "views", "bench_views_server"), [String(port)], { stdio: "ignore" });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 400; i++) {
    if (await fetch(`${url}/api/info`).then((r) => r.ok, () => false)) {
      return { url, stop: () => child.kill("SIGTERM") };
    }
    await sleep(50);
  }
  child.kill("SIGKILL");
  throw new Error("the bench server did not answer");
}

// A fresh phone-sized page whose CPU runs `slowdown` times slower. Every
// request off the server's origin is refused.
export async function slowPhonePage(browser, origin, slowdown = 4) {
  const { context, page } = await openPage(browser, origin, phone, { goto: false });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
  return { context, page };
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Fetching and parsing the whole library, as the page's loadFiles does, in a
// page of the same origin that does nothing else.
export async function filesAlone(context, url) {
  const page = await context.newPage();
  await page.goto(`${url}/assets/settings.png`);
  const result = await page.evaluate(async () => {
    const start = performance.now();
    const reply = await (await fetch("/api/files", { cache: "no-store" })).json();
    return { ms: performance.now() - start, count: reply.files.length };
  });
  await page.close();
  return result;
}
