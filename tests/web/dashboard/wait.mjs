// Polls a condition (sync or async) until it holds; fails with `what` (a text, or a function giving one) after
// `timeoutMs`. Page tests wait for the browser this way, never by sleeping.
import { setTimeout as sleep } from "node:timers/promises";

export async function waitUntil(condition, what = "the condition", timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${typeof what === "function" ? await what() : what}`);
    }
    await sleep(25);
  }
}
