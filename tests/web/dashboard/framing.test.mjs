// Our pages frame nothing and no page may frame them, in real Chromium: the
// dashboard and the phone page as the server sends them, and the dashboard
// opened from a file. Each still loads its library as before.

import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";

import { launchBrowser } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { buildDir, startTestServer } from "../support/media-server.mjs";
import { listText, openRemote } from "../remote/remote-support.mjs";
import { dashboardUrl, forwardOrigin, openDashboard } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

// Adds a frame of another address to the page and gives the directive that
// refused it ("" if none did).
function frameRefusal(page) {
  return page.evaluate(() => new Promise((done) => {
    document.addEventListener("securitypolicyviolation", (event) => done(event.effectiveDirective), { once: true });
    const frame = document.createElement("iframe");
    frame.src = "http://127.0.0.1:8081/elsewhere.html";
    frame.addEventListener("load", () => setTimeout(() => done(""), 500));
    document.body.append(frame);
  }));
}

describe("framing", () => {
  let browser;
  let library;
  let server;

  before(async () => {
    library = await makeLibrary([
      { path: "garden party.jpg", time: "2024-05-03T10:00:00Z" },
      { path: "lake walk.jpg", time: "2024-05-02T10:00:00Z" },
    ]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await library?.remove();
  });

  test("the dashboard and the phone page load as before and frame nothing", async () => {
    const { page, context } = await openDashboard(browser, server, { firstRunDone: true });
    await waitUntil(async () => (await page.locator("#photoCount").textContent()) === "2");
    assert.equal(await frameRefusal(page), "frame-src");
    await context.close();

    const remote = await openRemote(browser, server);
    await waitUntil(async () => (await listText(remote.page)).includes("garden party"), "the phone page's list");
    assert.equal(await frameRefusal(remote.page), "frame-src");
    await remote.context.close();
  });

  test("opened from a file the dashboard still loads and frames nothing", async () => {
    const file = pathToFileURL(join(buildDir(), "pages", "dashboard.html")).href;
    const { page, context } = await openDashboard(browser, server,
      { firstRunDone: true, url: file, localhostSeen: [] });
    await waitUntil(async () => (await page.locator("#photoCount").textContent()) === "2");
    assert.equal(await frameRefusal(page), "frame-src");
    await context.close();
  });

  test("a page of another origin cannot show our pages in a frame", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const refusals = [];
    page.on("console", (message) => {
      if (message.text().includes("frame-ancestors 'none'")) refusals.push(message.text());
    });
    await forwardOrigin(page, "http://127.0.0.1:8080", server);
    await page.route("http://127.0.0.1:8090/**", (route) => route.fulfill({
      contentType: "text/html",
      body: `<!doctype html><iframe src="${dashboardUrl}"></iframe><iframe src="${dashboardUrl}remote"></iframe>`,
    }));
    await page.goto("http://127.0.0.1:8090/host.html");
    await waitUntil(() => refusals.length === 2, "both frames refused");
    for (const frame of page.frames().slice(1)) {
      const title = await frame.evaluate(() => document.title).catch(() => "");
      assert.ok(!title.startsWith("Solvarine"), `a frame shows ${title}`);
    }
    await context.close();
  });
});
