// Fake Roku sets for page tests: one small HTTP server per set on port 8060 of
// its own loopback address, answering the ECP requests the media server sends
// (device information, installed channels, active channel, launch, input), and
// an SSDP responder that answers the server's search for "roku:ecp" from each
// set's address, so the server's own discovery ("/api/rokus?refresh=1") finds
// exactly these sets. The test server runs no discovery of its own at start:
// ask "/api/rokus?refresh=1" once the sets are up (a plain "/api/rokus" while
// the server knows no set runs a pass too).
//
//   const sets = await startFakeRokus([{ name: "Living Room" }, { name: "Den" }], { server });
//   await fetch(server.url + "/api/rokus?refresh=1");   // the server now knows both
//   sets.tvs[0].requests   // ["GET /query/device-info", ..., "POST /launch/dev?contentId=..."]
//   await sets.tvs[1].close();                           // that set stops answering
//   await sets.close();
//
// Test files run side by side in one network namespace. Each call takes its
// own block 127.X.Y.0/24 (never 127.0.0.0/24, which the server sweeps when its
// search finds nothing), and the responder answers only searches sent from a
// socket of the given server's process, so no test ever sees another's sets.

import { createSocket } from "node:dgram";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { createServer } from "node:http";

const ssdpGroup = "239.255.255.250";
const ssdpPort = 1900;
const ecpPort = 8060;

export function deviceInfoXml({ name, model = "Roku Express" }) {
  return `<?xml version="1.0" encoding="UTF-8" ?>\n<device-info>\n\t<vendor-name>Roku</vendor-name>\n` +
    `\t<model-name>${model}</model-name>\n\t<model-number>3930X</model-number>\n` +
    `\t<user-device-name>${name}</user-device-name>\n\t<is-tv>true</is-tv>\n</device-info>\n`;
}

export function appsXml(apps) {
  const lines = apps.map((a) => `\t<app id="${a.id}" type="appl" version="${a.version}">${a.name}</app>`);
  return `<?xml version="1.0" encoding="UTF-8" ?>\n<apps>\n${lines.join("\n")}\n</apps>\n`;
}

const defaultApps = [
  { id: "12", version: "5.1.0", name: "Netflix" },
  { id: "dev", version: "2.0.200", name: "Solvarine" },
];

// One set. `spec`: { name, model, apps, activeApp }.
function fakeSet(address, spec) {
  const tv = {
    address,
    name: spec.name,
    activeApp: spec.activeApp ?? "",
    requests: [],
    server: null,
    // Stops listening and drops open connections at once, so a closed set
    // refuses every further request.
    close: () =>
      new Promise((resolve) => {
        if (!tv.server.listening) return resolve();
        tv.server.close(() => resolve());
        tv.server.closeAllConnections();
      }),
  };
  const apps = spec.apps ?? defaultApps;
  tv.server = createServer((request, response) => {
    tv.requests.push(`${request.method} ${request.url}`);
    const path = request.url.split("?")[0];
    const reply = (status, body = "") => {
      response.writeHead(status, { "Content-Type": "text/xml; charset=utf-8", Connection: "close" });
      response.end(body);
    };
    if (request.method === "GET" && path === "/query/device-info") return reply(200, deviceInfoXml(spec));
    if (request.method === "GET" && path === "/query/apps") return reply(200, appsXml(apps));
    if (request.method === "GET" && path === "/query/active-app") {
      const app = apps.find((a) => a.id === tv.activeApp);
      const inner = app ? `<app id="${app.id}" type="appl" version="${app.version}">${app.name}</app>` : "<app>Roku</app>";
      return reply(200, `<?xml version="1.0" encoding="UTF-8" ?>\n<active-app>\n\t${inner}\n</active-app>\n`);
    }
    if (request.method === "POST" && path.startsWith("/launch/")) {
      const id = path.slice("/launch/".length);
      if (!apps.some((a) => a.id === id)) return reply(404);
      tv.activeApp = id;
      return reply(200);
    }
    if (request.method === "POST" && (path === "/input" || path.startsWith("/keypress/"))) return reply(200);
    return reply(404);
  });
  return new Promise((resolve, reject) => {
    tv.server.once("error", reject);
    tv.server.listen(ecpPort, address, () => resolve(tv));
  });
}

// The local UDP ports of the sockets that the process holds, read from /proc.
function udpPortsOf(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const link = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (link.startsWith("socket:[")) inodes.add(link.slice(8, -1));
    } catch {
      // closed meanwhile
    }
  }
  const ports = new Set();
  for (const line of readFileSync("/proc/net/udp", "utf8").split("\n").slice(1)) {
    const columns = line.trim().split(/\s+/);
    if (columns.length > 9 && inodes.has(columns[9])) ports.add(parseInt(columns[1].split(":")[1], 16));
  }
  return ports;
}

function ssdpAnswer(address) {
  return `HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nLocation: http://${address}:${ecpPort}/\r\n` +
    `USN: uuid:roku:ecp:FAKE${address.replaceAll(".", "")}\r\nServer: Roku/12.0.0 UPnP/1.0 Roku/12.0.0\r\n\r\n`;
}

function startResponder(tvs, serverPid) {
  const socket = createSocket({ type: "udp4", reuseAddr: true });
  socket.on("message", (message, sender) => {
    if (!message.toString().startsWith("M-SEARCH")) return;
    try {
      if (serverPid && !udpPortsOf(serverPid).has(sender.port)) return;
    } catch {
      return;  // the server is gone
    }
    for (const tv of tvs) {
      if (!tv.server.listening) continue;
      const out = createSocket("udp4");
      out.bind(0, tv.address, () => out.send(ssdpAnswer(tv.address), sender.port, sender.address, () => out.close()));
    }
  });
  return new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.bind(ssdpPort, ssdpGroup, () => {
      socket.addMembership(ssdpGroup, "127.0.0.1");
      resolve(socket);
    });
  });
}

function randomBlock() {
  const x = 100 + Math.floor(Math.random() * 100);
  const y = 1 + Math.floor(Math.random() * 254);
  return `127.${x}.${y}`;
}

// Starts one fake set per description ({ name, model?, apps?, activeApp? }) at
// 127.X.Y.2, .3, ... and the SSDP responder for them. Options: server (from
// startTestServer; without it every search is answered).
export async function startFakeRokus(specs, { server } = {}) {
  for (let attempt = 0; ; attempt++) {
    const block = randomBlock();
    const tvs = [];
    try {
      for (const [i, spec] of specs.entries()) tvs.push(await fakeSet(`${block}.${i + 2}`, spec));
    } catch (error) {
      await Promise.all(tvs.map((tv) => tv.close()));
      if (error.code === "EADDRINUSE" && attempt < 20) continue;
      throw error;
    }
    const responder = await startResponder(tvs, server?.pid);
    return {
      tvs,
      close: async () => {
        responder.close();
        await Promise.all(tvs.map((tv) => tv.close()));
      },
    };
  }
}
