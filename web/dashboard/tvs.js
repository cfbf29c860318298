"use strict";
// Televisions as the dashboard shows them: the "Your TVs" list, the TVs tile,
// the search for Roku sets on this network and the remote-sharing switch.

function drawTvList() {
  const list = document.getElementById("tvList");
  const online = knownRokus.length;
  document.getElementById("tvCount").textContent = String(online);
  const badge = document.getElementById("tvOnline");
  badge.hidden = online === 0;
  badge.textContent = online > 0 ? `${online} online` : "";
  if (online === 0 && remoteTvs.length === 0) {
    list.replaceChildren(el("p", { class: "empty", text: "No TV found yet. Make sure the TV is on and on this Wi-Fi, then press +." }));
    return;
  }
  const rows = remoteTvs.map((tv) => el("div", { class: "tv-row" },
    el("span", { class: "tv-name", text: String(tv.name || "") }),
    el("span", { class: "badge", text: "REMOTE" }),
    el("span", { class: "muted", text: "Linked \u2022 relay coming in phase 4" })));
  for (const tv of knownRokus) {
    rows.push(el("div", { class: "tv-row" },
      el("span", { class: "tv-name", text: String(tv.name || tv.ip || "") }),
      el("span", { class: "badge local", text: "LOCAL" }),
      el("span", { class: "muted", text: "Online \u2022 This network" })));
  }
  list.replaceChildren(...rows);
}

async function findTvs(quiet) {
  if (!quiet) showToast("Looking for your TV…");
  let reply;
  try {
    reply = await apiGet("/api/rokus?refresh=1");
  } catch (failure) {
    if (!quiet) showToast("Couldn't search the network", true);
    return;
  }
  knownRokus = Array.isArray(reply.rokus) ? reply.rokus : [];
  drawTvList();
  if (quiet) return;
  if (knownRokus.length > 0) {
    showToast(`Found ${knownRokus.length} ${plural(knownRokus.length, "TV", "TVs")}`);
  } else {
    showToast("No Roku found on this network", true);
  }
}

function openAddTv() {
  return findTvs(false);
}

async function refreshShareLabel() {
  try {
    const remote = await apiGet("/api/remote");
    document.getElementById("shareMenuItem").textContent = `Share remotely: ${remote.sharing ? "on" : "off"}`;
  } catch (failure) {
    console.error("Couldn't read the remote settings:", failure);
  }
}

async function toggleRemoteSharing() {
  let remote;
  try {
    remote = await apiGet("/api/remote");
  } catch (failure) {
    showToast("Couldn't reach the Solvarine server.", true);
    return;
  }
  if (!remote.accountId) {
    showToast("Link a remote TV first (Add TV \u2192 Remote TV).", true);
    return;
  }
  try {
    await apiPost("/api/remote/set", { sharing: !remote.sharing });
  } catch (failure) {
    showToast("Couldn't reach the Solvarine server.", true);
    return;
  }
  showToast(remote.sharing ? "Remote sharing turned off." : "Sharing remotely — your linked TVs can watch from anywhere.");
  await refreshShareLabel();
}

function setUpTvs() {
  document.getElementById("heroAddTv").addEventListener("click", openAddTv);
  document.getElementById("tvPlus").addEventListener("click", openAddTv);
  document.getElementById("tileTvs").addEventListener("click", () => findTvs(false));
}
