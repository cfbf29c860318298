// What the phone remote's tests share: opening the page at phone size with
// its API calls recorded and, where a test needs it, the page's timers under
// the test's control (the page's clock stands still until the test moves it).

import { openPage, phone } from "../support/browser.mjs";

const start = new Date("2026-01-05T10:00:00Z").getTime();

export async function openRemote(browser, server, { clock = false, device = phone } = {}) {
  const opened = await openPage(browser, `${server.url}/remote`, device, { goto: false });
  const { context, page } = opened;
  const calls = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith("/api/")) calls.push(`${request.method()} ${url.pathname}${url.search}`);
  });
  if (clock) {
    await context.clock.install({ time: start });
    await context.clock.pauseAt(start + 1000);
  }
  await page.goto(`${server.url}/remote`);
  return { ...opened, calls };
}

// Console errors other than failed loads (a thumbnail still being made, or a
// server the test has stopped, is reported by the browser as a failed load).
export function pageFaults(problems) {
  return problems.filter((text) => !text.includes("Failed to load resource"));
}

export const listText = (page) => page.locator("#list").innerText();
export const toastText = (page) => page.locator("#toast").innerText();
export const pillText = (page) => page.locator("#tv-pill").textContent();
