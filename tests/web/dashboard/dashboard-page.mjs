// Opens the dashboard for a page test as the desktop window sees it: at
// http://127.0.0.1:8080/, its own server's usual address, so the page talks to
// the API on its own origin. Test files run side by side in one network
// namespace and each test server has a port of its own, so the browser's
// requests to 127.0.0.1:8080 are handed to this test's server instead; the
// hand-over rewrites the Origin header to that server's own address, the way
// the page's requests look when the server really listens on 8080.
//
//   const { page, problems, bridgeCalls, answers } =
//     await openDashboard(browser, server, { bridge: true, firstRunDone: true });
//   answers.pick_folder = () => "/home/me/Pictures";   // what the fake bridge answers
//   answers.check_for_update = () => ({ reject: "no network" });
//   await dropOnWindow(page, ["/a", "/b"]);             // the window's file-drop event
//
// With `bridge: true` the page gets a fake desktop bridge that follows
// docs/bridge.md: commands go to the test's `answers` (a function per command
// name; an answer object { reject: text } rejects with that text; no function
// answers null) and are recorded in `bridgeCalls` as [cmd, args].

import { desktop, openPage } from "../support/browser.mjs";

export const dashboardUrl = "http://127.0.0.1:8080/";

// Hands every request for `fromOrigin` to the server at `server.url`.
export async function forwardOrigin(page, fromOrigin, server, seen = []) {
  await page.route(`${fromOrigin}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    seen.push(`${request.method()} ${url.pathname}${url.search}`);
    const headers = { ...request.headers() };
    if (headers.origin) headers.origin = server.url;
    headers.host = new URL(server.url).host;
    try {
      // No time limit of its own: the page's request waits as long as the
      // server takes (thumbnails on a busy machine), as it would unrouted.
      const response = await route.fetch({ url: server.url + url.pathname + url.search, headers, timeout: 0 });
      await route.fulfill({ response });
    } catch (failure) {
      // The test closed the page while this request was on its way.
      if (!String(failure).includes("disposed") && !String(failure).includes("closed")) throw failure;
    }
  });
  return seen;
}

function installFakeBridge() {
  const handlers = [];
  const invoke = async (cmd, args) => {
    const answer = await window.__fakeBridgeAnswer(cmd, args === undefined ? {} : args);
    if (answer && typeof answer === "object" && "reject" in answer) throw answer.reject;
    return answer === undefined ? null : answer;
  };
  window.__SOLVARINE__ = Object.freeze({
    core: Object.freeze({ invoke }),
    invoke,
    window: Object.freeze({
      getCurrentWindow: () => ({
        label: "main",
        minimize: async () => {
          const answer = await window.__fakeBridgeAnswer("window.minimize", {});
          if (answer && typeof answer === "object" && "reject" in answer) throw answer.reject;
          return null;
        },
      }),
    }),
    event: Object.freeze({
      listen: async (name, handler) => {
        const entry = { name, handler };
        handlers.push(entry);
        return () => handlers.splice(handlers.indexOf(entry), 1);
      },
    }),
  });
  window.__fakeBridgeDrop = (paths) => {
    for (const { name, handler } of handlers) {
      if (name === "file-drop") handler({ event: "file-drop", payload: { paths } });
    }
  };
}

// Options: bridge (fake desktop bridge), firstRunDone (the first-run key set
// before the page loads), clock (install Playwright's clock, paused once the
// page has loaded, so the page's timers run only when the test says), url (load another address; its
// requests are still handed to `server`), localhostSeen (an array: hand the
// page's calls to http://localhost:8080 to `server` too and list them there),
// device.
export async function openDashboard(browser, server, options = {}) {
  const { bridge = false, firstRunDone = false, clock = false, url = dashboardUrl, device = desktop } = options;
  const opened = await openPage(browser, url, device, { goto: false });
  const { page, context } = opened;
  const requests = await forwardOrigin(page, new URL(url).origin, server);
  if (options.localhostSeen) await forwardOrigin(page, "http://localhost:8080", server, options.localhostSeen);
  const bridgeCalls = [];
  const answers = {};
  if (bridge) {
    await page.exposeFunction("__fakeBridgeAnswer", async (cmd, args) => {
      bridgeCalls.push([cmd, args]);
      const answer = answers[cmd] ? await answers[cmd](args) : null;
      return answer === undefined ? null : answer;
    });
    await context.addInitScript(installFakeBridge);
  }
  if (firstRunDone) await context.addInitScript(() => localStorage.setItem("sv_first_run_done", "1"));
  if (clock) await page.clock.install();
  await page.goto(url);
  // From here the page's timers run only when the test moves its clock.
  if (clock) await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2000));
  return { ...opened, requests, bridgeCalls, answers };
}

export function dropOnWindow(page, paths) {
  return page.evaluate((list) => window.__fakeBridgeDrop(list), paths);
}

// The text of the toast on screen now ("" when none is shown); poll it with
// waitUntil.
export async function toastText(page) {
  const toast = page.locator("#toast");
  return (await toast.isVisible()) ? toast.textContent() : "";
}

// Asks the test server directly: GET without a body, POST with one (JSON).
export async function serverCall(server, path, body) {
  const reply = await fetch(server.url + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  return reply.json();
}
