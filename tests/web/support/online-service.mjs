// The fake online service ($SOLVARINE_BUILD_DIR/tests/tools/fake-online-service)
// for page tests, serving its API over HTTPS on a free loopback port with a
// certificate made for this run. The browser is told to trust exactly that
// certificate's key (pass `service.spki` to launchBrowser), so the page's calls
// go through Chromium's real certificate check.
//
//   const service = await startOnlineService({ account: ["acct-7", "s3cret"], tvCode: "abc123" });
//   const browser = await launchBrowser({ trustSpki: [service.spki] });
//   ...  // point the server's remote settings at service.api
//   service.calls        // [[path, body], ...]: every API call, in order
//   await service.answer("/v1/auth/device", "no-secret");   // how later calls to a path are answered:
//        // "normal", "silence", "redirect" (307 to "/caught" + path), "failure" (500), "no-secret"
//   await service.close();
//
// Options (each optional) map onto the tool's flags: account [id, secret],
// loginCode, tvCode.

import { execFile, spawn } from "node:child_process";
import { createHash, X509Certificate } from "node:crypto";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

import { buildDir } from "./media-server.mjs";

const run = promisify(execFile);

// A self-signed certificate for 127.0.0.1 in `folder`; gives the files and the
// base64 SHA-256 of its public key (the form Chromium's trust flag takes).
export async function makeCertificate(folder) {
  const cert = join(folder, "cert.pem");
  const key = join(folder, "key.pem");
  await run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1"]);
  const spkiDer = new X509Certificate(await readFile(cert)).publicKey.export({ type: "spki", format: "der" });
  return { cert, key, spki: createHash("sha256").update(spkiDer).digest("base64") };
}

export async function startOnlineService(options = {}) {
  const folder = await mkdtemp(join(tmpdir(), "solvarine-service-"));
  const { cert, key, spki } = await makeCertificate(folder);
  const args = ["--tls", cert, key];
  if (options.account) args.push("--account", ...options.account);
  if (options.loginCode) args.push("--login-code", options.loginCode);
  if (options.tvCode) args.push("--tv-code", options.tvCode);
  const child = spawn(join(buildDir(), "tests", "tools", "fake-online-service"), args, { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const calls = [];
  const answering = []; // resolvers waiting for the tool to confirm an answer command
  const listening = new Promise((resolve, reject) => {
    child.once("error", reject);
    exited.then((code) => reject(new Error(`fake-online-service ended (${code}) before listening`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const event = JSON.parse(line);
      if (event.event === "listening") resolve(event);
      else if (event.event === "api") calls.push([event.path, event.body]);
      else if (event.event === "answering") answering.shift()?.();
    });
  });
  let started;
  try {
    started = await listening;
  } catch (failure) {
    child.kill("SIGKILL");
    await rm(folder, { recursive: true, force: true });
    throw failure;
  }
  return {
    api: started.api,
    spki,
    calls,
    answer(path, how) {
      const confirmed = new Promise((resolve) => answering.push(resolve));
      child.stdin.write(JSON.stringify({ answer: { path, with: how } }) + "\n");
      return confirmed;
    },
    async close() {
      child.stdin.end(); // end of input ends the program
      const timer = setTimeout(() => child.kill("SIGKILL"), 2000);
      await exited;
      clearTimeout(timer);
      await rm(folder, { recursive: true, force: true });
    },
  };
}
