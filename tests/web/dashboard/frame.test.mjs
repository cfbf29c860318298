// The dashboard's frame in real Chromium against the real test server: start-up
// and tiles, the address rule for the API, the scan-settled watcher, the
// activity feed, the header menu, minimising, the update check and Escape.

import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { buildDir, startTestServer } from "../support/media-server.mjs";
import { openDashboard, serverCall as post, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

describe("dashboard frame", () => {
  let browser;
  let library;
  let server;

  before(async () => {
    library = await makeLibrary([
      { path: "garden party.jpg", time: "2024-05-03T10:00:00Z" },
      { path: "lake walk.jpg", time: "2024-05-02T10:00:00Z" },
      { path: "Trips/surf lesson.mp4", time: "2024-04-02T10:00:00Z" },
    ]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await library?.remove();
  });

  test("start-up fills the tiles, the folder list and the empty feed", async () => {
    for (const [name, viewport] of [["dashboard", { width: 1240, height: 820 }], ["dashboard-narrow", { width: 700, height: 560 }]]) {
      const { page, problems, offOrigin, failed, context } = await openDashboard(browser, server, { firstRunDone: true, device: { viewport } });
      await waitUntil(async () => (await page.locator("#photoCount").textContent()) === "2");
      // A browser asks the page's server for its icon as well (headless
      // Chromium does not, and the test's request routing leaves the bare
      // address unanswered, so the page asks here with a query the server
      // ignores): it gets the program's.
      const icon = await page.evaluate(async () => {
        const reply = await fetch("/favicon.ico?from=page");
        if (!reply.ok) return [reply.status];
        const picture = await createImageBitmap(await reply.blob());
        return [reply.status, reply.headers.get("Content-Type"), picture.width, picture.height];
      });
      assert.deepEqual(icon, [200, "image/png", 128, 128]);
      assert.equal(await page.locator("#videoCount").textContent(), "1");
      assert.equal(await page.locator("#albumCount").textContent(), "0");
      assert.equal(await page.locator("#tvCount").textContent(), "0");
      assert.equal(await page.locator("#activityList").textContent(), "Nothing yet — activity shows up here.");
      assert.equal(await page.locator(".version-badge").textContent(), "v2.1.0");
      await page.locator("#heroAddMedia").click();
      await waitUntil(async () => (await page.locator("#folderList .folder-row").count()) === 1);
      assert.equal(await page.locator("#folderList .folder-path").textContent(), library.mediaFolder);
      assert.equal(await page.locator("#folderList .folder-row .muted").textContent(), "1 videos • 2 photos");
      await page.keyboard.press("Escape");
      await page.locator("#foldersDialog").waitFor({ state: "hidden" });

      // Nothing sticks out sideways at this size.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.equal(overflow, 0, `the page is ${overflow}px wider than the window`);
      await saveScreenshot(page, name, { fullPage: true });
      assert.deepEqual(problems, []);
      assert.deepEqual(offOrigin, []);
      assert.deepEqual(failed, []);
      await context.close();
    }
  });

  test("opened under another address or from a file, the page calls the server at localhost:8080 and loads its pictures there", async () => {
    // A server of its own, with an album without covers: its card shows the
    // style sheet's picture, its activity row an icon.
    const own = await makeLibrary([{ path: "lake walk.jpg", time: "2024-05-02T10:00:00Z" }]);
    const ownServer = await startTestServer(own.dataFolder, { files: 1 });
    const cases = [
      ["another port", `${ownServer.url}/`],
      ["a file", pathToFileURL(join(buildDir(), "pages", "dashboard.html")).href],
    ];
    let open = null;
    try {
      await post(ownServer, "/api/albums/save", { name: "Empty", files: [] });
      for (const [name, url] of cases) {
        const seen = [];
        open = await openDashboard(browser, ownServer, { firstRunDone: true, url, localhostSeen: seen });
        const { page, requests, problems } = open;
        await waitUntil(async () => (await page.locator("#photoCount").textContent()) === "1", name);
        await page.locator("#albumGrid .no-cover").waitFor();
        await page.locator("#activityList .activity-row img").first().waitFor();
        assert.ok(seen.includes("GET /api/info") && seen.includes("GET /api/files"), seen.join("\n"));
        const ownApi = requests.filter((r) => r.includes(" /api/") || r.includes(" /assets/"));
        assert.deepEqual(ownApi, [], `${name}: no API call or picture went to the page's own origin`);

        // Every picture of the markup and the scripts has loaded...
        const pictures = () => page.evaluate(() => [...document.images]
          .filter((img) => img.hasAttribute("src") || img.hasAttribute("data-asset"))
          .map((img) => ({ src: img.currentSrc || img.src, loaded: img.complete && img.naturalWidth > 0 })));
        await waitUntil(async () => (await pictures()).every((p) => p.loaded),
          async () => `${name}: pictures not loaded: ${JSON.stringify((await pictures()).filter((p) => !p.loaded))}`);
        const sources = (await pictures()).map((p) => p.src);
        assert.ok(sources.length >= 9, `${name}: ${sources.join(", ")}`);
        // ...and every picture of the style sheets comes from the server.
        const backgrounds = await page.evaluate(() => [...new Set([...document.querySelectorAll("*")]
          .flatMap((node) => [...getComputedStyle(node).backgroundImage.matchAll(/url\("([^"]*)"\)/g)].map((m) => m[1])))]);
        assert.ok(backgrounds.length >= 2, `${name}: ${backgrounds.join(", ")}`);
        for (const address of [...sources, ...backgrounds]) {
          assert.ok(address.startsWith("http://localhost:8080/assets/") || address.startsWith("http://localhost:8080/thumbnails/"),
            `${name}: ${address}`);
        }
        await waitUntil(() => backgrounds.every((address) => seen.includes(`GET ${new URL(address).pathname}`)),
          () => `${name}: style pictures requested (${seen.join(", ")})`);
        assert.deepEqual(problems, [], name);
        await saveScreenshot(page, `dashboard-from-${name.replaceAll(" ", "-")}`);
        await open.context.close();
        open = null;
      }
    } finally {
      await open?.context.close();
      await ownServer.stop();
      await own.remove();
    }
  });

  test("the watcher reloads the library once when a scan settles", async () => {
    const held = await makeLibrary([{ path: "clip.mp4", time: "2024-01-01T10:00:00Z" }]);
    const heldServer = await startTestServer(held.dataFolder, { files: 1, holdPreparation: true });
    try {
      const { page, context, requests } = await openDashboard(browser, heldServer, { firstRunDone: true, clock: true });
      const count = (what) => requests.filter((r) => r === what).length;
      const loads = () => count("GET /api/files");
      const albumLoads = () => count("GET /api/albums");
      const looks = () => count("GET /api/info");
      await waitUntil(() => loads() === 1 && albumLoads() === 1 && looks() >= 1, "the start-up loads");
      let answered = 0;
      page.on("requestfinished", (r) => { if (r.url().endsWith("/api/info")) answered += 1; });
      // One look of the watcher: waits until its answer arrived and the page
      // has run a few tasks since (message tasks, which the paused clock
      // does not hold back).
      const look = async () => {
        const [sent, got] = [looks(), answered];
        await page.clock.runFor(5000);
        await waitUntil(() => looks() === sent + 1 && answered === got + 1, "the watcher's look");
        await page.evaluate(async () => {
          for (let i = 0; i < 3; i += 1) {
            await new Promise((done) => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => done();
              channel.port2.postMessage(0);
            });
          }
        });
      };

      // Preparation held: the queue is not empty, so the scan is not settled.
      await look();
      assert.equal(loads(), 1);

      await heldServer.releasePreparation();
      await waitUntil(async () => {
        const info = await (await fetch(`${heldServer.url}/api/info`)).json();
        return info.progress.queued === 0 && !info.progress.scanning;
      });
      await look();
      await waitUntil(() => loads() === 2 && albumLoads() === 2,
        () => `one reload after the settled look (${requests.join(", ")})`);

      // Still settled: no further reload.
      await look();
      await look();
      assert.equal(loads(), 2);
      assert.equal(albumLoads(), 2);
      await context.close();
    } finally {
      await heldServer.stop();
      await held.remove();
    }
  });

  test("the activity feed shows new events within a minute", async () => {
    const { page, context } = await openDashboard(browser, server, { firstRunDone: true, clock: true });
    await page.locator("#activityList .empty").waitFor();
    const saved = await (await fetch(`${server.url}/api/albums/save`, {
      method: "POST", body: JSON.stringify({ name: "<b>Holiday</b>", files: [] }) })).json();
    assert.equal(saved.status, "ok");
    await page.clock.runFor(60000);
    const row = page.locator("#activityList .activity-row").first();
    await row.waitFor();
    // Server texts go in as text, never as markup.
    assert.equal(await row.locator(".activity-text").textContent(), "Album \"<b>Holiday</b>\" created");
    assert.equal(await row.locator("b").count(), 0);

    const times = await page.evaluate(() => {
      const now = Date.now() / 1000;
      return [relTime(now - 30), relTime(now - 150), relTime(now - 7300), relTime(now - 3 * 86400)];
    });
    assert.deepEqual(times.slice(0, 3), ["just now", "2m ago", "2h ago"]);
    assert.doesNotMatch(times[3], /ago|now/);
    await fetch(`${server.url}/api/albums/delete`, { method: "POST", body: JSON.stringify({ id: saved.id }) });
    await context.close();
  });

  test("update check and minimising answer in each mode", async () => {
    const cases = [
      { name: "current", bridge: true, answer: { status: "current", message: "You're on the latest version.", notes: "", version: "2.1.0" },
        toast: "You're on the latest version.", error: false },
      { name: "check failed", bridge: true, answer: { status: "error", message: "Couldn't check for updates: no route to host", notes: "", version: "" },
        toast: "Couldn't check for updates: no route to host", error: true },
      { name: "install failed", bridge: true, answer: { reject: "Couldn't install the update: bad signature" },
        toast: "Couldn't check for updates", error: true },
      { name: "browser", bridge: false, toast: "Only available in the desktop app", error: true },
    ];
    for (const c of cases) {
      const { page, context, bridgeCalls, answers } = await openDashboard(browser, server, { firstRunDone: true, bridge: c.bridge });
      answers.check_for_update = () => c.answer;
      await page.locator(".menu-toggle").first().click();
      assert.equal(await page.locator(".menu-toggle").first().getAttribute("aria-expanded"), "true");
      await page.getByRole("menuitem", { name: "Check for updates" }).click();
      assert.equal(await page.locator("#headerMenu").isHidden(), true, c.name);
      await waitUntil(async () => (await toastText(page)) === c.toast);
      assert.equal(await page.locator("#toast").evaluate((t) => t.classList.contains("error")), c.error, c.name);
      if (c.bridge) assert.deepEqual(bridgeCalls.find(([cmd]) => cmd === "check_for_update"), ["check_for_update", { notifyWhenCurrent: true }]);
      await context.close();
    }

    // The footer button minimises the window itself; without the bridge it explains.
    const desktopPage = await openDashboard(browser, server, { firstRunDone: true, bridge: true });
    await desktopPage.page.locator("#minimizeButton").click();
    await waitUntil(() => desktopPage.bridgeCalls.some(([cmd]) => cmd === "window.minimize"));
    assert.equal(desktopPage.bridgeCalls.some(([cmd]) => cmd === "minimize_to_tray"), false);
    await desktopPage.page.locator(".menu-toggle").last().click();
    await desktopPage.page.getByRole("menuitem", { name: "Hide to system tray" }).click();
    await waitUntil(() => desktopPage.bridgeCalls.some(([cmd]) => cmd === "minimize_to_tray"));
    await desktopPage.context.close();

    const browserPage = await openDashboard(browser, server, { firstRunDone: true });
    await browserPage.page.locator("#minimizeButton").click();
    await waitUntil(async () => (await toastText(browserPage.page)) === "Minimising only works in the desktop app");
    await browserPage.context.close();
  });

  test("Escape closes the menu, then the player, then the library", async () => {
    const { page, context } = await openDashboard(browser, server, { firstRunDone: true });
    await waitUntil(async () => (await page.locator("#photoCount").textContent()) === "2");
    const menu = page.locator("#headerMenu");
    await page.locator(".menu-toggle").first().click();
    // A click outside the menu closes it; so does Escape.
    await page.mouse.click(5, 400);
    assert.equal(await menu.isHidden(), true);
    await page.locator(".menu-toggle").last().click();
    assert.equal(await menu.isVisible(), true);
    await page.keyboard.press("Escape");
    assert.equal(await menu.isHidden(), true);
    assert.equal(await page.locator(".menu-toggle").last().getAttribute("aria-expanded"), "false");

    await page.locator("#tilePhotos").click();
    await page.locator("#libraryGrid .media-tile").first().click();
    await page.locator("#player img").waitFor();
    const open = async () => [await page.locator("#player").isVisible(), await page.locator("#libraryOverlay").isVisible()];
    assert.deepEqual(await open(), [true, true]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await open(), [false, true]);
    assert.equal(await page.locator("#playerStage").innerHTML(), "");
    await page.keyboard.press("Escape");
    assert.deepEqual(await open(), [false, false]);
    await context.close();
  });
});
