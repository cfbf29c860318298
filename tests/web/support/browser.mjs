// Debian's chromium driven by playwright-core for page tests, with everything
// that could reach outside this computer turned off.
//
//   const browser = await launchBrowser();   // or launchBrowser({ trustSpki: [service.spki] })
//   const { page, problems, offOrigin } = await openPage(browser, server.url + "/remote", phone);
//   ...
//   await saveScreenshot(page, "remote-list");   // -> $SOLVARINE_BUILD_DIR/screenshots/remote-list.png
//   assert.deepEqual(problems, []);              // console errors and page errors
//   assert.deepEqual(offOrigin, []);             // requests to any other origin (all refused)
//   assert.deepEqual(failed, []);                // requests that failed or were answered 400 or more
//   await browser.close();
//
// Every request that leaves the page's own origin is refused and recorded.

import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { buildDir } from "./media-server.mjs";

export const chromiumFlags = [
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  "--disable-dev-shm-usage",
];

// A phone held upright (390 x 844 CSS pixels, touch, 3x pixels).
export const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
export const desktop = { viewport: { width: 1240, height: 820 } };

// `trustSpki`: base64 SHA-256 hashes of the public keys of test certificates
// the browser accepts over HTTPS (a test's own loopback servers; see
// online-service.mjs); every other certificate is checked as usual.
export function launchBrowser({ trustSpki = [] } = {}) {
  const trust = trustSpki.length > 0 ? [`--ignore-certificate-errors-spki-list=${trustSpki.join(",")}`] : [];
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: [...chromiumFlags, ...trust] });
}

// A new context with the given device options, with the page loaded from
// `url` (pass `goto: false` to load it yourself after setting up routes).
export async function openPage(browser, url, device = phone, { goto = true } = {}) {
  const context = await browser.newContext(device);
  const origin = new URL(url).origin;
  const offOrigin = [];
  await context.route("**/*", (route) => {
    const target = route.request().url();
    if (target.startsWith("data:") || target.startsWith("blob:") || new URL(target).origin === origin) {
      return route.fallback();
    }
    offOrigin.push(target);
    return route.abort("blockedbyclient");
  });
  const page = await context.newPage();
  const problems = [];
  // Requests of the page's own origin that failed or got an error status
  // ("404 /favicon.ico"); the refused off-origin ones are in `offOrigin`.
  const failed = [];
  const ownPath = (request) => {
    const target = new URL(request.url());
    return target.origin === origin ? `${target.pathname}${target.search}` : null;
  };
  page.on("requestfailed", (request) => {
    const path = ownPath(request);
    if (path !== null) failed.push(`${request.failure()?.errorText ?? "failed"} ${path}`);
  });
  page.on("response", (response) => {
    const path = ownPath(response.request());
    if (path !== null && response.status() >= 400) failed.push(`${response.status()} ${path}`);
  });
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  if (goto) await page.goto(url);
  return { context, page, problems, offOrigin, failed };
}

export async function saveScreenshot(page, name, { fullPage = false } = {}) {
  const dir = join(buildDir(), "screenshots");
  await mkdir(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  await page.screenshot({ path: file, fullPage });
  return file;
}
