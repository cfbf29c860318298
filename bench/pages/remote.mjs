// The phone remote on a 100,000-item library: milliseconds from the start of
// navigation to the first rows on screen, on a phone-sized page with the CPU
// slowed four times, next to the time the same browser takes to fetch and
// parse "/api/files" alone on the same page. Rounds alternate the two so
// drift in the machine's load weighs on both; medians and their ratio are
// printed.
// Usage: node bench/pages/remote.mjs BUILD_DIR   (run.sh runs it)

import { launchBrowser, median, slowPhonePage, startBenchServer } from "./page-bench.mjs";

const buildDir = process.argv[2];
if (!buildDir) {
  console.error("usage: node bench/pages/remote.mjs BUILD_DIR");
  process.exit(2);
}
const rounds = Number(process.env.SV_BENCH_ROUNDS || 7);

// Notes the moment the first row appears, in milliseconds since navigation
// started.
function watchFirstRows() {
  new MutationObserver((_, observer) => {
    if (document.querySelector("#list .row")) {
      window.firstRowsAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const server = await startBenchServer(buildDir);
const browser = await launchBrowser();
try {
  const pageTimes = [];
  const fetchTimes = [];
  let rows = 0;
  let bytes = 0;
  let items = 0;
  for (let round = 0; round < rounds; round++) {
    {
      const { context, page } = await slowPhonePage(browser, server.url);
      await page.addInitScript(watchFirstRows);
      await page.goto(`${server.url}/remote`);
      await page.waitForFunction(() => window.firstRowsAt !== undefined, null, { timeout: 120000 });
      pageTimes.push(await page.evaluate(() => window.firstRowsAt));
      rows = await page.locator("#list .row").count();
      await context.close();
    }
    {
      const { context, page } = await slowPhonePage(browser, server.url);
      await page.goto(`${server.url}/api/info`);
      const [ms, size, count] = await page.evaluate(async () => {
        const start = performance.now();
        const response = await fetch("/api/files", { cache: "no-store" });
        const text = await response.text();
        const library = JSON.parse(text);
        return [performance.now() - start, text.length, library.files.length];
      });
      fetchTimes.push(ms);
      bytes = size;
      items = count;
      await context.close();
    }
  }
  const ours = median(pageTimes);
  const alone = median(fetchTimes);
  console.log(`phone remote, ${items} items, 390x844, CPU slowed 4x, ${rounds} rounds (medians)`);
  console.log(`"/api/files" reply: ${(bytes / 1e6).toFixed(1)} MB; rows drawn first: ${rows}`);
  console.log(`first rows after navigation start:  ${ours.toFixed(0)} ms`);
  console.log(`fetch and parse "/api/files" alone: ${alone.toFixed(0)} ms`);
  console.log(`ratio first rows / files alone: ${(ours / alone).toFixed(2)}`);
  console.log(`rounds (first rows / files alone, ms): ${pageTimes.map((t, i) => `${t.toFixed(0)}/${fetchTimes[i].toFixed(0)}`).join(" ")}`);
} finally {
  await browser.close();
  server.stop();
}
