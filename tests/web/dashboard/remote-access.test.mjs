// Adding TVs on the dashboard in real Chromium against the real test server:
// the network search with no Roku answering, and remote access through the
// fake online service's HTTPS API on loopback, whose certificate the browser
// is told to trust (sign-in by e-mail code, the code claim, the linked TVs,
// unlinking, sign-out and the share switch), and a service that leaves calls
// hanging, redirects them or answers them wrongly.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { launchBrowser, saveScreenshot } from "../support/browser.mjs";
import { makeLibrary } from "../support/media-library.mjs";
import { startTestServer } from "../support/media-server.mjs";
import { startOnlineService } from "../support/online-service.mjs";
import { openDashboard, toastText } from "./dashboard-page.mjs";
import { waitUntil } from "./wait.mjs";

const accountId = "acct-7";
const secret = "s3cret-do-not-show";
const loginCode = "246810";
// The service compares codes exactly: a code in small letters is found only
// when the page sends it as typed.
const tvCode = "abc123";

// Waits until the service's last call to `path` carried `body`.
async function lastCallWas(path, body) {
  const last = () => service.calls.filter(([p]) => p === path).at(-1)?.[1];
  await waitUntil(() => isDeepStrictEqual(last(), body),
    () => `${path} with ${JSON.stringify(body)}, not ${JSON.stringify(last())}`);
}

async function remoteSettings(server) {
  return (await fetch(`${server.url}/api/remote`)).json();
}

let service;

describe("adding TVs", () => {
  let browser;
  let library;
  let server;

  before(async () => {
    library = await makeLibrary([{ path: "pool.jpg", time: "2024-07-03T10:00:00Z" }]);
    server = await startTestServer(library.dataFolder, { files: library.count });
    service = await startOnlineService({ account: [accountId, secret], loginCode, tvCode });
    assert.match(service.api, /^https:\/\/127\.0\.0\.1:\d+$/);
    await fetch(`${server.url}/api/remote/set`, { method: "POST", body: JSON.stringify({ api: service.api }) });
    assert.equal((await remoteSettings(server)).api, service.api);
    browser = await launchBrowser({ trustSpki: [service.spki] });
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
    await opened.page.route(`${service.api}/**`, (route) => route.continue());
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
    // The dialog searches as it opens; once that search has ended, the
    // button is read in the same task as the click, since a search that
    // finds nothing may end before a later look from here.
    await waitUntil(async () => !(await page.locator("#searchNetwork").isDisabled()), "the first search to end");
    const [disabled, looking] = await page.evaluate(() => {
      const button = document.getElementById("searchNetwork");
      button.click();
      return [button.disabled, document.getElementById("foundTvs").textContent];
    });
    assert.equal(disabled, true);
    assert.equal(looking, "Looking for TVs on this network…");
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
    await page.locator("#claimCode").fill(tvCode);
    await page.locator("#claimButton").click();
    await waitUntil(async () => (await claimStatus.textContent()) === "Sign in with your email first.");

    await page.getByRole("button", { name: "Send code" }).click();
    assert.equal(await status.textContent(), "Enter your email first.");
    // The service's own reason for refusing is shown.
    await page.locator("#signInEmail").fill("me.example.com");
    await page.locator("#signInEmail").press("Enter");
    await waitUntil(async () => (await status.textContent()) === "That email address doesn't look right.",
      async () => `the refusal, not "${await status.textContent()}" (${problems.join("; ")})`);
    await page.locator("#signInEmail").fill("me@example.com");
    await page.locator("#signInEmail").press("Enter");
    await page.getByText("We sent a code to me@example.com.").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), "signInCode");
    await page.locator("#signInCode").fill("111111");
    await page.locator("#signInCode").press("Enter");
    await waitUntil(async () => (await page.locator("#signInStatus").textContent()) === "That code has expired.");
    await page.locator("#signInCode").fill(loginCode);
    await page.getByRole("button", { name: "Sign in" }).click();
    await waitUntil(async () => (await toastText(page)) === "Signed in as me@example.com");
    await page.locator("#signInBox strong").waitFor();
    assert.equal(await page.locator("#signInBox strong").textContent(), "me@example.com");
    const settings = await remoteSettings(server);
    assert.deepEqual([settings.accountId, settings.email, settings.linkedAccount], [accountId, "me@example.com", true]);
    await lastCallWas("/v1/auth/verify", { email: "me@example.com", code: loginCode });
    await lastCallWas("/v1/auth/device", { session: "session-me@example.com" });

    // The code is checked for six letters and digits, then sent as typed.
    await page.locator("#claimCode").fill("ab-12c");
    await page.locator("#claimCode").press("Enter");
    assert.equal(await claimStatus.textContent(), "The code on the TV is 6 characters.");
    await page.locator("#claimCode").fill(tvCode.toUpperCase());
    await page.locator("#claimButton").click();
    await waitUntil(async () => (await claimStatus.textContent()) === "That code has expired.");
    await page.locator("#claimCode").fill(` ${tvCode}`);
    await page.locator("#claimButton").click();
    await waitUntil(async () => (await toastText(page)) === "\"Lake House TV\" is linked — it connects on its own from here.");
    assert.equal(await page.locator("#addTvDialog").isHidden(), true);
    await lastCallWas("/v1/codes/claim", { code: tvCode, accountId, accountSecret: secret });
    const remoteRow = page.locator("#tvList .tv-row", { hasText: "REMOTE" });
    await remoteRow.waitFor();
    assert.equal(await page.locator("#tvList .tv-row .tv-name").first().textContent(), "Lake House TV");
    await lastCallWas("/v1/tvs/list", { accountId, accountSecret: secret });
    await saveScreenshot(page, "remote-tv-linked");

    // Sharing can be switched now.
    await page.locator(".menu-toggle").first().click();
    await page.getByRole("menuitem", { name: "Share remotely: off" }).click();
    await waitUntil(async () => (await toastText(page)) === "Sharing remotely — your linked TVs can watch from anywhere.");
    await page.getByRole("menuitem", { name: "Share remotely: on", includeHidden: true }).waitFor({ state: "attached" });
    assert.equal((await remoteSettings(server)).sharing, true);

    await remoteRow.click();
    assert.equal(await page.locator("#askBody").textContent(), "Unlink Lake House TV?It stops seeing your library immediately.");
    await page.locator("#askOk").click();
    await waitUntil(async () => (await toastText(page)) === "Unlinked");
    await remoteRow.waitFor({ state: "detached" });
    await lastCallWas("/v1/tvs/revoke", { accountId, accountSecret: secret, tvId: "tv-1" });

    await page.locator("#heroAddTv").click();
    await page.locator("#addTvRemoteTab").click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await waitUntil(async () => (await toastText(page)) === "Signed out");
    const after = await remoteSettings(server);
    assert.deepEqual([after.accountId, after.accountSecret, after.email, after.sharing], ["", "", "", false]);
    await page.locator("#signInEmail").waitFor();
    await page.getByRole("menuitem", { name: "Share remotely: off", includeHidden: true }).waitFor({ state: "attached" });

    assert.equal((await page.content()).includes(secret), false);
    assert.equal(await page.locator("input").evaluateAll((fields, s) => fields.some((f) => f.value.includes(s)), secret), false);
    assert.equal(logged.some((line) => line.includes(secret)), false);
    // The refused requests above are the browser's own reports.
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });

  test("a service that hangs, redirects or answers without a secret signs nobody in", async () => {
    await fetch(`${server.url}/api/remote/set`, {
      method: "POST", body: JSON.stringify({ accountId: "", accountSecret: "", email: "", sharing: false }),
    });
    const { page, context, problems, requests } = await open();
    // A short time limit for the service's answers instead of the usual one.
    await page.evaluate(() => { window.SOLVARINE_SERVICE_TIME_LIMIT_MS = 1500; });
    const status = page.locator("#signInStatus");
    const saved = () => requests.filter((r) => r === "POST /api/remote/set");
    const caught = () => service.calls.filter(([path]) => path.startsWith("/caught"));
    const toasts = [];
    await page.exposeFunction("__sawToast", (text) => toasts.push(text));
    await page.evaluate(() => {
      const toast = document.getElementById("toast");
      new MutationObserver(() => window.__sawToast(toast.textContent)).observe(toast, { childList: true, subtree: true, characterData: true });
    });

    await page.locator("#heroAddTv").click();
    await page.locator("#addTvRemoteTab").click();

    // Step 1 against a service that never answers.
    await service.answer("/v1/auth/request", "silence");
    await page.locator("#signInEmail").fill("me@example.com");
    await page.locator("#signInEmail").press("Enter");
    await waitUntil(async () => (await status.textContent()) === "Couldn't reach Solvarine.",
      async () => `the time limit, not "${await status.textContent()}"`, 6000);
    await service.answer("/v1/auth/request", "normal");
    await page.locator("#signInEmail").press("Enter");
    await page.getByText("We sent a code to me@example.com.").waitFor();

    const cases = [
      ["/v1/auth/verify", "silence", "Couldn't reach Solvarine."],
      ["/v1/auth/verify", "redirect", "Couldn't reach Solvarine."],
      ["/v1/auth/device", "silence", "Couldn't reach Solvarine."],
      ["/v1/auth/device", "redirect", "Couldn't reach Solvarine."],
      ["/v1/auth/device", "failure", "Couldn't finish signing in."],
      ["/v1/auth/device", "no-secret", "Couldn't finish signing in."],
    ];
    for (const [path, how, shown] of cases) {
      const what = `${path} answered with ${how}`;
      await service.answer(path, how);
      const before = service.calls.length;
      await page.locator("#signInCode").fill(loginCode);
      await page.locator("#signInCode").press("Enter");
      await waitUntil(() => service.calls.slice(before).some(([p]) => p === path), `${what}: the call`);
      await waitUntil(async () => (await status.textContent()) === shown,
        async () => `${what}: "${shown}", not "${await status.textContent()}"`, 6000);
      await service.answer(path, "normal");
      assert.deepEqual(caught(), [], what);
      assert.deepEqual(saved(), [], what);
      const settings = await remoteSettings(server);
      assert.deepEqual([settings.linkedAccount, settings.accountId], [false, ""], what);
    }
    assert.equal(toasts.some((t) => t.startsWith("Signed in as")), false);

    // Signed in at last, the calls that carry the secret are not redirected
    // either: the linked TVs (loaded after the sign-in) and a code claim.
    await service.answer("/v1/tvs/list", "redirect");
    await page.locator("#signInCode").fill(loginCode);
    await page.locator("#signInCode").press("Enter");
    await waitUntil(async () => (await toastText(page)) === "Signed in as me@example.com");
    await waitUntil(() => service.calls.some(([p]) => p === "/v1/tvs/list"), "the linked TVs asked for");
    await service.answer("/v1/codes/claim", "redirect");
    await page.locator("#claimCode").fill(tvCode);
    await page.locator("#claimButton").click();
    const claimStatus = page.locator("#claimStatus");
    await waitUntil(async () => (await claimStatus.textContent()) ===
      "Couldn't reach the Solvarine service. Check the internet connection.", "the refused redirect of the claim");
    await service.answer("/v1/codes/claim", "silence");
    await page.locator("#claimButton").click();
    await waitUntil(async () => (await claimStatus.textContent()) === "Linking…", "the claim under way");
    await waitUntil(async () => (await claimStatus.textContent()) ===
      "Couldn't reach the Solvarine service. Check the internet connection.", "the claim's time limit", 6000);
    assert.deepEqual(caught(), []);
    for (const path of ["/v1/tvs/list", "/v1/codes/claim"]) await service.answer(path, "normal");

    await page.getByRole("button", { name: "Sign out" }).click();
    await waitUntil(async () => (await toastText(page)) === "Signed out");
    assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
    await context.close();
  });
});
