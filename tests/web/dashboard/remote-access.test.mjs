// Adding TVs on the dashboard in real Chromium against the real test server:
// the network search with no Roku answering, and remote access through a
// small fake of the online service on loopback (sign-in by e-mail code, the
// code claim, the linked TVs, unlinking, sign-out and the share switch).

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { openDashboard, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

const secret = "s3cret-do-not-show";

// The online service as the page uses it: every request is recorded.
function startFakeService() {
  const calls = [];
  const tvs = [{ tvId: "tv-9", name: "Cabin" }];
  let linked = [];
  const answer = (path, body) => {
    switch (path) {
      case "/v1/auth/request":
        return body.email === "blocked@example.com" ? [403, { error: "That address can't sign in." }] : [200, {}];
      case "/v1/auth/verify":
        return body.code === "246810" ? [200, { session: "sess-1" }] : [401, {}];
      case "/v1/auth/device":
        return [200, { accountId: "acct-7", accountSecret: secret }];
      case "/v1/codes/claim":
        if (body.accountSecret !== secret) return [200, { error: "Not signed in." }];
        if (body.code !== "abc123") return [200, { status: "unknown" }];
        linked = tvs;
        return [200, { status: "linked", tvName: "Cabin" }];
      case "/v1/tvs/list":
        return [200, { tvs: body.accountSecret === secret ? linked : [] }];
      case "/v1/tvs/revoke":
        linked = linked.filter((tv) => tv.tvId !== body.tvId);
        return [200, {}];
      default:
        return [404, { error: "no such path" }];
    }
  };
  const server = createServer((request, response) => {
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Content-Type",
      "Access-Control-Allow-Methods": "POST, OPTIONS",
    };
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors).end();
      return;
    }
    let text = "";
    request.on("data", (chunk) => (text += chunk));
    request.on("end", () => {
      const body = JSON.parse(text || "{}");
      calls.push([request.url, body]);
      const [status, reply] = answer(request.url, body);
      response.writeHead(status, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(reply));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => {
    resolve({ url: `http://127.0.0.1:${server.address().port}`, calls, close: () => new Promise((r) => server.close(r)) });
  }));
}

async function remoteSettings(server) {
  return (await fetch(`${server.url}/api/remote`)).json();
}

describe("adding TVs", () => {
  let browser;
  let library;
  let server;
  let service;

  before(async () => {
    library = await makeLibrary([{ path: "pool.jpg", time: "2024-07-03T10:00:00Z" }]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    service = await startFakeService();
    await fetch(`${server.url}/api/remote/set`, { method: "POST", body: JSON.stringify({ api: service.url }) });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await service?.close();
    await server?.stop();
    await library?.remove();
  });

  async function open() {
    const opened = await openDashboard(browser, server, { firstRunDone: true });
    // The page calls the online service itself: let those requests through.
    // The browser counts a page handed over by the test as a public one,
    // which may not reach loopback (the fake service) without this grant.
    await opened.page.route(`${service.url}/**`, (route) => route.continue());
    await opened.context.grantPermissions(["local-network-access"], { origin: "http://127.0.0.1:8080" });
    return opened;
  }

  test("with no Roku answering, the dialog and the menu say so", async () => {
    const { page, context } = await open();
    await page.locator("#heroAddTv").click();
    assert.equal(await page.locator("#addTvWifiTab").getAttribute("aria-selected"), "true");
    const found = page.locator("#foundTvs");
    await waitUntil(async () => (await found.textContent()) ===
      "No Roku answered. Check the TV is switched on and joined to this same Wi-Fi, then search again.", "the empty result");
    await page.locator("#searchNetwork").click();
    assert.equal(await page.locator("#searchNetwork").isDisabled(), true);
    assert.equal(await found.textContent(), "Looking for TVs on this network…");
    await waitUntil(async () => !(await page.locator("#searchNetwork").isDisabled()), "the button enabled again");
    await saveScreenshot(page, "add-tv-wifi");
    await page.locator("#addTvDialog .close-mark").click();

    await page.locator(".menu-toggle").first().click();
    await page.getByRole("menuitem", { name: "Look for TVs" }).click();
    await waitUntil(async () => (await toastText(page)) === "No Roku found on this network");
    assert.equal(await page.locator("#toast").evaluate((t) => t.classList.contains("error")), true);
    await context.close();
  });

  test("sign in, link a TV by its code, unlink it, sign out; the secret is never shown", async () => {
    const { page, context, problems } = await open();
    const logged = [];
    page.on("console", (message) => logged.push(message.text()));
    const status = page.locator("#signInStatus");
    const claimStatus = page.locator("#claimStatus");

    // Nothing linked yet: the share switch refuses and changes nothing.
    await page.locator(".menu-toggle").first().click();
    await page.getByRole("menuitem", { name: "Share remotely: off" }).click();
    await waitUntil(async () => (await toastText(page)) === "Link a remote TV first (Add TV → Remote TV).");
    assert.equal((await remoteSettings(server)).sharing, false);

    await page.locator("#tvPlus").click();
    await page.locator("#addTvRemoteTab").click();
    assert.equal(await page.evaluate(() => document.activeElement.id), "claimCode");
    // A code before signing in.
    await page.locator("#claimCode").fill("abc123");
    await page.locator("#claimButton").click();
    await waitUntil(async () => (await claimStatus.textContent()) === "Sign in with your email first.");

    await page.getByRole("button", { name: "Send code" }).click();
    assert.equal(await status.textContent(), "Enter your email first.");
    await page.locator("#signInEmail").fill("blocked@example.com");
    await page.locator("#signInEmail").press("Enter");
    await waitUntil(async () => (await status.textContent()) === "That address can't sign in.",
      async () => `the refusal, not "${await status.textContent()}" (${problems.join("; ")})`);
    await page.locator("#signInEmail").fill("me@example.com");
    await page.locator("#signInEmail").press("Enter");
    await page.getByText("We sent a code to me@example.com.").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), "signInCode");
    await page.locator("#signInCode").fill("111111");
    await page.locator("#signInCode").press("Enter");
    await waitUntil(async () => (await page.locator("#signInStatus").textContent()) === "That code isn't right.");
    await page.locator("#signInCode").fill("246810");
    await page.getByRole("button", { name: "Sign in" }).click();
    await waitUntil(async () => (await toastText(page)) === "Signed in as me@example.com");
    await page.locator("#signInBox strong").waitFor();
    assert.equal(await page.locator("#signInBox strong").textContent(), "me@example.com");
    const settings = await remoteSettings(server);
    assert.deepEqual([settings.accountId, settings.email, settings.linkedAccount], ["acct-7", "me@example.com", true]);
    assert.deepEqual(service.calls.filter(([path]) => path === "/v1/auth/verify").at(-1)[1], { email: "me@example.com", code: "246810" });

    // The code is checked for six letters and digits, then sent as typed.
    await page.locator("#claimCode").fill("ab-12c");
    await page.locator("#claimCode").press("Enter");
    assert.equal(await claimStatus.textContent(), "The code on the TV is 6 characters.");
    await page.locator("#claimCode").fill("ABC124");
    await page.locator("#claimButton").click();
    await waitUntil(async () => (await claimStatus.textContent()) === "That didn't work — check the code and try again.");
    await page.locator("#claimCode").fill("abc123");
    await page.locator("#claimButton").click();
    await waitUntil(async () => (await toastText(page)) === "\"Cabin\" is linked — it connects on its own from here.");
    assert.equal(await page.locator("#addTvDialog").isHidden(), true);
    const claim = service.calls.filter(([path]) => path === "/v1/codes/claim").at(-1)[1];
    assert.deepEqual(claim, { code: "abc123", accountId: "acct-7", accountSecret: secret });
    const remoteRow = page.locator("#tvList .tv-row", { hasText: "REMOTE" });
    await remoteRow.waitFor();
    assert.equal(await page.locator("#tvList .tv-row .tv-name").first().textContent(), "Cabin");
    await saveScreenshot(page, "remote-tv-linked");

    // Sharing can be switched now.
    await page.locator(".menu-toggle").first().click();
    await page.getByRole("menuitem", { name: "Share remotely: off" }).click();
    await waitUntil(async () => (await toastText(page)) === "Sharing remotely — your linked TVs can watch from anywhere.");
    await page.getByRole("menuitem", { name: "Share remotely: on", includeHidden: true }).waitFor({ state: "attached" });
    assert.equal((await remoteSettings(server)).sharing, true);

    await remoteRow.click();
    assert.equal(await page.locator("#askBody").textContent(), "Unlink Cabin?It stops seeing your library immediately.");
    await page.locator("#askOk").click();
    await waitUntil(async () => (await toastText(page)) === "Unlinked");
    await remoteRow.waitFor({ state: "detached" });
    assert.deepEqual(service.calls.find(([path]) => path === "/v1/tvs/revoke")[1],
      { accountId: "acct-7", accountSecret: secret, tvId: "tv-9" });

    await page.locator("#heroAddTv").click();
    await page.locator("#addTvRemoteTab").click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await waitUntil(async () => (await toastText(page)) === "Signed out");
    const after = await remoteSettings(server);
    assert.deepEqual([after.accountId, after.accountSecret, after.email, after.sharing], ["", "", "", false]);
    await page.locator("#signInEmail").waitFor();
    await page.getByRole("menuitem", { name: "Share remotely: off", includeHidden: true }).waitFor({ state: "attached" });

    assert.equal((await page.locator("body").textContent()).includes(secret), false);
    assert.equal(logged.some((line) => line.includes(secret)), false);
    // The refused requests above are the browser's own reports.
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });
});
