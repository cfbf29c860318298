// The phone remote's list in real Chromium at phone size against the real
// server: rows and headings, windows of 60 with "Show more", tabs, the year
// strip, the 15-s refresh while the computer is still preparing, the
// lost-connection text, and server texts shown as text.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { launchBrowser, phone, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { waitUntil } from "../dashboard/wait.mjs";
import { listText, openRemote, pageFaults } from "./remote-support.mjs";

const markupName = "<img src=x onerror=window.pwned=1>.jpg";

// 59 photos of 2024 at the media folder's top, a video in "Trips" and one
// photo of 2023: 61 items, the 2023 one last, beyond the first window.
function sixtyOneItems() {
  const entries = [];
  for (let i = 0; i < 58; i++) {
    const day = String(1 + (i % 28)).padStart(2, "0");
    const month = i < 28 ? "03" : "02";
    entries.push({ path: `garden ${String(i).padStart(2, "0")}.jpg`, time: `2024-${month}-${day}T12:${String(i).padStart(2, "0")}:00Z` });
  }
  entries.push({ path: markupName, time: "2024-01-20T09:00:00Z" });
  entries.push({ path: "Trips/waves.mp4", time: "2024-04-02T08:00:00Z" });
  entries.push({ path: "Old/harbour.jpg", time: "2023-06-01T08:00:00Z" });
  return entries;
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("a library of 61 items that is still being prepared", () => {
  let library;
  let server;
  before(async () => {
    library = await makeLibrary(sixtyOneItems());
    server = await startTestServer(library.dataFolder, { files: 61, holdPreparation: true });
  });
  after(async () => {
    await server?.stop();
    await library?.remove();
  });

  test("rows, headings, the rest drawn once Show more comes near, and the All shown note", async () => {
    const { context, page, problems, offOrigin } = await openRemote(browser, server);
    try {
      const rows = page.locator("#list .row");
      await rows.first().waitFor();
      assert.equal(await rows.count(), 60);
      assert.equal(await page.locator(".more").innerText(), "Show more · 1 to go");

      // Headings carry the month and its count in the whole list.
      const headings = await page.locator("#list .section").evaluateAll((hs) =>
        hs.map((h) => [h.querySelector(".section-name").textContent, h.querySelector(".section-count").textContent]));
      assert.deepEqual(headings.slice(0, 3), [["April 2024", "1"], ["March 2024", "28"], ["February 2024", "30"]]);

      // Subtitles: folder (never "Root"), size, and "getting ready".
      const { files } = await (await fetch(`${server.url}/api/files`)).json();
      const video = files.find((f) => f.name === "waves.mp4");
      const photo = files.find((f) => f.name === "garden 00.jpg");
      const details = (id) => page.locator(`.row[data-id="${id}"] .details`).textContent();
      assert.equal(await details(video.id), `Trips  ·  ${video.sizeLabel}  ·  getting ready`);
      assert.equal(photo.folder, "Root");
      assert.match(await details(photo.id), new RegExp(`^${photo.sizeLabel}(  ·  getting ready)?$`));
      await saveScreenshot(page, "remote-list");

      // Scrolling the button near the screen draws the rest on its own.
      await page.locator(".more").scrollIntoViewIfNeeded();
      await page.locator(".all-shown").waitFor();
      assert.equal(await rows.count(), 61);
      assert.equal(await page.locator(".more").count(), 0);
      assert.equal(await page.locator(".all-shown").innerText(), "All 61 shown");
      // Growing appends: the rows already drawn stay the same elements.
      assert.equal(await page.locator("#list .section").count(), new Set(files.map((f) => f.group)).size);

      // Server texts go in as text.
      const odd = files.find((f) => f.name === markupName);
      assert.equal(await page.locator(`.row[data-id="${odd.id}"] .title`).textContent(), odd.title);
      assert.equal(await page.locator("#list img:not([src^='/thumbnails/'])").count(), 0);
      assert.equal(await page.evaluate(() => window.pwned), undefined);
      assert.deepEqual(pageFaults(problems), []);
      assert.deepEqual(offOrigin, []);
    } finally {
      await context.close();
    }
  });

  test("a tap on Show more, then tabs narrow the list by type and start again at 60 rows", async () => {
    const { context, page } = await openRemote(browser, server);
    try {
      await page.locator("#list .row").first().waitFor();
      // A tap on the button, while it is still far below the screen.
      await page.locator(".more").evaluate((button) => button.click());
      assert.equal(await page.locator(".all-shown").innerText(), "All 61 shown");
      await page.getByRole("tab", { name: "Videos" }).tap();
      assert.equal(await page.getByRole("tab", { name: "Videos" }).getAttribute("aria-selected"), "true");
      assert.deepEqual(await page.locator("#list .title").allTextContents(), ["waves"]);
      assert.equal(await page.locator(".more-bar").innerText(), "");
      await page.getByRole("tab", { name: "Photos" }).tap();
      // Exactly 60 photos: one window, neither a button nor a note.
      assert.equal(await page.locator("#list .row").count(), 60);
      assert.equal(await page.locator(".more-bar").innerText(), "");
    } finally {
      await context.close();
    }
  });

  test("a year chip draws far enough and scrolls to that year's heading", async () => {
    const { context, page } = await openRemote(browser, server);
    try {
      const chips = page.locator("#years .chip");
      await chips.first().waitFor();
      const chipTexts = await chips.evaluateAll((cs) => cs.map((c) => [...c.children].map((s) => s.textContent)));
      assert.deepEqual(chipTexts, [["2024", "60"], ["2023", "1"]]);
      await chips.nth(1).tap();
      assert.deepEqual(await chips.evaluateAll((cs) => cs.map((c) => c.getAttribute("aria-pressed"))), ["false", "true"]);
      assert.equal(await page.locator("#list .row").count(), 61);
      // The heading is the last one, so it comes as far up as the page
      // scrolls: fully in view below the sticky header.
      const heading = page.locator("#list .section", { hasText: "2023" });
      const inView = () =>
        heading.evaluate((h) => {
          const box = h.getBoundingClientRect();
          const header = document.querySelector("header").getBoundingClientRect();
          return window.scrollY > 0 && box.top >= header.bottom && box.bottom <= window.innerHeight;
        });
      for (let i = 0; i < 60 && !(await inView()); i++) await sleep(50);
      assert.ok(await inView());
      await saveScreenshot(page, "remote-year-2023");
    } finally {
      await context.close();
    }
  });

  test("the library is reloaded every 15 s only while preparing and visible", async () => {
    const { context, page, calls } = await openRemote(browser, server, { clock: true });
    const libraryLoads = () => calls.filter((c) => c === "GET /api/files").length;
    const waitForLoads = async (n) => {
      for (let i = 0; i < 100 && libraryLoads() < n; i++) await sleep(20);
      assert.equal(libraryLoads(), n);
    };
    try {
      await page.locator("#list .row").first().waitFor();
      assert.deepEqual(calls.slice().sort(), ["GET /api/files", "GET /api/index", "GET /api/rokus"]);

      await page.clock.runFor(14999);
      await waitForLoads(1);
      await page.clock.runFor(1);
      await waitForLoads(2);

      // Not on screen: no reload.
      await page.evaluate(() => Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true }));
      await page.clock.runFor(15000);
      await sleep(200);
      assert.equal(libraryLoads(), 2);
      await page.evaluate(() => delete document.visibilityState);

      // Once everything is prepared, one more reload sees it and none follow.
      await server.releasePreparation();
      for (let i = 0; i < 400; i++) {
        const { progress, files } = await (await fetch(`${server.url}/api/files`)).json();
        if (progress.queued === 0 && files.every((f) => f.state !== "preparing")) break;
        await sleep(50);
      }
      await page.clock.runFor(15000);
      await waitForLoads(3);
      await page.waitForFunction(() => !document.querySelector("#list").textContent.includes("getting ready"));
      await page.clock.runFor(60000);
      await sleep(200);
      assert.equal(libraryLoads(), 3);
    } finally {
      await context.close();
    }
  });
});

test("the lost-connection text once the server is gone", async () => {
  const library = await makeLibrary([{ path: "waves.mp4" }]);
  const server = await startTestServer(library.dataFolder, { files: 1, holdPreparation: true });
  const { context, page } = await openRemote(browser, server, { clock: true });
  try {
    await page.locator("#list .row").first().waitFor();
    await server.stop();
    await page.clock.runFor(15000);
    await page.getByText("Lost connection to your computer.").waitFor();
    assert.equal(await listText(page), "Lost connection to your computer.\nMake sure Solvarine TV is still open.");
    assert.equal(await page.locator("#tv-pill").innerText(), "No TV found");
    await saveScreenshot(page, "remote-lost-connection");
  } finally {
    await context.close();
    await server.stop();
    await library.remove();
  }
});

describe("long titles and videos on phones of both sizes", () => {
  const phones = [["390", phone], ["360", { ...phone, viewport: { width: 360, height: 740 } }]];
  let library;
  let server;
  let videoIds;
  before(async () => {
    // Camera names get date-and-time titles ("Tuesday 19 December 2023, 2:05pm").
    const entries = [];
    for (let i = 0; i < 6; i++) entries.push({ path: `IMG_${2000 + i}.jpg`, time: Date.UTC(2023, 11, 19, 14, 5) / 1000 - i * 86400 });
    for (let i = 0; i < 3; i++) entries.push({ path: `Trips/VID_${3000 + i}.mp4`, time: Date.UTC(2023, 11, 20, 9, i) / 1000 });
    entries.push({ path: "Our first morning at the lake house with grandma and both dogs.jpg", time: "2023-12-01T08:00:00Z" });
    library = await makeLibrary(entries);
    server = await startTestServer(library.dataFolder, { files: entries.length, holdPreparation: true });
    videoIds = (await (await fetch(`${server.url}/api/files`)).json()).files.filter((f) => f.type === "video").map((f) => f.id);
  });
  after(async () => {
    await server?.stop();
    await library?.remove();
  });

  // Each title is whole, on at most two lines.
  const titleFits = (page) => page.locator("#list .title").evaluateAll((titles) => titles.map((t) => ({
    text: t.textContent,
    fits: t.scrollWidth <= t.clientWidth && t.scrollHeight <= t.clientHeight + 1,
    lines: Math.round(t.getBoundingClientRect().height / parseFloat(getComputedStyle(t).lineHeight)),
  })));

  test("while videos are prepared their rows keep the symbol, nothing fails to load, and titles wrap whole", async () => {
    for (const [name, device] of phones) {
      const { context, page, problems, failed } = await openRemote(browser, server, { device });
      try {
        await page.locator("#list .row").first().waitFor();
        for (const id of videoIds) {
          const art = page.locator(`.row[data-id="${id}"] .art`);
          assert.equal(await art.locator("img").count(), 0, name);
          assert.equal(await art.locator(".symbol").isVisible(), true, name);
        }
        const photos = page.locator("#list .art img");
        assert.equal(await photos.count(), 7, name);
        await waitUntil(() => photos.evaluateAll((all) => all.every((img) => img.complete)), `${name}: the photos' pictures`);
        assert.equal(await photos.evaluateAll((all) => all.filter((img) => img.naturalWidth === 0).length), 0, name);
        for (const t of await titleFits(page)) {
          assert.ok(t.fits && t.lines <= 2, `${name}: "${t.text}" (${t.lines} lines)`);
        }
        await saveScreenshot(page, `remote-long-titles-${name}`);
        assert.deepEqual(problems, [], name);
        assert.deepEqual(failed, [], name);
      } finally {
        await context.close();
      }
    }
  });

  test("once prepared, a video's row shows its picture with the play mark over it", async () => {
    await server.releasePreparation();
    await waitUntil(async () => {
      const { progress, files } = await (await fetch(`${server.url}/api/files`)).json();
      return progress.queued === 0 && files.every((f) => f.state !== "preparing");
    }, "preparation to end", 60000);
    for (const [name, device] of phones) {
      const { context, page, problems, failed } = await openRemote(browser, server, { device });
      try {
        await page.locator("#list .row").first().waitFor();
        for (const id of videoIds) {
          const art = page.locator(`.row[data-id="${id}"] .art`);
          await waitUntil(() => art.locator("img").evaluate((img) => img.complete && img.naturalWidth > 0), `${name}: a video's picture`);
          // The mark is in sight: what the screen shows at its middle is the mark.
          const onTop = await art.locator(".play-mark").evaluate((mark) => {
            const box = mark.getBoundingClientRect();
            return box.width >= 16 && document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === mark;
          });
          assert.equal(onTop, true, name);
        }
        assert.equal(await page.locator("#list .play-mark").count(), videoIds.length, name);
        await saveScreenshot(page, `remote-videos-ready-${name}`);
        assert.deepEqual(problems, [], name);
        assert.deepEqual(failed, [], name);
      } finally {
        await context.close();
      }
    }
  });
});

describe("small libraries", { concurrency: true }, () => {
  const cases = [
    { name: "empty", entries: [], list: "No media yet.\nAdd a folder in Solvarine TV on your computer.", strip: false },
    {
      name: "one year",
      entries: [{ path: "a.jpg", time: "2022-05-01T10:00:00Z" }, { path: "b.jpg", time: "2022-09-01T10:00:00Z" }],
      strip: false,
    },
    {
      name: "two years",
      entries: [{ path: "a.jpg", time: "2021-05-01T10:00:00Z" }, { path: "b.jpg", time: "2022-09-01T10:00:00Z" }],
      strip: true,
    },
  ];
  for (const c of cases) {
    test(`${c.name}: year strip ${c.strip ? "shown" : "hidden"}`, async () => {
      const library = await makeLibrary(c.entries);
      const server = await startTestServer(library.dataFolder, { files: c.entries.length });
      const { context, page } = await openRemote(browser, server);
      try {
        if (c.list) {
          await page.getByText(c.list.split("\n")[0]).waitFor();
          assert.equal(await listText(page), c.list);
        } else {
          await page.locator("#list .row").first().waitFor();
        }
        await page.waitForLoadState("networkidle");
        assert.equal(await page.locator("#years").isVisible(), c.strip);
        assert.equal(await page.locator("#years .chip").count(), c.strip ? 2 : 0);
        if (c.name === "empty") await saveScreenshot(page, "remote-empty");
      } finally {
        await context.close();
        await server.stop();
        await library.remove();
      }
    });
  }
});
