// Media folders on the dashboard in real Chromium against the real test
// server: the pasted path, errors the server reports, opening and removing,
// the desktop's folder chooser and dropped folders, and the first-run
// suggestions.

import assert from "node:assert/strict";
import { copyFile, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { dropOnWindow, openDashboard, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

async function serverFolders(server) {
  return (await (await fetch(`${server.url}/api/info`)).json()).folders;
}

async function setFolders(server, folders) {
  for (const folder of await serverFolders(server)) {
    if (!folders.includes(folder)) await fetch(`${server.url}/api/folders/remove`, { method: "POST", body: JSON.stringify({ folder }) });
  }
}

const rowPaths = (page) => page.locator("#folderList .folder-path").allTextContents();

async function expectToast(page, text, error) {
  await waitUntil(async () => (await toastText(page)) === text, () => `the toast "${text}"`);
  assert.equal(await page.locator("#toast").evaluate((t) => t.classList.contains("error")), error, text);
}

describe("media folders", () => {
  let browser;
  let library;
  let server;
  let spare;

  before(async () => {
    library = await makeLibrary([
      { path: "garden.jpg", time: "2024-05-03T10:00:00Z" },
      { path: "Trips/surf.mp4", time: "2024-04-02T10:00:00Z" },
    ]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    spare = await mkdtemp(join(tmpdir(), "solvarine-spare-"));
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await library?.remove();
    await rm(spare, { recursive: true, force: true });
  });

  test("a pasted path is added without its quotes; bad paths get clear errors", async () => {
    const extra = join(spare, "Holiday Pictures");
    await mkdir(extra, { recursive: true });
    try {
      const { page, context, problems } = await openDashboard(browser, server, { firstRunDone: true });
      await page.locator(".menu-toggle").first().click();
      await page.getByRole("menuitem", { name: "Media folders…" }).click();
      await waitUntil(async () => (await rowPaths(page)).length === 1);
      assert.equal(await page.locator("#folderList .folder-row .muted").textContent(), "1 videos • 1 photos");
      // Words true on this desktop.
      assert.equal(await page.locator("#foldersDialog .hint").textContent(),
        "Copy a folder's path from your file manager, paste it here, then press + or Enter.");

      const field = page.locator("#pathField");
      await field.fill(`  "${extra}" `);
      await field.press("Enter");
      await expectToast(page, "Added folder successfully!", false);
      assert.equal(await field.inputValue(), "");
      assert.deepEqual(await rowPaths(page), [library.mediaFolder, extra]);
      // The activity feed shows it now, not at its next minute.
      await page.locator("#activityList .activity-text", { hasText: "Folder added: Holiday Pictures" }).waitFor({ timeout: 5000 });
      assert.equal(await page.locator("#folderList .folder-row .muted").nth(1).textContent(), "Indexed folder location");
      await saveScreenshot(page, "folders-dialog");

      const cases = [
        { typed: "\"\"", toast: "Paste a folder path first" },
        { typed: "   ", toast: "Paste a folder path first" },
        { typed: "'/no/such/folder'", toast: "Error: That folder doesn't exist: /no/such/folder" },
      ];
      for (const c of cases) {
        await field.fill(c.typed);
        await page.locator("#pathAdd").click();
        await expectToast(page, c.toast, true);
        assert.deepEqual(await rowPaths(page), [library.mediaFolder, extra], c.typed);
      }

      // Browser mode: the chooser and a drop explain what to do instead.
      await page.locator("#addFolderButton").click();
      await expectToast(page, "Paste or drag a folder here to add it", false);
      assert.equal(await page.locator("#foldersDialog").isVisible(), true);
      const drop = await page.evaluateHandle(() => new DataTransfer());
      await page.locator("#pathBar").dispatchEvent("dragover", { dataTransfer: drop });
      assert.equal(await page.locator("#pathBar").evaluate((b) => b.classList.contains("drag-over")), true);
      await page.locator("#pathBar").dispatchEvent("drop", { dataTransfer: drop });
      await expectToast(page, "Paste the folder path instead - a browser cannot read it from a drop", true);

      // A folder gone from the disk cannot be opened; the server says which.
      await rm(extra, { recursive: true });
      await page.locator("#folderList .folder-row").nth(1).getByRole("button", { name: "Open this folder", exact: true }).click();
      await expectToast(page, `That folder is no longer on this computer: ${extra}`, true);

      await page.locator("#folderList .folder-row").nth(1).getByRole("button", { name: "Remove this folder" }).click();
      await expectToast(page, "Folder removed", false);
      assert.deepEqual(await rowPaths(page), [library.mediaFolder]);
      assert.deepEqual(await serverFolders(server), [library.mediaFolder]);
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await setFolders(server, [library.mediaFolder]);
    }
  });

  test("three folders dropped on the window are added in order, each after the last reply", async () => {
    const dropped = ["one", "two", "three"].map((name) => join(spare, name));
    for (const folder of dropped) await mkdir(folder, { recursive: true });
    try {
      const { page, context } = await openDashboard(browser, server, { firstRunDone: true, bridge: true });
      await page.locator("#photoCount").filter({ hasText: "1" }).waitFor();
      const events = [];
      await page.route("**/api/folders/add", async (route) => {
        events.push(`sent ${route.request().postDataJSON().folder}`);
        // A slow server: a page that did not wait would send the next one now.
        await sleep(150);
        await route.fallback();
      });
      page.on("requestfinished", (request) => {
        if (request.url().endsWith("/api/folders/add")) events.push(`answered ${request.postDataJSON().folder}`);
      });
      await dropOnWindow(page, dropped);
      await page.locator("#foldersDialog").waitFor();
      await waitUntil(async () => (await rowPaths(page)).length === 4, "four folders listed");
      assert.deepEqual(events, dropped.flatMap((f) => [`sent ${f}`, `answered ${f}`]));
      assert.deepEqual(await serverFolders(server), [library.mediaFolder, ...dropped]);
      await context.close();
    } finally {
      await setFolders(server, [library.mediaFolder]);
    }
  });

  test("the desktop's folder chooser and folder opening go through the bridge", async () => {
    const chosen = join(spare, "chosen");
    await mkdir(chosen, { recursive: true });
    try {
      const { page, context, bridgeCalls, answers } = await openDashboard(browser, server, { firstRunDone: true, bridge: true });
      await page.locator("#heroAddMedia").click();
      const adds = [];
      page.on("request", (r) => { if (r.url().endsWith("/api/folders/add")) adds.push(r.postDataJSON().folder); });

      answers.pick_folder = () => null;
      await page.locator("#addFolderButton").click();
      await waitUntil(() => bridgeCalls.length === 1);
      answers.pick_folder = () => ({ reject: "The folder chooser could not start: no display" });
      await page.locator("#addFolderButton").click();
      await expectToast(page, "Folder browser failed: The folder chooser could not start: no display", true);
      assert.deepEqual(adds, [], "a cancelled or failed chooser adds nothing");

      answers.pick_folder = () => [chosen];
      await page.locator("#addFolderButton").click();
      await expectToast(page, "Added folder successfully!", false);
      assert.deepEqual(adds, [chosen]);
      assert.deepEqual(await rowPaths(page), [library.mediaFolder, chosen]);

      answers.open_folder = () => ({ reject: "The system could not open that folder (code 2)" });
      await page.locator("#folderList .folder-row").first().getByRole("button", { name: "Open this folder", exact: true }).click();
      await expectToast(page, "The system could not open that folder (code 2)", true);
      assert.deepEqual(bridgeCalls.at(-1), ["open_folder", { path: library.mediaFolder }]);
      await context.close();
    } finally {
      await setFolders(server, [library.mediaFolder]);
    }
  });
});

describe("first-run suggestions", () => {
  let browser;
  let home;
  let data;
  let server;

  before(async () => {
    // The server suggests folders of its user's home: give it one with a
    // full Pictures folder (more than the 200 it counts) and a small
    // Downloads folder.
    home = await mkdtemp(join(tmpdir(), "solvarine-home-"));
    const sample = await makeLibrary([{ path: "a.jpg" }]);
    await mkdir(join(home, "Pictures"));
    await mkdir(join(home, "Downloads"));
    for (let i = 0; i < 205; i += 1) await copyFile(join(sample.mediaFolder, "a.jpg"), join(home, "Pictures", `p${i}.jpg`));
    for (let i = 0; i < 3; i += 1) await copyFile(join(sample.mediaFolder, "a.jpg"), join(home, "Downloads", `d${i}.jpg`));
    await sample.remove();
    data = join(home, "data");
    await mkdir(data);
    await writeFile(join(data, "config.json"), "{}");
    const realHome = process.env.HOME;
    process.env.HOME = home;
    try {
      server = await startTestServer(data);
    } finally {
      process.env.HOME = realHome;
    }
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await rm(home, { recursive: true, force: true });
  });

  test("with the key set and no folders, nothing is suggested", async () => {
    const { page, context, requests } = await openDashboard(browser, server, { firstRunDone: true });
    await waitUntil(() => requests.includes("GET /api/files"));
    await page.waitForLoadState("networkidle");
    assert.equal(requests.includes("GET /api/suggestions"), false);
    assert.equal(await page.locator("#suggestDialog").isHidden(), true);
    // Nothing to open yet.
    await page.locator(".menu-toggle").first().click();
    await page.getByRole("menuitem", { name: "Open folder", exact: true }).click();
    await expectToast(page, "Add a media folder first", true);
    await context.close();
  });

  test("the suggestions show the server's counts, and the ticked ones are added", async () => {
    const pictures = join(home, "Pictures");
    const downloads = join(home, "Downloads");
    const { page, context } = await openDashboard(browser, server);
    const dialog = page.locator("#suggestDialog");
    await dialog.waitFor();
    const row = (path) => page.locator("#suggestionList li").filter({ has: page.getByText(path, { exact: true }) });
    assert.equal(await row(pictures).locator(".pill").textContent(), "200+ files");
    assert.equal(await row(pictures).locator("input").isChecked(), true);
    assert.equal(await row(downloads).locator(".pill").textContent(), "3 files");
    assert.equal(await row(downloads).locator("input").isChecked(), false);
    await saveScreenshot(page, "first-run-suggestions");

    // Keep only Pictures ticked, whatever else this machine offers.
    for (const box of await page.locator("#suggestionList input").all()) {
      const path = await box.evaluate((b) => b.dataset.path);
      if (await box.isChecked() !== (path === pictures)) await box.click();
    }
    await page.getByRole("button", { name: "Add selected" }).click();
    await expectToast(page, "Adding 1 folder…", false);
    assert.equal(await dialog.isHidden(), true);
    await waitUntil(async () => JSON.stringify(await serverFolders(server)) === JSON.stringify([pictures]));
    assert.equal(await page.evaluate(() => localStorage.getItem("sv_first_run_done")), "1");
    await page.locator("#heroAddMedia").click();
    await waitUntil(async () => JSON.stringify(await rowPaths(page)) === JSON.stringify([pictures]));
    await context.close();
  });
});
