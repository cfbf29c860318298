// The TV pill and playing on a television from the phone remote, against the
// real server and fake Roku sets that its own discovery finds.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, phone, saveScreenshot } from "../support/browser.mjs";
import { startFakeRokus } from "../support/fake-roku.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openRemote, pageFaults, pillText, toastText } from "./remote-support.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const toast = (page) => page.locator("#toast");
async function expectToast(page, text, { error = false } = {}) {
  await page.locator("#toast", { hasText: text }).waitFor();
  assert.equal(await toastText(page), text);
  assert.equal(await toast(page).evaluate((t) => t.classList.contains("error")), error);
}

describe("three televisions", () => {
  let library;
  let server;
  let sets;
  before(async () => {
    library = await makeLibrary([
      { path: "lighthouse.jpg", time: "2024-02-01T10:00:00Z" },
      { path: "Trips/ferry.mp4", time: "2024-01-01T10:00:00Z" },
    ]);
    server = await startTestServer(library.dataFolder, { files: 2 });
    sets = await startFakeRokus([{ name: "Kitchen" }, { name: "Bedroom" }, { name: "Den" }], { server });
    const { rokus } = await (await fetch(`${server.url}/api/rokus?refresh=1`)).json();
    assert.equal(rokus.length, 3);
  });
  after(async () => {
    await sets?.close();
    await server?.stop();
    await library?.remove();
  });

  test("tapping the pill cycles through them and back to the first", async () => {
    const { context, page, calls } = await openRemote(browser, server, { clock: true });
    try {
      await page.locator("#tv-pill", { hasText: "Bedroom" }).waitFor();
      assert.equal(await pillText(page), "Bedroom ▾");
      await saveScreenshot(page, "remote-three-tvs");
      const pill = page.locator("#tv-pill");
      for (const name of ["Den", "Kitchen", "Bedroom"]) {
        await pill.tap();
        assert.equal(await pillText(page), `${name} ▾`);
        await expectToast(page, `Now casting to ${name}`);
      }
      // Cycling asks the server nothing: the start's plain load was the only one.
      assert.deepEqual(calls.filter((c) => c.includes("/api/rokus")), ["GET /api/rokus"]);

      // A toast hides 2.6 s after it was shown; a newer one restarts the wait.
      await page.clock.runFor(2000);
      await pill.tap();
      await page.clock.runFor(1000);
      assert.equal(await toast(page).isVisible(), true);
      await page.clock.runFor(1599);
      assert.equal(await toast(page).isVisible(), true);
      await page.clock.runFor(1);
      assert.equal(await toast(page).isVisible(), false);
    } finally {
      await context.close();
    }
  });

  test("a tapped row plays on the chosen TV, and a TV that does not answer says so", async () => {
    const { context, page, problems } = await openRemote(browser, server);
    try {
      await page.locator("#tv-pill", { hasText: "Bedroom" }).waitFor();
      const { files } = await (await fetch(`${server.url}/api/files`)).json();
      const ferry = files.find((f) => f.name === "ferry.mp4");
      const bedroom = sets.tvs.find((tv) => tv.name === "Bedroom");
      const den = sets.tvs.find((tv) => tv.name === "Den");

      // Hold the cast until the first toast has been read: a quick TV would
      // otherwise replace it before the test looks.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route("**/api/cast/file", async (route) => {
        await held;
        await route.continue();
      });
      const sent = page.waitForRequest((r) => r.url().endsWith("/api/cast/file"));
      await page.locator(`.row[data-id="${ferry.id}"]`).tap();
      await expectToast(page, "Sending to Bedroom…");
      release();
      assert.deepEqual((await sent).postDataJSON(), { rokuIp: bedroom.address, fileId: ferry.id });
      await expectToast(page, "ferry.mp4 → Bedroom");
      assert.ok(bedroom.requests.some((r) => r.startsWith(`POST /launch/dev?contentId=${ferry.id}&`)));
      await saveScreenshot(page, "remote-cast-ok");

      await den.close();
      await page.locator("#tv-pill").tap();
      await expectToast(page, "Now casting to Den");
      await page.locator(`.row[data-id="${ferry.id}"]`).tap();
      await expectToast(page, `Couldn't reach the Roku at ${den.address}.`, { error: true });
      await saveScreenshot(page, "remote-cast-failed");
      assert.deepEqual(pageFaults(problems), []);
    } finally {
      await context.close();
    }
  });

  test("no answer at all from the server", async () => {
    const { context, page } = await openRemote(browser, server);
    try {
      await page.locator("#tv-pill", { hasText: "Bedroom" }).waitFor();
      await page.route("**/api/cast/file", (route) => route.abort("connectionreset"));
      await page.locator("#list .row").first().tap();
      await expectToast(page, "Couldn't reach the TV", { error: true });
    } finally {
      await context.close();
    }
  });
});

describe("a TV with a long name on a narrow phone", () => {
  let library;
  let server;
  let sets;
  const long = "Upstairs Guest Bedroom Television";
  before(async () => {
    library = await makeLibrary([{ path: "lighthouse.jpg", time: "2024-02-01T10:00:00Z" }]);
    server = await startTestServer(library.dataFolder, { files: 1 });
    sets = await startFakeRokus([{ name: "Living Room" }, { name: long }], { server });
    const { rokus } = await (await fetch(`${server.url}/api/rokus?refresh=1`)).json();
    assert.equal(rokus.length, 2);
  });
  after(async () => {
    await sets?.close();
    await server?.stop();
    await library?.remove();
  });

  test("the title stays whole and the pill shortens the name, its arrow kept", async () => {
    for (const width of [360, 390]) {
      const { context, page } = await openRemote(browser, server, { device: { ...phone, viewport: { width, height: 780 } } });
      try {
        const pill = page.locator("#tv-pill");
        await page.locator("#tv-pill", { hasText: "Living Room" }).waitFor();
        const layout = () => page.evaluate(() => {
          const box = (node) => node.getBoundingClientRect();
          const [title, pillNode] = [document.querySelector(".brand"), document.getElementById("tv-pill")];
          const [name, more] = [pillNode.querySelector(".tv-name"), pillNode.querySelector(".tv-more")];
          return {
            titleCut: title.scrollWidth > title.clientWidth,
            titleEnd: box(title).right,
            pillStart: box(pillNode).left,
            pillEnd: box(pillNode).right,
            nameCut: name.scrollWidth > name.clientWidth,
            ellipsis: getComputedStyle(name).textOverflow,
            arrowInside: Boolean(more) && box(more).right <= box(pillNode).right && box(more).width > 0,
            page: document.documentElement.scrollWidth,
          };
        });
        for (const name of ["Living Room", long]) {
          if (name === long) {
            await pill.tap();
            await expectToast(page, `Now casting to ${long}`);
            // The toast only tells: a tap where it shows reaches what lies beneath.
            const through = await page.locator("#toast").evaluate((toast) => {
              const box = toast.getBoundingClientRect();
              return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) !== toast;
            });
            assert.equal(through, true, "a tap on the toast goes through it");
          }
          assert.equal(await pillText(page), `${name} ▾`);
          const seen = await layout();
          const where = `${width} px, ${name}: ${JSON.stringify(seen)}`;
          assert.equal(seen.titleCut, false, where);
          assert.ok(seen.titleEnd <= seen.pillStart, where);
          assert.ok(seen.pillEnd <= width - 16 + 0.5, where);
          assert.equal(seen.page, width, where);
          assert.ok(seen.arrowInside, where);
          if (name === long) assert.deepEqual([seen.nameCut, seen.ellipsis], [true, "ellipsis"], where);
          // A short name still fits beside the whole title on a 390 px phone.
          if (name !== long && width === 390) assert.equal(seen.nameCut, false, where);
          await saveScreenshot(page, `remote-long-tv-name-${width}-${name === long ? "long" : "short"}`);
        }
      } finally {
        await context.close();
      }
    }
  });
});

test("with no TV known, the pill looks for TVs and reports what it found", async () => {
  const library = await makeLibrary([{ path: "lighthouse.jpg" }]);
  const server = await startTestServer(library.dataFolder, { files: 1 });
  let sets;
  const { context, page } = await openRemote(browser, server);
  try {
    await page.locator("#list .row").first().waitFor();
    assert.equal(await pillText(page), "No TV found");
    assert.equal(await page.locator("#tv-pill").evaluate((p) => p.classList.contains("dim")), true);
    await page.locator("#list .row").first().tap();
    await expectToast(page, "No TV found on this network", { error: true });

    const searched = page.waitForResponse((r) => r.url().endsWith("/api/rokus?refresh=1"));
    await page.locator("#tv-pill").tap();
    assert.equal(await toastText(page), "Looking for TVs…");
    await searched;
    await expectToast(page, "No Roku found", { error: true });

    sets = await startFakeRokus([{ name: "Attic" }], { server });
    await page.locator("#tv-pill").tap();
    await expectToast(page, "Found Attic");
    assert.equal(await pillText(page), "Attic");
    assert.equal(await page.locator("#tv-pill").evaluate((p) => p.classList.contains("dim")), false);
  } finally {
    await context.close();
    await sets?.close();
    await server.stop();
    await library.remove();
  }
});
